// Rewriting of monomials and polynomials under substitution rules (the greedy strategy).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/polynomial.hpp"

namespace velmora::polynomials {

enum class RewritingStrategy : std::uint8_t { None = 0, Greedy = 1 };

namespace messages {
inline constexpr const char* kSubstitutionIds = "Cannot substitute monomial {} with moment matrix index {} to monomial "
                                                "{} with moment matrix index {}.";
inline constexpr const char* kRewriteCycle =
    "Rewriting {} never terminates: the substitution rules apply without end (the rule {} -> {} applies again "
    "to a monomial already seen).";
inline constexpr const char* kRewriteGrowth = "Rewriting {} grows it past degree 255 under the rule {} -> {}.";
} // namespace messages

/// Substitution rules: (pattern, replacement) pairs, one replacement per pattern.
template <class M>
using SubstitutionRules = std::vector<std::pair<M, M>>;

/// The rules in greedy order, prepared once so that each rewrite allocates nothing per attempted match.
/// Rewriting is a pure function of the monomial, so callers may memoise its results.
template <class M>
class Rewriter {
public:
    /// `rules` in any order; sorted here by pattern, then stably by degree(replacement) - degree(pattern).
    explicit Rewriter(SubstitutionRules<M> rules);

    const SubstitutionRules<M>& ordered_rules() const noexcept { return m_rules; }

    /// Greedy rewriting. Rule sets that would apply forever fail with a message naming the monomial and
    /// the rule, instead of looping.
    Result<M> rewrite(const M& monomial) const;

private:
    /// The first rule that applies to r, and the rewritten monomial; nullopt-like index -1 when none applies.
    /// `tried` names the rule whose substitution was attempted last, so a failure can name it.
    Result<std::pair<int, M>> step(const M& r, std::size_t& tried) const;

    SubstitutionRules<M> m_rules;
    /// Per rule, a 64-bit signature of what its pattern needs (operators, or a word's first adjacent pair):
    /// a rule whose signature is not contained in the monomial's cannot match and costs one AND.
    std::vector<std::uint64_t> m_signatures;
};

/// rewrite() of a monomial with a strategy.
template <class M>
Result<M> rewrite(const M& monomial, RewritingStrategy strategy, const Rewriter<M>& rewriter) {
    if (strategy == RewritingStrategy::None) return monomial;
    return rewriter.rewrite(monomial);
}

template <class M, class S>
Result<Polynomial<M, S>> rewrite(const Polynomial<M, S>& p, RewritingStrategy strategy, const Rewriter<M>& rewriter);

extern template class Rewriter<CommutativeMonomial>;
extern template class Rewriter<NonCommutativeMonomial>;

} // namespace velmora::polynomials
