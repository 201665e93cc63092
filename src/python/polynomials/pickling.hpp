// Copying and pickling of the immutable algebra values: copies are the object itself; a pickle holds a plain
// description (tuples of str, int, bool, float, complex) from which `_rebuild` restores the exact value.
#pragma once

#include <variant>

#include "binding/args.hpp"
#include "binding/guard.hpp"
#include "binding/type_builder.hpp"
#include "polynomials/family.hpp"

namespace velmora::python {

namespace pickling {

/// A new tuple of the given new references; any of them being NULL means its call failed.
template <class... R>
Ref tuple_of(R... items) {
    // The fold checks every item before the tuple is allocated; a NULL item means its Python call
    // failed with an error already set, so throwing here passes that error on and no tuple is left
    // half-filled.
    if ((!items || ...)) throw PythonError{};
    // Sized from the pack at compile time, e.g. six slots for an operator's state.
    Ref out = Ref::checked(PyTuple_New(sizeof...(items)));
    Py_ssize_t i = 0;
    ((PyTuple_SET_ITEM(out.get(), i++, items.release())), ...);
    return out;
}

// These helpers may return a NULL Ref; tuple_of checks for that.
inline Ref new_int(long value) { return Ref::steal(PyLong_FromLong(value)); }
inline Ref new_bool(bool value) { return Ref::steal(PyBool_FromLong(value)); }

// Raises ValueError naming the class and throws; [[noreturn]] lets callers use it as a guard with
// nothing after it.
[[noreturn]] inline void invalid(PyTypeObject* type) {
    PyErr_Format(PyExc_ValueError, "invalid pickled state for %s", type->tp_name);
    throw PythonError{};
}

/// Item `i` of `state`, which must be a tuple of exactly `size` items.
inline PyObject* item(PyObject* state, Py_ssize_t size, Py_ssize_t i, PyTypeObject* type) {
    // Checks the whole tuple's type and length, not just index i; callers call this for index 0
    // and then read the other indices with unchecked PyTuple_GET_ITEM, relying on this check.
    if (!PyTuple_Check(state) || PyTuple_GET_SIZE(state) != size) invalid(type);
    return PyTuple_GET_ITEM(state, i);
}

inline std::uint8_t read_u8(PyObject* obj, PyTypeObject* type) {
    // Exact int only: bool is an int subclass, so True is refused rather than read as 1.
    if (!PyLong_CheckExact(obj)) invalid(type);
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(obj, &overflow);
    // overflow is set for ints beyond long's range; the range test then keeps 0..255, so 256 or -1
    // is refused.
    if (overflow != 0 || value < 0 || value > 255) invalid(type);
    return static_cast<std::uint8_t>(value);
}

inline bool read_bool(PyObject* obj, PyTypeObject* type) {
    // Only True and False pass, so the ints 0 and 1 are refused.
    if (!PyBool_Check(obj)) invalid(type);
    return obj == Py_True;
}

// ---- operators: (label, index, moment matrix id, adjoint, real, projector) -----------------------------------

template <class Id>
Ref state_of(polynomials::Operator<Id> op) {
    // The tuple order is label, index, moment matrix id, adjoint, real, projector; the label is a
    // one-character str built from its code point.
    return tuple_of(Ref::steal(PyUnicode_FromOrdinal(static_cast<int>(op.label()))), new_int(op.index()),
                    new_int(op.moment_matrix_id()), new_bool(op.is_adjoint()), new_bool(op.is_real()),
                    new_bool(op.is_projector()));
}

template <class Op>
Op operator_from_state(PyObject* state, PyTypeObject* type) {
    // item checks that the tuple has exactly six items, which makes the unchecked reads of items 1
    // to 5 below valid.
    PyObject* label = item(state, 6, 0, type);
    // The label must be exactly one code point, as state_of writes it.
    if (!PyUnicode_Check(label) || PyUnicode_GetLength(label) != 1) invalid(type);
    const auto code_point = static_cast<char32_t>(PyUnicode_ReadChar(label, 0));
    const bool adjoint = read_bool(PyTuple_GET_ITEM(state, 3), type);
    const bool real = read_bool(PyTuple_GET_ITEM(state, 4), type);
    const bool projector = read_bool(PyTuple_GET_ITEM(state, 5), type);
    // The operator invariants: a projector is real, a real operator is never an adjoint.
    if ((projector && !real) || (real && adjoint)) invalid(type);
    // Index (item 1) and moment matrix id (item 2) go through read_u8, so a state such as ("x",
    // 300, ...) is refused.
    return Op(code_point, read_u8(PyTuple_GET_ITEM(state, 1), type), read_u8(PyTuple_GET_ITEM(state, 2), type), adjoint,
              real, projector);
}

// ---- monomials: (moment matrix id, factors); a factor is (operator, exponent) or, in a word, the operator ------

template <class Data>
Ref state_of(const polynomials::Monomial<Data>& m) {
    using M = polynomials::Monomial<Data>;
    // One slot per factor, filled in place below.
    Ref factors = Ref::checked(PyTuple_New(m.size()));
    for (std::uint32_t i = 0; i < m.size(); ++i) {
        Ref op = state_of(m.op(i));
        // A commutative factor is an (operator state, exponent) pair; a non-commutative word
        // repeats an operator instead of raising it to a power, so each factor is the operator
        // state alone.
        Ref factor = M::is_commutative ? tuple_of(std::move(op), new_int(m.exponent(i))) : std::move(op);
        PyTuple_SET_ITEM(factors.get(), i, factor.release());
    }
    // The outer tuple is (moment matrix id, factors).
    return tuple_of(new_int(m.moment_matrix_id()), std::move(factors));
}

template <class M>
M monomial_from_state(PyObject* state, PyTypeObject* type) {
    // item checks the pair shape before the factors at index 1 are read without a check.
    const std::uint8_t id = read_u8(item(state, 2, 0, type), type);
    PyObject* factors = PyTuple_GET_ITEM(state, 1);
    // An empty factors tuple is accepted at this point and yields a monomial with no factors,
    // subject to the canonical check.
    if (!PyTuple_Check(factors)) invalid(type);
    typename M::Items items;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(factors); ++i) {
        PyObject* factor = PyTuple_GET_ITEM(factors, i);
        if constexpr (M::is_commutative) {
            // item checks that each factor is a pair before the exponent at index 1 is read.
            auto op = operator_from_state<typename M::Op>(item(factor, 2, 0, type), type);
            const std::uint8_t exponent = read_u8(PyTuple_GET_ITEM(factor, 1), type);
            // Packs the operator key above an 8-bit exponent: key 5 with exponent 3 gives 5 << 8 |
            // 3 = 1283.
            items.push_back(op.key() << 8 | exponent);
        } else {
            // Each element of a word is one operator's key.
            items.push_back(operator_from_state<typename M::Op>(factor, type).key());
        }
    }
    M out(std::move(items), id);
    // Refuses a factor list that is not in the monomial's canonical form, so only canonical
    // monomials leave this function.
    if (!out.is_canonical()) invalid(type);
    return out;
}

// ---- polynomials: ((monomial, coefficient), ...) with float or complex coefficients ---------------------------

template <class S>
S scalar_from_state(PyObject* obj, PyTypeObject* type) {
    // A real coefficient must be a float (subclasses pass PyFloat_Check), so an int such as 2 is
    // refused; a complex coefficient must likewise be a complex.
    if constexpr (std::is_same_v<S, double>) {
        if (!PyFloat_Check(obj)) invalid(type);
        return PyFloat_AS_DOUBLE(obj);
    } else {
        if (!PyComplex_Check(obj)) invalid(type);
        return Complex{PyComplex_RealAsDouble(obj), PyComplex_ImagAsDouble(obj)};
    }
}

template <class M, class S>
Ref state_of(const polynomials::Polynomial<M, S>& p) {
    // One slot per term, in the order p.terms() yields them.
    Ref terms = Ref::checked(PyTuple_New(static_cast<Py_ssize_t>(p.size())));
    Py_ssize_t i = 0;
    for (const auto& [m, c] : p.terms()) {
        Ref monomial = state_of(m);
        // Each term is (monomial state, coefficient), with the coefficient produced by
        // scalar_to_python.
        Ref term = tuple_of(std::move(monomial), Ref::steal(scalar_to_python(c)));
        PyTuple_SET_ITEM(terms.get(), i++, term.release());
    }
    return terms;
}

template <class P>
P polynomial_from_state(PyObject* state, PyTypeObject* type) {
    // The state is the bare terms tuple with no wrapper; an empty tuple gives a polynomial with no
    // terms if that passes the canonical check.
    if (!PyTuple_Check(state)) invalid(type);
    std::vector<typename P::Term> terms;
    terms.reserve(static_cast<std::size_t>(PyTuple_GET_SIZE(state)));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(state); ++i) {
        PyObject* term = PyTuple_GET_ITEM(state, i);
        // item checks that each term is a pair before the coefficient at index 1 is read.
        auto m = monomial_from_state<typename P::MonomialType>(item(term, 2, 0, type), type);
        terms.emplace_back(std::move(m), scalar_from_state<typename P::Scalar>(PyTuple_GET_ITEM(term, 1), type));
    }
    P out(std::move(terms));
    // Refuses term lists that are not canonical, as for monomials.
    if (!out.is_canonical()) invalid(type);
    return out;
}

// ---- constraints: (lhs, rhs, is_equality), a side being a scalar or a polynomial's terms ----------------------

template <class M, class S>
Ref state_of(const relaxations::Constraint<M, S>& c) {
    // A polynomial side is stored as its terms tuple and a scalar side as a Python number.
    auto side = [](const relaxations::ConstraintSide<M, S>& s) -> Ref {
        if (auto* p = std::get_if<polynomials::Polynomial<M, S>>(&s)) return state_of(*p);
        return Ref::steal(scalar_to_python(std::get<S>(s)));
    };
    Ref lhs = side(c.lhs), rhs = side(c.rhs);
    // Equal is stored as True and any other relation as False; constraint_from_state maps False
    // back to GreaterOrEqual.
    return tuple_of(std::move(lhs), std::move(rhs), new_bool(c.relation == relaxations::Relation::Equal));
}

template <class C>
C constraint_from_state(PyObject* state, PyTypeObject* type) {
    using Poly = typename C::Poly;
    using S = typename Poly::Scalar;
    // A tuple is read as polynomial terms and anything else as a scalar; the two cannot be
    // confused because a scalar's state is never a tuple.
    auto side = [&](PyObject* obj) -> relaxations::ConstraintSide<typename Poly::MonomialType, S> {
        if (PyTuple_Check(obj)) return polynomial_from_state<Poly>(obj, type);
        return scalar_from_state<S>(obj, type);
    };
    // item checks for a 3-tuple, which makes the unchecked reads of items 1 and 2 valid.
    auto lhs = side(item(state, 3, 0, type));
    auto rhs = side(PyTuple_GET_ITEM(state, 1));
    const bool equality = read_bool(PyTuple_GET_ITEM(state, 2), type);
    return C{std::move(lhs), std::move(rhs),
             equality ? relaxations::Relation::Equal : relaxations::Relation::GreaterOrEqual};
}

template <class V>
V from_state(PyObject* state, PyTypeObject* type) {
    // Chooses the decoder from the members V has: kBits marks an operator, Items a monomial, Term
    // a polynomial, and anything else is treated as a constraint; the tests run in this order.
    if constexpr (requires { V::kBits; }) return operator_from_state<V>(state, type);
    else if constexpr (requires { typename V::Items; }) return monomial_from_state<V>(state, type);
    else if constexpr (requires { typename V::Term; }) return polynomial_from_state<V>(state, type);
    else return constraint_from_state<V>(state, type);
}

} // namespace pickling

/// The methods that make an immutable value class copyable and picklable: `__copy__` and `__deepcopy__` give
/// the object itself; `__reduce__` gives (the class's `_rebuild`, (description,)).
template <class V>
struct Pickling {
    // The values are immutable, so a new reference to self serves as both copies; deepcopy ignores
    // memo.
    static PyObject* copy(PyObject* self, PyObject*) { return Py_NewRef(self); }
    static PyObject* deepcopy(PyObject* self, PyObject*) { return Py_NewRef(self); }

    // Builds pickle's (callable, args) pair: the callable is _rebuild and the args are a 1-tuple
    // holding the description.
    static PyObject* reduce(PyObject* self, PyObject*) {
        return guard([&] {
            const V& value = self_value<V>(self);
            // _rebuild is looked up on PyClass<V>::type rather than on type(self); as a class
            // method it comes back bound, so pickle calls it with the state alone.
            Ref rebuild =
                Ref::checked(PyObject_GetAttrString(reinterpret_cast<PyObject*>(PyClass<V>::type), "_rebuild"));
            Ref state = pickling::state_of(value);
            return pickling::tuple_of(std::move(rebuild), pickling::tuple_of(std::move(state))).release();
        });
    }

    // The class argument of the METH_CLASS call is ignored, and the value is always rebuilt as
    // PyClass<V>::type.
    static PyObject* rebuild(PyObject*, PyObject* state) {
        return guard([&] { return wrap(pickling::from_state<V>(state, PyClass<V>::type)); });
    }

    static constexpr PyMethodDef copy_def{"__copy__", &copy, METH_NOARGS,
                                          "__copy__($self, /)\n--\n\nReturn self: the object is immutable."};
    // METH_O because copy.deepcopy passes the memo dict as its one argument.
    static constexpr PyMethodDef deepcopy_def{"__deepcopy__", &deepcopy, METH_O,
                                              "__deepcopy__($self, memo, /)\n--\n\nReturn self: the object is "
                                              "immutable."};
    static constexpr PyMethodDef reduce_def{"__reduce__", &reduce, METH_NOARGS,
                                            "__reduce__($self, /)\n--\n\nReturn state information for pickling."};
    // METH_CLASS makes _rebuild callable on the class itself, which is how reduce hands it to
    // pickle.
    static constexpr PyMethodDef rebuild_def{"_rebuild", &rebuild, METH_O | METH_CLASS,
                                             "_rebuild($type, state, /)\n--\n\nRebuild a pickled object from its "
                                             "state."};
};

} // namespace velmora::python
