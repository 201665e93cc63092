// Constraints: two sides (a polynomial or a scalar each) related by == or >=.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "common/result.hpp"
#include "polynomials/polynomial.hpp"

namespace velmora::relaxations {

enum class Relation : std::uint8_t { Equal = 0, GreaterOrEqual = 1 };

namespace messages {
inline constexpr const char* kDiffBothScalars = "Both sides of an operator constraint cannot be scalars.";
inline constexpr const char* kTupleBothScalars =
    "Cannot convert this constraint to a (polynomial, scalar) form as both sides are scalars.";
inline constexpr const char* kTupleBothPolynomials =
    "Cannot convert this constraint to a (polynomial, scalar) form as both sides are polynomials.";
} // namespace messages

/// A polynomial (first alternative) or a scalar (second).
template <class M, class S>
using ConstraintSide = std::variant<polynomials::Polynomial<M, S>, S>;

/// Every inequality reads lhs >= rhs: a <= b is stored as b >= a.
template <class M, class S>
struct Constraint {
    using Poly = polynomials::Polynomial<M, S>;
    using Traits = polynomials::utils::ScalarTraits<S>;

    ConstraintSide<M, S> lhs;
    ConstraintSide<M, S> rhs;
    Relation relation = Relation::Equal;

    /// lhs - rhs as one polynomial (the relation is the caller's to keep).
    Result<Poly> into_polynomial_diff() && {
        auto* lp = std::get_if<Poly>(&lhs);
        auto* rp = std::get_if<Poly>(&rhs);
        if (lp && rp) return Poly::sub(*lp, *rp);
        if (lp) return lp->add_scalar(Traits::neg(std::get<S>(rhs)));
        if (rp) return rp->negated().add_scalar(std::get<S>(lhs));
        return make_error(messages::kDiffBothScalars);
    }

    /// (p, v) meaning p == v, respectively p >= v.
    Result<std::pair<Poly, S>> into_poly_scalar_tuple() && {
        auto* lp = std::get_if<Poly>(&lhs);
        auto* rp = std::get_if<Poly>(&rhs);
        if (lp && rp) return make_error(messages::kTupleBothPolynomials);
        if (!lp && !rp) return make_error(messages::kTupleBothScalars);
        if (lp) return std::pair<Poly, S>{std::move(*lp), std::get<S>(rhs)};
        S c = std::get<S>(lhs);
        if (relation == Relation::Equal) return std::pair<Poly, S>{std::move(*rp), c};
        return std::pair<Poly, S>{rp->negated(), Traits::neg(c)};
    }

    /// "Constraint(lhs == rhs)" / "Constraint(lhs >= rhs)".
    std::string display() const {
        std::string out = "Constraint(";
        append_side(out, lhs);
        out.append(relation == Relation::Equal ? " == " : " >= ");
        append_side(out, rhs);
        out.push_back(')');
        return out;
    }

    static void append_side(std::string& out, const ConstraintSide<M, S>& side) {
        if (auto* p = std::get_if<Poly>(&side)) p->append_display(out);
        else Traits::append(out, std::get<S>(side));
    }
};

/// Promotes a real side to complex coefficients (x becomes x + 0i).
template <class M>
ConstraintSide<M, Complex> to_complex_side(const ConstraintSide<M, double>& side) {
    if (auto* p = std::get_if<polynomials::Polynomial<M, double>>(&side)) return p->to_complex();
    return Complex{std::get<double>(side), 0.0};
}

template <class M>
Constraint<M, Complex> to_complex(const Constraint<M, double>& c) {
    return Constraint<M, Complex>{to_complex_side<M>(c.lhs), to_complex_side<M>(c.rhs), c.relation};
}

} // namespace velmora::relaxations
