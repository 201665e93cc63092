// The logging facade: level filtering, lazy formatting, targets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.hpp"

namespace {

using velmora::log::Level;

struct Record {
    Level level;
    std::string target;
    std::string message;
};

// Copies target and message into owned strings, so the records stay readable after each call
// returns.
struct CollectingLogger final : velmora::log::Logger {
    std::vector<Record> records;
    void log(Level level, std::string_view target, std::string_view message) override {
        records.push_back({level, std::string(target), std::string(message)});
    }
};

struct LogTest : ::testing::Test {
    CollectingLogger logger;
    // The installed logger is process-wide; resetting before and after each test lets every test
    // install its own, which set_logger would otherwise refuse.
    void SetUp() override { velmora::log::reset_for_testing(); }
    void TearDown() override { velmora::log::reset_for_testing(); }
};

int g_formatted = 0;
// Counts each evaluation of its argument, so g_formatted shows whether VELMORA_LOG evaluated a
// record's format arguments at all.
std::string counted(const char* s) {
    ++g_formatted;
    return s;
}

TEST_F(LogTest, FiltersByMaximumLevelAndKeepsTargets) {
    ASSERT_TRUE(velmora::log::set_logger(&logger, Level::Debug).has_value());
    VELMORA_LOG(Level::Warn, "velmora::polynomials::polynomial", "{} was added", 5);
    VELMORA_LOG(Level::Debug, "velmora::relaxations::sdp_relaxation", "phase {}", "one");
    // Trace is more detailed than the Debug maximum, so only the first two records reach the
    // logger.
    VELMORA_LOG(Level::Trace, "velmora::polynomials::utils::merge_btreemaps", "dropped");
    ASSERT_EQ(logger.records.size(), 2u);
    EXPECT_EQ(logger.records[0].level, Level::Warn);
    EXPECT_EQ(logger.records[0].target, "velmora::polynomials::polynomial");
    EXPECT_EQ(logger.records[0].message, "5 was added");
    EXPECT_EQ(logger.records[1].target, "velmora::relaxations::sdp_relaxation");
    EXPECT_EQ(logger.records[1].message, "phase one");
}

TEST_F(LogTest, DisabledRecordsAreNeverFormatted) {
    ASSERT_TRUE(velmora::log::set_logger(&logger, Level::Info).has_value());
    g_formatted = 0;
    // With Info as the maximum, Trace and Debug are filtered before the arguments are evaluated,
    // so counted never runs for them.
    VELMORA_LOG(Level::Trace, "t", "{}", counted("a"));
    VELMORA_LOG(Level::Debug, "t", "{}", counted("b"));
    EXPECT_EQ(g_formatted, 0);
    VELMORA_LOG(Level::Info, "t", "{}", counted("c"));
    EXPECT_EQ(g_formatted, 1);
    EXPECT_EQ(logger.records.size(), 1u);
}

TEST_F(LogTest, NoLoggerMeansNothingEnabled) {
    // With no logger installed, even Error reports as disabled.
    EXPECT_FALSE(velmora::log::enabled(Level::Error));
    g_formatted = 0;
    VELMORA_LOG(Level::Error, "t", "{}", counted("x"));
    EXPECT_EQ(g_formatted, 0);
}

TEST_F(LogTest, SecondLoggerIsRefused) {
    CollectingLogger other;
    ASSERT_TRUE(velmora::log::set_logger(&logger, Level::Trace).has_value());
    // A logger is already installed, so the second set_logger returns an empty result and the
    // first stays in place.
    EXPECT_FALSE(velmora::log::set_logger(&other, Level::Trace).has_value());
}

} // namespace
