// Polynomial arithmetic, written once and instantiated for the four variants.
#include "polynomials/polynomial.hpp"

#include <algorithm>
#include <cmath>

#include "common/interrupt.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "polynomials/utils/merge.hpp"
#include "polynomials/utils/pow.hpp"

namespace velmora::polynomials {

/// Monomial products between two checks for an interruption request.
constexpr std::size_t kInterruptInterval = 1 << 16;

// Only an exactly zero imaginary part converts; -0.0 compares equal to 0.0 and converts too, while
// 1e-300 is refused.
Result<double> try_into_real(Complex value) {
    if (value.im == 0.0) return value.re;
    return make_error(text::fill(messages::kTryIntoReal, text::format_real(value.re), text::format_real(value.im)));
}

template <class M, class S>
bool Polynomial<M, S>::is_canonical() const {
    // Each monomial must be canonical, and terms must be strictly ascending, which also rules out
    // a repeated monomial; coefficients are not checked.
    for (std::size_t i = 0; i < m_terms.size(); ++i) {
        if (!m_terms[i].first.is_canonical()) return false;
        if (i > 0 && !(m_terms[i - 1].first < m_terms[i].first)) return false;
    }
    return true;
}

template <class M, class S>
std::optional<std::uint8_t> Polynomial<M, S>::get_unique_moment_matrix_id() const noexcept {
    // Empty polynomials and polynomials mixing ids both give nullopt, and callers refuse products
    // and powers in either case.
    if (m_terms.empty()) return std::nullopt;
    std::uint8_t id = m_terms.front().first.moment_matrix_id();
    for (const auto& [m, c] : m_terms)
        if (m.moment_matrix_id() != id) return std::nullopt;
    return id;
}

template <class M, class S>
std::uint8_t Polynomial<M, S>::degree() const noexcept {
    std::uint8_t d = 0;
    // The largest monomial degree; 0 for the empty polynomial.
    for (const auto& [m, c] : m_terms) d = std::max(d, m.degree());
    return d;
}

template <class M, class S>
Polynomial<M, S> Polynomial<M, S>::adjoint() const {
    std::vector<Term> terms;
    terms.reserve(m_terms.size());
    // Each monomial is adjointed and each coefficient conjugated; distinct monomials stay
    // distinct, so only the order can break.
    for (const auto& [m, c] : m_terms) terms.emplace_back(m.adjoint(), Traits::conj(c));
    const auto before = [](const Term& a, const Term& b) { return a.first < b.first; };
    // Self-adjoint monomials keep their order.
    if (!std::is_sorted(terms.begin(), terms.end(), before)) std::sort(terms.begin(), terms.end(), before);
    return Polynomial(std::move(terms));
}

template <class M, class S>
Polynomial<M, S> Polynomial<M, S>::negated() const {
    Polynomial out = *this;
    // Monomials are untouched, so the order and canonical form stay valid.
    for (auto& [m, c] : out.m_terms) c = Traits::neg(c);
    return out;
}

template <class M, class S>
Polynomial<M, S> Polynomial<M, S>::chop(double delta) const {
    Polynomial out;
    for (const auto& [m, c] : m_terms) {
        if constexpr (is_complex) {
            Complex k = c;
            // Each part at or below delta is zeroed first, so with delta 0.1 the coefficient
            // 0.09+0.09i is dropped even though its modulus is about 0.127.
            if (delta >= std::fabs(k.re)) k.re = 0.0;
            if (delta >= std::fabs(k.im)) k.im = 0.0;
            if (std::hypot(k.re, k.im) > delta) out.m_terms.emplace_back(m, k);
        } else {
            // A real term survives only when its magnitude is strictly above delta.
            if (delta < std::fabs(c)) out.m_terms.emplace_back(m, c);
        }
    }
    return out;
}

template <class M, class S>
std::vector<std::pair<std::uint8_t, Polynomial<M, S>>> Polynomial<M, S>::by_moment_matrix_id() const {
    std::vector<std::pair<std::uint8_t, Polynomial>> groups;
    for (const auto& term : m_terms) {
        std::uint8_t id = term.first.moment_matrix_id();
        // Groups are kept ascending by id by inserting each new id at its lower bound: ids 2, 0, 2
        // give groups 0 and 2.
        auto it = std::lower_bound(groups.begin(), groups.end(), id,
                                   [](const auto& g, std::uint8_t k) { return g.first < k; });
        if (it == groups.end() || it->first != id) it = groups.insert(it, {id, Polynomial{}});
        // Terms are appended in the polynomial's order, so each group stays sorted.
        it->second.m_terms.push_back(term);
    }
    return groups;
}

template <class M, class S>
Polynomial<M, Complex> Polynomial<M, S>::to_complex() const {
    std::vector<std::pair<M, Complex>> terms;
    terms.reserve(m_terms.size());
    // Monomials are unchanged, so the term order carries over as is.
    for (const auto& [m, c] : m_terms) terms.emplace_back(m, utils::to_complex(c));
    return Polynomial<M, Complex>(std::move(terms));
}

template <class M, class S>
std::string Polynomial<M, S>::display() const {
    std::string out;
    append_display(out);
    return out;
}

template <class M, class S>
void Polynomial<M, S>::append_display(std::string& out) const {
    // The empty (zero) polynomial prints as "0".
    if (m_terms.empty()) {
        out.push_back('0');
        return;
    }
    bool first = true;
    for (const auto& [m, c] : m_terms) {
        const bool identity = m.is_identity();
        if constexpr (!is_complex) {
            // The sign is printed as a separator and the magnitude after it, so -2x prints as "-2
            // * x_(0)" first and " - 2 * x_(0)" later.
            const bool negative = c < 0;
            if (first) out.append(negative ? "-" : "");
            else out.append(negative ? " - " : " + ");
            const double a = std::fabs(c);
            // A commutative identity term prints as the bare number; a non-commutative one prints
            // as I, e.g. "2 * I".
            if (identity && M::is_commutative) {
                text::append_real(out, a);
            } else if (a == 1.0) {
                if (identity) out.push_back('I');
                else m.append_display(out);
            } else {
                text::append_real(out, a);
                out.append(" * ");
                if (identity) out.push_back('I');
                else m.append_display(out);
            }
        } else {
            Complex k = c;
            bool negative = false;
            // The sign is pulled out only for purely real or purely imaginary coefficients; mixed
            // ones keep their signs inside parentheses, e.g. "(1-2i) * x_(0)".
            if (k.im == 0.0 && k.re < 0) negative = true, k.re = -k.re;
            else if (k.re == 0.0 && k.im < 0) negative = true, k.im = -k.im;
            if (first) out.append(negative ? "- " : "");
            else out.append(negative ? " - " : " + ");
            if (identity && M::is_commutative) {
                if (k.im == 0.0) text::append_real(out, k.re);
                else if (k.re == 0.0) text::append_real(out, k.im), out.push_back('i');
                else text::append_complex(out, k);
            } else {
                // After sign extraction, -1 also lands here and prints as " - " followed by the
                // bare monomial.
                if (k.re == 1.0 && k.im == 0.0) {
                    // the bare monomial
                } else if (k.im == 0.0) {
                    text::append_real(out, k.re);
                    out.append(" * ");
                } else if (k.re == 0.0) {
                    // A purely imaginary coefficient prints as, e.g., "2i * x_(0)".
                    text::append_real(out, k.im);
                    out.append("i * ");
                } else {
                    out.push_back('(');
                    text::append_complex(out, k);
                    out.append(") * ");
                }
                if (identity) out.push_back('I');
                else m.append_display(out);
            }
        }
        first = false;
    }
}

template <class M, class S>
Polynomial<M, S> Polynomial<M, S>::add(const Polynomial& p, const Polynomial& q) {
    // Both term lists are sorted, and merge_btreemaps combines them; the lambda handles the
    // coefficients of a monomial present in both.
    return Polynomial(utils::merge_btreemaps(p.m_terms, q.m_terms, [](S a, S b) { return Traits::add(a, b); }));
}

template <class M, class S>
Polynomial<M, S> Polynomial<M, S>::sub(const Polynomial& p, const Polynomial& q) {
    return Polynomial(utils::merge_btreemaps(p.m_terms, q.m_terms, [](S a, S b) { return Traits::sub(a, b); }));
}

template <class M, class S>
Result<Polynomial<M, S>> Polynomial<M, S>::add_scalar(S s) const {
    // Adding zero returns the polynomial unchanged, even when it mixes moment matrix ids.
    if (Traits::is_zero(s)) return *this;
    if (m_terms.empty()) {
        VELMORA_LOG(log::Level::Warn, kPolynomialTarget, messages::kZeroPolynomialScalar, [&] {
            std::string v;
            Traits::append(v, s);
            return v;
        }());
        // With no terms to take an id from, the scalar is placed on the identity of moment matrix
        // 0, and a warning is logged.
        return Polynomial::of(M::identity(0), s);
    }
    auto id = get_unique_moment_matrix_id();
    // With mixed ids there is no single identity to add the scalar to.
    if (!id) return make_error(messages::kAmbiguousScalar);
    Polynomial out = *this;
    // The identity is the smallest monomial of its moment matrix, so it can only sit in front.
    M identity = M::identity(*id);
    auto& terms = out.m_terms;
    if (terms.front().first == identity) {
        S sum = Traits::add(terms.front().second, s);
        // A sum of zero removes the identity term, so no zero coefficient is stored.
        if (Traits::is_zero(sum)) terms.erase(terms.begin());
        else terms.front().second = sum;
    } else {
        terms.insert(terms.begin(), Term{std::move(identity), s});
    }
    return out;
}

template <class M, class S>
Polynomial<M, S> Polynomial<M, S>::mul_scalar(S s) const {
    // Multiplying by zero gives the empty polynomial instead of a list of zero coefficients.
    if (Traits::is_zero(s)) return Polynomial{};
    Polynomial out = *this;
    for (auto& [m, c] : out.m_terms) c = Traits::mul(c, s);
    return out;
}

template <class M, class S>
Result<Polynomial<M, S>> Polynomial<M, S>::multiply(const Polynomial& p, const Polynomial& q) {
    // A zero factor gives zero before any id check.
    if (p.empty() || q.empty()) return Polynomial{};
    auto pid = p.get_unique_moment_matrix_id();
    auto qid = q.get_unique_moment_matrix_id();
    if (!pid || !qid) return make_error(messages::kProductMixedIds);
    if (*pid != *qid) return make_error(text::fill(messages::kProductIds, p.display(), *pid, q.display(), *qid));
    // The accumulator is sized for p.size() * q.size() products; different pairs can give the same
    // monomial, and those collide in manage_entry.
    utils::TermAccumulator<M, S> acc(p.size() * q.size());
    std::size_t work = 0;
    for (const auto& [m1, c1] : p.m_terms) {
        work += q.size();
        // work counts products since the last check, so with 1000 terms in q the interrupt flag is
        // read once every 66 rows of p (66 000 products).
        if (work >= kInterruptInterval) {
            work = 0;
            if (interrupt::requested()) return make_error(interrupt::kInterrupted);
        }
        for (const auto& [m2, c2] : q.m_terms) {
            // Any monomial product error, such as degree overflow, aborts the whole product with
            // that message.
            VELMORA_TRY(m, M::multiply(m1, m2));
            acc.manage_entry(std::move(m), Traits::mul(c1, c2));
        }
    }
    return Polynomial(std::move(acc).finish());
}

template <class M, class S>
template <class Mult>
Result<Polynomial<M, S>> Polynomial<M, S>::multiply_right_impl(const Mult& mult) const {
    // An empty polynomial times anything is empty, before any id check.
    if (m_terms.empty()) return Polynomial{};
    auto pid = get_unique_moment_matrix_id();
    if (!pid) return make_error(messages::kRightMixedIds);
    // Mult is a monomial or an operator; both provide moment_matrix_id and display.
    const std::uint8_t id = mult.moment_matrix_id();
    if (*pid != id) return make_error(text::fill(messages::kRightIds, display(), *pid, mult.display(), id));
    // Distinct monomials can give the same product, e.g. AP and A times projector P both give AP,
    // so results go through the accumulator.
    utils::TermAccumulator<M, S> acc(m_terms.size());
    for (const auto& [m1, c] : m_terms) {
        VELMORA_TRY(m, M::multiply(m1, mult));
        acc.manage_entry(std::move(m), c);
    }
    return Polynomial(std::move(acc).finish());
}

template <class M, class S>
Result<Polynomial<M, S>> Polynomial<M, S>::multiply_right(const M& m) const {
    return multiply_right_impl(m);
}

template <class M, class S>
Result<Polynomial<M, S>> Polynomial<M, S>::multiply_right(Op o) const {
    return multiply_right_impl(o);
}

template <class M, class S>
template <class Mult>
Result<Polynomial<M, S>> Polynomial<M, S>::multiply_left_impl(const Mult& mult, const Polynomial& p) {
    // There is no up-front id check here; each monomial product does its own checks and returns
    // the first error.
    utils::TermAccumulator<M, S> acc(p.m_terms.size());
    for (const auto& [m1, c] : p.m_terms) {
        VELMORA_TRY(m, M::multiply(mult, m1));
        acc.manage_entry(std::move(m), c);
    }
    return Polynomial(std::move(acc).finish());
}

template <class M, class S>
Result<Polynomial<M, S>> Polynomial<M, S>::multiply_left(const M& m, const Polynomial& p) {
    return multiply_left_impl(m, p);
}

template <class M, class S>
Result<Polynomial<M, S>> Polynomial<M, S>::multiply_left(Op o, const Polynomial& p) {
    return multiply_left_impl(o, p);
}

template <class M, class S>
Result<Polynomial<M, S>> Polynomial<M, S>::power(std::uint8_t n) const {
    // The empty polynomial gives the empty polynomial for every n, including 0.
    if (m_terms.empty()) return Polynomial{};
    auto id = get_unique_moment_matrix_id();
    if (!id) return make_error(messages::kPowerMixedIds);
    // The identity of the polynomial's single moment matrix is the starting value; every step uses
    // the full product above, so its errors and interrupt checks apply.
    return utils::fallible_exponentiation_by_squaring(
        *this, Polynomial::of(M::identity(*id)), n,
        [](const Polynomial& a, const Polynomial& b) { return Polynomial::multiply(a, b); });
}

// The member definitions live in this file, so these four instantiations are the only ones other
// files can link against.
template class Polynomial<CommutativeMonomial, double>;
template class Polynomial<CommutativeMonomial, Complex>;
template class Polynomial<NonCommutativeMonomial, double>;
template class Polynomial<NonCommutativeMonomial, Complex>;

} // namespace velmora::polynomials
