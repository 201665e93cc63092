// The moment relaxation record and its construction: generating sets, moment and localising matrices.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "polynomials/polynomial.hpp"
#include "polynomials/rewriting.hpp"
#include "relaxations/moment_matrix.hpp"

namespace velmora::relaxations {

inline constexpr const char* kRelaxationTarget = "velmora::relaxations::sdp_relaxation";

namespace messages {
inline constexpr const char* kEqualityNotUnique = "The polynomial at index {} in the operator equality constraints "
                                                  "isn't defined using a unique moment matrix identifier.";
inline constexpr const char* kEqualityUnknownId =
    "The polynomial at index {} in the operator equality constraints is defined using the moment matrix "
    "identifier {} which isn't associated with a moment matrix.";
inline constexpr const char* kInequalityNotUnique =
    "The polynomial at index {} in the operator inequality "
    "constraints isn't defined using a unique moment matrix identifier.";
inline constexpr const char* kInequalityUnknownId =
    "The polynomial at index {} in the operator inequality constraints is defined using the moment matrix "
    "identifier {} which isn't associated with a moment matrix.";
inline constexpr const char* kNotHermitian =
    "The objective polynomial must be hermitian but its difference with its adjoint is {}.";
inline constexpr const char* kLocalisingNotFound = "Couldn't find the monomial {} in the moment matrix index.";
/// A constraint of higher degree than twice the level has no localising matrix at that level.
inline constexpr const char* kLocalisingDegree =
    "The polynomial at index {} in the operator {} constraints has degree {}, which exceeds twice the "
    "relaxation level {}: no localising matrix exists at this level.";
} // namespace messages

/// The native record of one moment relaxation; filled once by set_relaxation, then only read.
template <class M, class S>
class SdpRelaxation {
public:
    using Poly = polynomials::Polynomial<M, S>;
    using Op = typename M::Op;
    using Matrix = MomentMatrix<S, M>;
    using Rules = polynomials::SubstitutionRules<M>;

    explicit SdpRelaxation(polynomials::RewritingStrategy strategy = polynomials::RewritingStrategy::Greedy)
        : substitution_strategy(strategy), m_rewriter(Rules{}) {}

    /// Builds the whole relaxation; the first failure is returned and the record must then be dropped.
    /// `substitutions` holds unique patterns (a later rule for the same pattern already replaced the earlier).
    Result<void> set_relaxation(std::uint8_t level, std::vector<Op> variables, Poly objective, Rules substitutions,
                                std::vector<Poly> operator_equalities, std::vector<Poly> operator_inequalities,
                                std::vector<std::pair<Poly, S>> moment_equalities,
                                std::vector<std::pair<Poly, double>> moment_inequalities,
                                std::vector<std::pair<Poly, S>> normalization_equalities,
                                std::vector<std::pair<Poly, double>> normalization_inequalities);

    /// The rules as given (ascending pattern order) and the rewriter that applies them.
    const polynomials::Rewriter<M>& rewriter() const noexcept { return m_rewriter; }
    const Rules& substitutions() const noexcept { return m_substitutions; }

    Poly objective;
    polynomials::RewritingStrategy substitution_strategy;
    std::map<std::uint8_t, std::vector<Poly>> equalities;
    std::map<std::uint8_t, std::vector<Poly>> inequalities;
    std::vector<std::pair<Poly, S>> moment_equalities;
    std::vector<std::pair<Poly, double>> moment_inequalities;
    std::map<std::uint8_t, Matrix> moment_matrices;
    std::map<std::uint8_t, std::vector<M>> generating_sets;
    std::map<std::uint8_t, std::vector<Matrix>> localising_moment_matrices_equalities;
    std::map<std::uint8_t, std::vector<Matrix>> localising_moment_matrices_inequalities;

private:
    Rules m_substitutions;
    polynomials::Rewriter<M> m_rewriter;
};

/// The localising matrix of p at level t over the given level sets (level 0 first), its entries keyed by the
/// canonical monomials of `moment_matrix`.
template <class M, class S>
Result<MomentMatrix<S, M>>
get_localising_moment_matrix(const polynomials::Polynomial<M, S>& p, std::uint8_t t,
                             const std::vector<std::vector<M>>& levels, const MomentMatrix<S, M>& moment_matrix,
                             polynomials::RewritingStrategy strategy, const polynomials::Rewriter<M>& rewriter);

extern template class SdpRelaxation<CommutativeMonomial, double>;
extern template class SdpRelaxation<CommutativeMonomial, Complex>;
extern template class SdpRelaxation<NonCommutativeMonomial, double>;
extern template class SdpRelaxation<NonCommutativeMonomial, Complex>;

} // namespace velmora::relaxations
