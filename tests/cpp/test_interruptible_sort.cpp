/*
 * Checks that interruptible_sort gives the same order as std::sort while polling the host check
 * installed through velmora::interrupt::set_check, and that it returns false once that check asks
 * to stop. The check counts its calls and reports a stop only when the count reaches g_stop_at, so
 * each test resets g_checks and g_stop_at before sorting. A Reset guard clears the installed check
 * when the test ends, even after a failed ASSERT.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/interrupt.hpp"
#include "common/interruptible_sort.hpp"

namespace {

// Stops at the n-th check (n = 0: never).
int g_checks = 0;
int g_stop_at = 0;
// Increments before comparing, so with g_stop_at = 3 the third call returns true; with 0 the count
// never matches.
bool stop_at_nth_check() noexcept { return ++g_checks == g_stop_at; }

struct Reset {
    ~Reset() { velmora::interrupt::set_check(nullptr); }
};

std::vector<std::string> random_words(std::size_t n) {
    std::mt19937 random(static_cast<std::uint32_t>(n));
    std::vector<std::string> words(n);
    for (std::string& w : words) {
        // Lengths 0 to 5 over three letters, so empty words and duplicates are common.
        w.resize(random() % 6);
        for (char& c : w) c = static_cast<char>('a' + random() % 3); // many equal words
    }
    return words;
}

TEST(InterruptibleSort, SortsWhileTheHostIsAskedAndSaysGoOn) {
    Reset reset;
    g_checks = 0;
    g_stop_at = 0;
    velmora::interrupt::set_check(stop_at_nth_check);
    for (std::size_t n : {0, 1, 2, 100, 5000}) {
        std::vector<std::string> words = random_words(n), expected = words;
        std::sort(expected.begin(), expected.end());
        ASSERT_TRUE(velmora::interruptible_sort(words, std::less<>{}, 4));
        EXPECT_EQ(words, expected) << n;
    }
    EXPECT_GT(g_checks, 1000); // every 4th comparison asked
}

TEST(InterruptibleSort, StopsAtTheCheckThatAsksToStop) {
    Reset reset;
    velmora::interrupt::set_check(stop_at_nth_check);
    for (int nth : {1, 10, 100}) {
        std::vector<std::string> words = random_words(5000);
        g_checks = 0;
        g_stop_at = nth;
        EXPECT_FALSE(velmora::interruptible_sort(words, std::less<>{}, 4)) << nth;
        // The sort must stop on exactly the check that said stop, without asking again.
        EXPECT_EQ(g_checks, nth);
        EXPECT_EQ(words.size(), 5000u); // the values are unspecified, but every one is a valid object
    }
}

} // namespace
