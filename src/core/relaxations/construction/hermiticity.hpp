// The Hermiticity check's shortcuts: terms that are their own adjoints, or pair up with exactly
// conjugate coefficients.
// One step of the construction in sdp_relaxation.cpp, which alone includes it.
#pragma once

#include "relaxations/construction/common.hpp"
#include "relaxations/construction/monomial_table.hpp"

namespace velmora::relaxations::construction {

/// Whether m is its own adjoint, found without building the adjoint (for commutative monomials: when every
/// operator is, which misses some, such as z z*).
template <class M>
bool is_self_adjoint(const M& m) noexcept {
    const std::uint32_t n = m.size();
    for (std::uint32_t i = 0; i < n; ++i) {
        if constexpr (M::is_commutative) {
            if (m.op(i).adjoint() != m.op(i)) return false;
        } else {
            if (m.op(i).adjoint() != m.op(n - 1 - i)) return false;
        }
    }
    return true;
}

/// Whether p - p† is the zero polynomial because every term is: a self-adjoint monomial whose coefficient minus
/// its conjugate is exactly zero. Then the difference the Hermiticity check builds is empty.
template <class M, class S>
bool self_adjoint_terms_cancel(const Polynomial<M, S>& p) noexcept {
    using T = ScalarTraits<S>;
    for (const auto& [m, c] : p.terms())
        if (!is_self_adjoint(m) || !T::is_zero(T::sub(c, T::conj(c)))) return false;
    return true;
}

/// Whether a and b are finite, nonzero and a equals the conjugate of b: then c_a - conj(c_b) and
/// c_a + (0 - conj(c_b)), in either order and after any +0, are exactly zero.
template <class S>
bool finite_conjugates(S a, S b) noexcept {
    using T = ScalarTraits<S>;
    if (T::is_zero(a)) return false;
    if constexpr (T::is_complex) return std::isfinite(a.re) && std::isfinite(a.im) && a.re == b.re && a.im == -b.im;
    else return std::isfinite(a) && a == b;
}

/// Whether the rewritten p - p† is the zero polynomial because the terms pair up, p being rewritten already (so
/// that each of its monomials rewrites to itself): the rewritten adjoint of each term's monomial is the monomial of
/// a term (a different one for each, possibly itself), whose coefficient is the finite, nonzero conjugate of the
/// first's.
/// Every monomial of the rewritten difference then receives exactly c and -c, or nothing. False when that is
/// not shown, or when a rewrite fails (the full check reports it); an interruption is passed on.
template <class M, class S>
Result<bool> adjoint_terms_pair_up(const Polynomial<M, S>& p, RewriteMemo<M>& memo) {
    const auto& terms = p.terms();
    std::vector<char> paired(terms.size(), 0);
    for (const auto& [m, c] : terms) {
        auto a = memo.rewrite(m.adjoint());
        if (!a) {
            if (a.error() == interrupt::kInterrupted) return std::move(a).take_error();
            return false;
        }
        const auto it = std::lower_bound(terms.begin(), terms.end(), a.value(),
                                         [](const auto& term, const M& key) { return term.first < key; });
        if (it == terms.end() || !(it->first == a.value())) return false;
        char& seen = paired[static_cast<std::size_t>(it - terms.begin())];
        if (seen || !finite_conjugates(it->second, c)) return false;
        seen = 1;
    }
    return true;
}

} // namespace velmora::relaxations::construction
