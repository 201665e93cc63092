// Reading Python objects as values of one family: operands of the arithmetic, coercions, constraint sides.
#pragma once

#include <optional>

#include "binding/args.hpp"
#include "binding/type_builder.hpp"
#include "polynomials/family.hpp"

namespace velmora::python {

enum class Kind : std::uint8_t { Op, Mon, RP, CP, Real, Complex, Other };

/// One algebra operand of an arithmetic operator: kind and object, small enough to travel in registers.
template <class F>
struct Operand {
    Kind kind = Kind::Other;
    PyObject* obj = nullptr;

    bool is_algebra() const noexcept { return kind <= Kind::CP; }
    bool is_monomial_like() const noexcept { return kind == Kind::Op || kind == Kind::Mon; }
};

/// A scalar operand: real (tried first) or complex.
struct Scalar {
    Kind kind = Kind::Other;
    double real = 0.0;
    velmora::Complex complex{};

    bool is_scalar() const noexcept { return kind == Kind::Real || kind == Kind::Complex; }
    velmora::Complex as_complex() const noexcept { return kind == Kind::Real ? velmora::Complex{real, 0.0} : complex; }
    Scalar negated() const noexcept { return Scalar{kind, -real, velmora::Complex{-complex.re, -complex.im}}; }
};

/// An algebra object of the family (exact classes only), or Kind::Other.
template <class F>
Operand<F> classify_algebra(PyObject* obj) noexcept {
    PyTypeObject* t = Py_TYPE(obj);
    if (t == PyClass<typename F::Op>::type) return {Kind::Op, obj};
    if (t == PyClass<typename F::Mon>::type) return {Kind::Mon, obj};
    if (t == PyClass<typename F::RP>::type) return {Kind::RP, obj};
    if (t == PyClass<typename F::CP>::type) return {Kind::CP, obj};
    return {Kind::Other, obj};
}

/// True for any object of one of the system's classes (neither scalar conversion accepts them).
bool is_system_object(PyObject* obj) noexcept;

/// A scalar (the real conversion tried first), or Kind::Other; throws PythonError only for the errors that
/// must reach the caller (KeyboardInterrupt, SystemExit, MemoryError).
inline Scalar classify_scalar(PyObject* obj) {
    Scalar out;
    if (is_system_object(obj)) return out;
    if (try_real_scalar(obj, out.real)) out.kind = Kind::Real;
    else if (try_complex_scalar(obj, out.complex)) out.kind = Kind::Complex;
    return out;
}

/// The polynomial reading of an operator or monomial operand.
template <class F>
typename F::Mon monomial_of(const Operand<F>& o) {
    if (o.kind == Kind::Op) return typename F::Mon(value_of<typename F::Op>(o.obj));
    return value_of<typename F::Mon>(o.obj);
}

/// An operand read as a real polynomial (operators and monomials with coefficient 1); borrows when it can.
template <class F>
class RealView {
public:
    explicit RealView(const Operand<F>& o) {
        if (o.kind == Kind::RP) m_ptr = &value_of<typename F::RP>(o.obj);
        else m_owned = F::RP::of(monomial_of(o)), m_ptr = &*m_owned;
    }
    const typename F::RP& get() const noexcept { return *m_ptr; }

private:
    std::optional<typename F::RP> m_owned;
    const typename F::RP* m_ptr;
};

/// An operand read as a complex polynomial (real coefficients x become x + 0i).
template <class F>
class ComplexView {
public:
    explicit ComplexView(const Operand<F>& o) {
        if (o.kind == Kind::CP) m_ptr = &value_of<typename F::CP>(o.obj);
        else if (o.kind == Kind::RP) m_owned = value_of<typename F::RP>(o.obj).to_complex(), m_ptr = &*m_owned;
        else m_owned = F::CP::of(monomial_of(o)), m_ptr = &*m_owned;
    }
    const typename F::CP& get() const noexcept { return *m_ptr; }

private:
    std::optional<typename F::CP> m_owned;
    const typename F::CP* m_ptr;
};

// ---- coercions: any monomial-like or polynomial-like argument -------------------------------------------------

template <class F>
std::optional<typename F::Mon> try_coerce_monomial(PyObject* obj) {
    if (auto* m = unwrap<typename F::Mon>(obj)) return *m;
    if (auto* o = unwrap<typename F::Op>(obj)) return typename F::Mon(*o);
    if (is_system_object(obj)) return std::nullopt;
    double v;
    if (try_real_scalar(obj, v) && v == 1.0) return F::Mon::identity(0);
    return std::nullopt;
}

template <class F>
std::optional<typename F::RP> try_coerce_real_polynomial(PyObject* obj) {
    if (auto* p = unwrap<typename F::RP>(obj)) return *p;
    if (auto* m = unwrap<typename F::Mon>(obj)) return F::RP::of(*m);
    if (auto* o = unwrap<typename F::Op>(obj)) return F::RP::of(typename F::Mon(*o));
    if (is_system_object(obj)) return std::nullopt;
    double v;
    if (try_real_scalar(obj, v)) return F::RP::of(F::Mon::identity(0), v);
    return std::nullopt;
}

template <class F>
std::optional<typename F::CP> try_coerce_complex_polynomial(PyObject* obj) {
    if (auto* p = unwrap<typename F::CP>(obj)) return *p;
    velmora::Complex c;
    if (!is_system_object(obj) && try_complex_scalar(obj, c)) return F::CP::of(F::Mon::identity(0), c);
    if (auto real = try_coerce_real_polynomial<F>(obj)) return real->to_complex();
    return std::nullopt;
}

template <class F>
typename F::Mon coerce_monomial(PyObject* obj) {
    if (auto m = try_coerce_monomial<F>(obj)) return std::move(*m);
    raise(PyExc_TypeError, Names<F>::mon_coercion);
}

template <class F>
typename F::RP coerce_real_polynomial(PyObject* obj) {
    if (auto p = try_coerce_real_polynomial<F>(obj)) return std::move(*p);
    raise(PyExc_TypeError, Names<F>::rp_coercion);
}

template <class F>
typename F::CP coerce_complex_polynomial(PyObject* obj) {
    if (auto p = try_coerce_complex_polynomial<F>(obj)) return std::move(*p);
    raise(PyExc_TypeError, Names<F>::cp_coercion);
}

/// A real constraint side: a number becomes a scalar, anything else goes through the polynomial coercion.
template <class F>
std::optional<relaxations::ConstraintSide<typename F::Mon, double>> try_into_real_side(PyObject* obj) {
    double v;
    if (!is_system_object(obj) && try_real_scalar(obj, v))
        return relaxations::ConstraintSide<typename F::Mon, double>(v);
    if (auto p = try_coerce_real_polynomial<F>(obj))
        return relaxations::ConstraintSide<typename F::Mon, double>(std::move(*p));
    return std::nullopt;
}

template <class F>
std::optional<relaxations::ConstraintSide<typename F::Mon, velmora::Complex>> try_into_complex_side(PyObject* obj) {
    velmora::Complex c;
    if (!is_system_object(obj) && try_complex_scalar(obj, c))
        return relaxations::ConstraintSide<typename F::Mon, velmora::Complex>(c);
    if (auto p = try_coerce_complex_polynomial<F>(obj))
        return relaxations::ConstraintSide<typename F::Mon, velmora::Complex>(std::move(*p));
    return std::nullopt;
}

/// A copy of a constraint of the real class.
template <class F>
typename F::RC coerce_real_constraint(PyObject* obj) {
    if (auto* c = unwrap<typename F::RC>(obj)) return *c;
    raise(PyExc_TypeError, Names<F>::rc_coercion);
}

/// A copy of a complex constraint, or a real one promoted.
template <class F>
typename F::CC coerce_complex_constraint(PyObject* obj) {
    if (auto* c = unwrap<typename F::CC>(obj)) return *c;
    if (auto* c = unwrap<typename F::RC>(obj)) return relaxations::to_complex(*c);
    raise(PyExc_TypeError, Names<F>::cc_coercion);
}

/// make_commutative_constraint / make_noncommutative_constraint: real when both sides are, else complex.
template <class F>
PyObject* make_constraint(PyObject* left, PyObject* right, relaxations::Relation relation) {
    {
        auto l = try_into_real_side<F>(left);
        auto r = try_into_real_side<F>(right);
        if (l && r) return wrap(typename F::RC{std::move(*l), std::move(*r), relation});
    }
    auto l = try_into_complex_side<F>(left);
    auto r = try_into_complex_side<F>(right);
    if (l && r) return wrap(typename F::CC{std::move(*l), std::move(*r), relation});
    raise(PyExc_TypeError, Names<F>::builder);
}

} // namespace velmora::python
