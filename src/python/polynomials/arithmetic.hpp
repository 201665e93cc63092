// The number and comparison protocol shared by the eight algebra classes, written once per family.
#pragma once

#include "binding/guard.hpp"
#include "binding/type_builder.hpp"
#include "polynomials/coercion.hpp"

namespace velmora::python {

// F supplies the four types Op, Mon, RP and CP. Every member is static so that it can be stored as
// a plain function pointer in a PyType_Slot or PyMethodDef.
template <class F>
struct Arithmetic {
    using Op = typename F::Op;
    using Mon = typename F::Mon;
    using RP = typename F::RP;
    using CP = typename F::CP;

    static PyObject* not_implemented() { Py_RETURN_NOTIMPLEMENTED; }

    // Turns a failed Result from the algebra core into a raised ValueError.
    template <class T>
    static T value(Result<T>&& r) {
        return unwrap_or_raise(std::move(r), PyExc_ValueError);
    }

    // ---- + and - ----------------------------------------------------------------------------------------------

    /// a ± b for two algebra objects.
    static PyObject* add_algebra(const Operand<F>& a, const Operand<F>& b, bool subtract) {
        // A single complex operand promotes the whole sum. ComplexView reads either operand as a
        // complex polynomial whatever its kind; for example, a real polynomial plus a complex
        // polynomial yields a complex polynomial.
        if (a.kind == Kind::CP || b.kind == Kind::CP) {
            ComplexView<F> x(a), y(b);
            return wrap(subtract ? CP::sub(x.get(), y.get()) : CP::add(x.get(), y.get()));
        }
        RealView<F> x(a), y(b);
        return wrap(subtract ? RP::sub(x.get(), y.get()) : RP::add(x.get(), y.get()));
    }

    /// x + s, or (-x) + s when `negate_algebra`.
    static PyObject* add_scalar(const Operand<F>& x, const Scalar& s, bool negate_algebra) {
        // A complex scalar promotes a real operand too. For example, x + 2j gives a complex
        // polynomial, while x + 2 stays real.
        if (x.kind == Kind::CP || s.kind == Kind::Complex) {
            ComplexView<F> p(x);
            const CP& base = p.get();
            // The negate_algebra form serves s - x. For example, 3 - x becomes (-x).add_scalar(3).
            return wrap(
                value(negate_algebra ? base.negated().add_scalar(s.as_complex()) : base.add_scalar(s.as_complex())));
        }
        RealView<F> p(x);
        const RP& base = p.get();
        return wrap(value(negate_algebra ? base.negated().add_scalar(s.real) : base.add_scalar(s.real)));
    }

    // Python calls this slot whichever side is ours. When a is not an algebra object, b must be,
    // and the work is handed to reflected with the operands swapped.
    template <bool Subtract>
    static PyObject* add_slot(PyObject* a, PyObject* b) {
        return guard([&]() -> PyObject* {
            Operand<F> x = classify_algebra<F>(a);
            if (x.is_algebra()) {
                Operand<F> y = classify_algebra<F>(b);
                if (y.is_algebra()) return add_algebra(x, y, Subtract);
                Scalar s = classify_scalar(b);
                // For subtraction, x - s is computed as x + (-s). If b is neither algebra nor
                // scalar, control falls through to reflected, which returns NotImplemented because
                // b is not an algebra object.
                if (s.is_scalar()) return add_scalar(x, Subtract ? s.negated() : s, false);
            }
            // Worked example: for 3 - x, a = 3 is not algebra, so reflected(x, 3, Subtract) runs
            // add_scalar(x, 3, true) and yields -x + 3.
            return reflected(b, a, Subtract ? Reflected::Subtract : Reflected::Add);
        });
    }

    /// `other op self` where `self` is the right operand: only a real or complex scalar `other` is accepted.
    enum class Reflected : std::uint8_t { Add, Subtract, Multiply };
    // Here self is the algebra operand and other the scalar; two algebra objects never reach this
    // path from the slots.
    static PyObject* reflected(PyObject* self, PyObject* other, Reflected op) {
        Operand<F> x = classify_algebra<F>(self);
        if (!x.is_algebra()) return not_implemented();
        Scalar s = classify_scalar(other);
        if (!s.is_scalar()) return not_implemented();
        if (op == Reflected::Multiply) return multiply_scalar(x, s);
        return add_scalar(x, s, op == Reflected::Subtract);
    }

    // ---- * ----------------------------------------------------------------------------------------------------

    /// x * s; an operator or monomial gives {monomial: s} directly (no product with the coefficient 1).
    static PyObject* multiply_scalar(const Operand<F>& x, const Scalar& s) {
        // A zero scalar short-circuits to the empty polynomial instead of a term with coefficient
        // 0. For example, x * 0 gives an empty RP, x * 2.5 gives {x: 2.5}, and x * 1j gives a CP
        // with the single term {x: 1j}.
        if (x.kind == Kind::CP || s.kind == Kind::Complex) {
            velmora::Complex c = s.as_complex();
            if (c.re == 0.0 && c.im == 0.0) return wrap(CP{});
            if (x.is_monomial_like()) return wrap(CP::of(monomial_of(x), c));
            ComplexView<F> p(x);
            return wrap(p.get().mul_scalar(c));
        }
        if (s.real == 0.0) return wrap(RP{});
        if (x.is_monomial_like()) return wrap(RP::of(monomial_of(x), s.real));
        // An RP is the only kind left at this point: not CP, not an operator or monomial, and the
        // scalar is real.
        return wrap(value_of<RP>(x.obj).mul_scalar(s.real));
    }

    // Covers the four Op/Mon pairings; each product can fail, and value turns that into
    // ValueError.
    static PyObject* multiply_monomials(const Operand<F>& a, const Operand<F>& b) {
        if (a.kind == Kind::Op) {
            const Op& l = value_of<Op>(a.obj);
            if (b.kind == Kind::Op) return wrap(value(Mon::multiply(l, value_of<Op>(b.obj))));
            return wrap(value(Mon::multiply(l, value_of<Mon>(b.obj))));
        }
        const Mon& l = value_of<Mon>(a.obj);
        if (b.kind == Kind::Op) return wrap(value(Mon::multiply(l, value_of<Op>(b.obj))));
        return wrap(value(Mon::multiply(l, value_of<Mon>(b.obj))));
    }

    // The monomial stays on the left of the polynomial, and multiply_right below keeps it on the
    // right. This preserves factor order for the non-commutative family.
    template <class P>
    static PyObject* multiply_left(const Operand<F>& m, const P& p) {
        if (m.kind == Kind::Op) return wrap(value(P::multiply_left(value_of<Op>(m.obj), p)));
        return wrap(value(P::multiply_left(value_of<Mon>(m.obj), p)));
    }

    template <class P>
    static PyObject* multiply_right(const P& p, const Operand<F>& m) {
        if (m.kind == Kind::Op) return wrap(value(p.multiply_right(value_of<Op>(m.obj))));
        return wrap(value(p.multiply_right(value_of<Mon>(m.obj))));
    }

    // Order of cases: two monomial-likes, then one monomial-like on either side, then two real
    // polynomials. Every remaining mix involves a CP and is promoted to complex.
    static PyObject* multiply_algebra(const Operand<F>& a, const Operand<F>& b) {
        if (a.is_monomial_like() && b.is_monomial_like()) return multiply_monomials(a, b);
        if (a.is_monomial_like()) {
            if (b.kind == Kind::RP) return multiply_left(a, value_of<RP>(b.obj));
            return multiply_left(a, value_of<CP>(b.obj));
        }
        if (b.is_monomial_like()) {
            if (a.kind == Kind::RP) return multiply_right(value_of<RP>(a.obj), b);
            return multiply_right(value_of<CP>(a.obj), b);
        }
        if (a.kind == Kind::RP && b.kind == Kind::RP)
            return wrap(value(RP::multiply(value_of<RP>(a.obj), value_of<RP>(b.obj))));
        ComplexView<F> x(a), y(b);
        return wrap(value(CP::multiply(x.get(), y.get())));
    }

    static PyObject* multiply_slot(PyObject* a, PyObject* b) {
        return guard([&]() -> PyObject* {
            Operand<F> x = classify_algebra<F>(a);
            if (x.is_algebra()) {
                Operand<F> y = classify_algebra<F>(b);
                if (y.is_algebra()) return multiply_algebra(x, y);
                Scalar s = classify_scalar(b);
                if (s.is_scalar()) return multiply_scalar(x, s);
            }
            // For 2 * x, a = 2 is not algebra, so this becomes multiply_scalar(x, 2).
            return reflected(b, a, Reflected::Multiply);
        });
    }

    // ---- / ----------------------------------------------------------------------------------------------------

    static PyObject* divide_slot(PyObject* a, PyObject* b) {
        return guard([&]() -> PyObject* {
            Operand<F> x = classify_algebra<F>(a);
            if (!x.is_algebra()) return not_implemented();
            Scalar s = classify_scalar(b);
            if (!s.is_scalar()) return not_implemented();
            // Both fields are replaced because multiply_scalar reads either s.real or as_complex()
            // depending on the kinds involved.
            s.real = polynomials::utils::ScalarTraits<double>::reciprocal(s.real);
            s.complex = polynomials::utils::ScalarTraits<velmora::Complex>::reciprocal(s.complex);
            return multiply_scalar(x, s);
        });
    }

    // ---- ** ---------------------------------------------------------------------------------------------------

    static PyObject* power_slot(PyObject* a, PyObject* b, PyObject* modulo) {
        return guard([&]() -> PyObject* {
            Operand<F> x = classify_algebra<F>(a);
            // Three-argument pow is not supported. The exponent goes through __index__, so a float
            // exponent gives NotImplemented.
            if (!x.is_algebra() || modulo != Py_None) return not_implemented();
            Ref index = Ref::steal(PyNumber_Index(b));
            if (!index) {
                discard_error();
                return not_implemented();
            }
            int overflow = 0;
            long n = PyLong_AsLongAndOverflow(index.get(), &overflow);
            // An overflow is reported through the flag with n == -1 and no error set. Any other
            // conversion error is discarded, not raised.
            if (n == -1 && PyErr_Occurred()) discard_error();
            // The exponent must fit in 8 bits. For example, x**3 is computed, while x**-1 and
            // x**256 both return NotImplemented and Python raises TypeError.
            if (overflow != 0 || n < 0 || n > 255) return not_implemented();
            const auto e = static_cast<std::uint8_t>(n);
            switch (x.kind) {
            // An operator power comes back without a Result, so it is wrapped directly.
            case Kind::Op: return wrap(Mon::power(value_of<Op>(x.obj), e));
            case Kind::Mon: return wrap(value(Mon::power(value_of<Mon>(x.obj), e)));
            case Kind::RP: return wrap(value(value_of<RP>(x.obj).power(e)));
            // Only CP can reach the default branch, because x was checked to be algebra above.
            default: return wrap(value(value_of<CP>(x.obj).power(e)));
            }
        });
    }

    // ---- unary minus ------------------------------------------------------------------------------------------

    static PyObject* negative_slot(PyObject* a) {
        return guard([&]() -> PyObject* {
            Operand<F> x = classify_algebra<F>(a);
            switch (x.kind) {
            case Kind::Op:
            // Negating an operator or monomial yields a one-term real polynomial built from the
            // monomial and then negated.
            case Kind::Mon: return wrap(RP::of(monomial_of(x)).negated());
            case Kind::RP: return wrap(value_of<RP>(a).negated());
            case Kind::CP: return wrap(value_of<CP>(a).negated());
            default: return not_implemented();
            }
        });
    }

    // ---- comparisons ------------------------------------------------------------------------------------------

    static PyObject* richcompare_slot(PyObject* self, PyObject* other, int op) {
        // The comparisons build constraint objects instead of booleans. < and > return
        // NotImplemented, so Python raises TypeError for them.
        return guard([&]() -> PyObject* {
            if (!classify_algebra<F>(self).is_algebra()) return not_implemented();
            using relaxations::Relation;
            switch (op) {
            case Py_EQ: return make_constraint<F>(self, other, Relation::Equal);
            case Py_GE: return make_constraint<F>(self, other, Relation::GreaterOrEqual);
            // For <=, the operands are swapped into a >= constraint. For example, x <= 3 builds
            // the constraint 3 >= x.
            case Py_LE: return make_constraint<F>(other, self, Relation::GreaterOrEqual);
            case Py_NE: {
                // Constraint objects are always true, so != is False whenever == succeeds.
                Ref built = Ref::checked(make_constraint<F>(self, other, Relation::Equal));
                Py_RETURN_FALSE;
            }
            default: return not_implemented();
            }
        });
    }

    // ---- reflected methods called by name ----------------------------------------------------------------------

    // The number slots serve both operand orders, so a direct call such as x.__radd__(y) would reach the forward
    // operation y + x; these methods replace the slot wrappers in the class dictionary (METH_COEXIST) and accept
    // only what the reflected operation accepts. Python's own operator dispatch still goes through the slots.
    template <Reflected Op>
    static PyObject* reflected_method(PyObject* self, PyObject* other) {
        return guard([&] { return reflected(self, other, Op); });
    }

    static constexpr PyMethodDef radd_def{"__radd__", &reflected_method<Reflected::Add>, METH_O | METH_COEXIST,
                                          "__radd__($self, value, /)\n--\n\nReturn value+self."};
    static constexpr PyMethodDef rsub_def{"__rsub__", &reflected_method<Reflected::Subtract>, METH_O | METH_COEXIST,
                                          "__rsub__($self, value, /)\n--\n\nReturn value-self."};
    static constexpr PyMethodDef rmul_def{"__rmul__", &reflected_method<Reflected::Multiply>, METH_O | METH_COEXIST,
                                          "__rmul__($self, value, /)\n--\n\nReturn value*self."};

    /// The slots every algebra class shares.
    static void add_number_slots(std::vector<PyType_Slot>& slots) {
        slots.push_back({Py_nb_add, reinterpret_cast<void*>(&add_slot<false>)});
        slots.push_back({Py_nb_subtract, reinterpret_cast<void*>(&add_slot<true>)});
        slots.push_back({Py_nb_multiply, reinterpret_cast<void*>(&multiply_slot)});
        slots.push_back({Py_nb_true_divide, reinterpret_cast<void*>(&divide_slot)});
        slots.push_back({Py_nb_power, reinterpret_cast<void*>(&power_slot)});
        slots.push_back({Py_nb_negative, reinterpret_cast<void*>(&negative_slot)});
        slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(&richcompare_slot)});
    }
};

} // namespace velmora::python
