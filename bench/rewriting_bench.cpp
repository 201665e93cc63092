// Greedy rewriting of every word up to length 6 over two parties of three projectors each, with the
// rules that make the parties commute (B_j A_i -> A_i B_j) and the projectors idempotent (P P -> P).
// Words are built directly, so they still contain the P P factors that a product would have collapsed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "polynomials/monomial.hpp"
#include "polynomials/operator.hpp"
#include "polynomials/rewriting.hpp"

using namespace velmora::polynomials;

namespace {

constexpr std::uint8_t kMomentMatrixId = 0;
constexpr unsigned kMaxLength = 6;
constexpr int kRepeats = 15;

NonCommutativeOperator projector(char32_t label, std::uint8_t index) {
    return NonCommutativeOperator(label, index, kMomentMatrixId, /*adjoint=*/false, /*real=*/true,
                                  /*projector=*/true);
}

NonCommutativeMonomial word(std::initializer_list<NonCommutativeOperator> ops) {
    NonCommutativeMonomial::Items items;
    for (auto op : ops) items.push_back(op.key());
    return NonCommutativeMonomial(std::move(items), kMomentMatrixId);
}

/// Every word of length 0..kMaxLength over `alphabet`, shortest first.
std::vector<NonCommutativeMonomial> all_words(const std::vector<NonCommutativeOperator>& alphabet) {
    std::vector<NonCommutativeMonomial> words{NonCommutativeMonomial(kMomentMatrixId)};
    std::size_t begin = 0;
    for (unsigned length = 1; length <= kMaxLength; ++length) {
        std::size_t end = words.size();
        for (std::size_t w = begin; w < end; ++w) {
            for (auto op : alphabet) {
                NonCommutativeMonomial::Items items = words[w].items();
                items.push_back(op.key());
                words.emplace_back(std::move(items), kMomentMatrixId);
            }
        }
        begin = end;
    }
    return words;
}

struct MonomialHash {
    std::size_t operator()(const NonCommutativeMonomial& m) const noexcept { return m.table_hash(); }
};

} // namespace

int main() {
    std::vector<NonCommutativeOperator> a, b, alphabet;
    for (std::uint8_t i = 0; i < 3; ++i) a.push_back(projector(U'A', i));
    for (std::uint8_t i = 0; i < 3; ++i) b.push_back(projector(U'B', i));
    alphabet.insert(alphabet.end(), a.begin(), a.end());
    alphabet.insert(alphabet.end(), b.begin(), b.end());

    SubstitutionRules<NonCommutativeMonomial> rules;
    for (auto ai : a)
        for (auto bj : b) rules.emplace_back(word({bj, ai}), word({ai, bj}));
    for (auto p : alphabet) rules.emplace_back(word({p, p}), NonCommutativeMonomial(p));
    const Rewriter<NonCommutativeMonomial> rewriter(std::move(rules));

    const std::vector<NonCommutativeMonomial> words = all_words(alphabet);
    std::vector<NonCommutativeMonomial> results(words.size());

    std::vector<double> seconds;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        auto start = std::chrono::steady_clock::now();
        for (std::size_t w = 0; w < words.size(); ++w) {
            auto rewritten = rewriter.rewrite(words[w]);
            if (!rewritten) {
                std::fprintf(stderr, "rewriting failed: %s\n", rewritten.error().c_str());
                return 1;
            }
            results[w] = *rewritten;
        }
        auto stop = std::chrono::steady_clock::now();
        seconds.push_back(std::chrono::duration<double>(stop - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    double median = seconds[seconds.size() / 2];

    std::unordered_set<NonCommutativeMonomial, MonomialHash> distinct(results.begin(), results.end());
    // The normal forms are an A-word followed by a B-word, neither with a letter repeated next to itself,
    // of total length <= kMaxLength: 3 * 2^(n-1) such words of each length n > 0 per party.
    auto no_repeats = [](unsigned n) -> std::size_t { return n == 0 ? 1 : 3u << (n - 1); };
    std::size_t expected = 0;
    for (unsigned m = 0; m <= kMaxLength; ++m)
        for (unsigned n = 0; m + n <= kMaxLength; ++n) expected += no_repeats(m) * no_repeats(n);
    std::size_t longest = 0;
    for (const auto& r : results) longest = std::max<std::size_t>(longest, r.size());

    std::printf("operators: A_0..A_2, B_0..B_2 (projectors, moment matrix 0); rules: %zu (B_j A_i -> A_i B_j, "
                "P P -> P)\n",
                rewriter.ordered_rules().size());
    std::printf("words of length 0..%u: %zu; distinct results: %zu (longest %zu; %zu normal forms expected: %s)\n",
                kMaxLength, words.size(), distinct.size(), longest, expected,
                distinct.size() == expected ? "agree" : "DISAGREE");
    std::printf("%d repeats: median %.2f ms per pass (min %.2f ms, max %.2f ms)\n", kRepeats, median * 1e3,
                seconds.front() * 1e3, seconds.back() * 1e3);
    std::printf("median rate: %.3g words per second (%.0f ns per word)\n", words.size() / median,
                median / words.size() * 1e9);
    return 0;
}
