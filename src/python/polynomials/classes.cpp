// The operator, monomial and polynomial classes of both families, and the variable generators.
#include "polynomials/classes.hpp"

#include <string>

#include "binding/args.hpp"
#include "binding/guard.hpp"
#include "binding/type_builder.hpp"
#include "common/hash.hpp"
#include "polynomials/arithmetic.hpp"
#include "polynomials/coercion.hpp"
#include "polynomials/docs.hpp"
#include "polynomials/pickling.hpp"

namespace velmora::python {

namespace {

// Used for both tp_str and tp_repr, so str() and repr() give the same text.
template <class V>
PyObject* display_slot(PyObject* self) {
    return guard([&] { return make_str(value_of<V>(self).display()); });
}

// Unlike the other slots in this file, this one runs outside guard.
template <class V>
Py_hash_t hash_slot(PyObject* self) {
    return static_cast<Py_hash_t>(to_python_hash(value_of<V>(self).hash_value()));
}

template <class V>
PyObject* moment_matrix_id_getter(PyObject* self, void*) {
    return PyLong_FromLong(value_of<V>(self).moment_matrix_id());
}

// Returns a new wrapped object and leaves self unchanged.
template <class V>
PyObject* adjoint_method(PyObject* self, PyObject*) {
    return guard([&] { return wrap(self_value<V>(self).adjoint()); });
}

template <class F>
struct Classes {
    using Op = typename F::Op;
    using Mon = typename F::Mon;
    using RP = typename F::RP;
    using CP = typename F::CP;

    // ---- operators ----------------------------------------------------------------------------------------

    static PyObject* generate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guard([&]() -> PyObject* {
            // The first two entries are read unconditionally below. The optional ones are checked
            // for null, which parse_arguments leaves when an argument is absent.
            PyObject* a[7];
            parse_arguments(Names<F>::generator,
                            {"label", "number", "moment_matrix_id", "starting_index", Names<F>::flag, "projector",
                             "return_identity"},
                            2, 2, args, nargs, kwnames, a);
            const char32_t label = extract_char(a[0], "label");
            const std::uint8_t number = extract_u8(a[1], "number");
            const std::uint8_t id = a[2] ? extract_u8(a[2], "moment_matrix_id") : 0;
            const std::uint8_t start = a[3] ? extract_u8(a[3], "starting_index") : 0;
            const bool real = a[4] ? extract_bool(a[4], Names<F>::flag) : false;
            const bool projector = a[5] ? extract_bool(a[5], "projector") : false;
            const bool return_identity = a[6] ? extract_bool(a[6], "return_identity") : false;
            // Indices are 8-bit: refuse instead of wrapping around.
            if (unsigned{start} + number > 256u)
                raise(PyExc_OverflowError, "out of range integral type conversion attempted");
            Ref list = Ref::checked(PyList_New(number));
            for (unsigned i = 0; i < number; ++i) {
                // The fifth argument receives real || projector, so projector=True sets it even
                // when the family flag argument is False.
                Op op(label, static_cast<std::uint8_t>(start + i), id, false, real || projector, projector);
                PyList_SET_ITEM(list.get(), i, wrap(op));
            }
            // With return_identity set, the result is a 2-tuple of the operator list and the
            // identity monomial carrying the same moment_matrix_id.
            if (!return_identity) return list.release();
            Ref identity = Ref::checked(wrap(Mon::identity(id)));
            // PyTuple_Pack adds its own references, so the Refs for list and identity still
            // release theirs when they go out of scope.
            return PyTuple_Pack(2, list.get(), identity.get());
        });
    }

    // The method and getset tables are static because the created type keeps pointers into them.
    static void create_operator_class(PyObject* module) {
        static PyMethodDef methods[] = {
            {"adjoint", reinterpret_cast<PyCFunction>(&adjoint_method<Op>), METH_NOARGS, Docs<F>::op_adjoint},
            Arithmetic<F>::radd_def,
            Arithmetic<F>::rsub_def,
            Arithmetic<F>::rmul_def,
            Pickling<Op>::copy_def,
            Pickling<Op>::deepcopy_def,
            Pickling<Op>::reduce_def,
            Pickling<Op>::rebuild_def,
            {nullptr, nullptr, 0, nullptr}};
        static PyGetSetDef getset[] = {{"moment_matrix_id", &moment_matrix_id_getter<Op>, nullptr, nullptr, nullptr},
                                       {nullptr, nullptr, nullptr, nullptr, nullptr}};
        std::vector<PyType_Slot> slots{
            {Py_tp_doc, const_cast<char*>(Docs<F>::op)},
            {Py_tp_methods, methods},
            {Py_tp_getset, getset},
            {Py_tp_str, reinterpret_cast<void*>(&display_slot<Op>)},
            {Py_tp_repr, reinterpret_cast<void*>(&display_slot<Op>)},
            {Py_tp_hash, reinterpret_cast<void*>(&hash_slot<Op>)},
        };
        Arithmetic<F>::add_number_slots(slots);
        create_type<Op>(module, Names<F>::op, std::move(slots));
    }

    // ---- monomials ----------------------------------------------------------------------------------------

    static Py_ssize_t monomial_length(PyObject* self) { return value_of<Mon>(self).degree(); }

    // Same layout as the operator class, plus mp_length, so len(m) returns the monomial's degree.
    static void create_monomial_class(PyObject* module) {
        static PyMethodDef methods[] = {
            {"adjoint", reinterpret_cast<PyCFunction>(&adjoint_method<Mon>), METH_NOARGS, Docs<F>::mon_adjoint},
            Arithmetic<F>::radd_def,
            Arithmetic<F>::rsub_def,
            Arithmetic<F>::rmul_def,
            Pickling<Mon>::copy_def,
            Pickling<Mon>::deepcopy_def,
            Pickling<Mon>::reduce_def,
            Pickling<Mon>::rebuild_def,
            {nullptr, nullptr, 0, nullptr}};
        static PyGetSetDef getset[] = {{"moment_matrix_id", &moment_matrix_id_getter<Mon>, nullptr, nullptr, nullptr},
                                       {nullptr, nullptr, nullptr, nullptr, nullptr}};
        std::vector<PyType_Slot> slots{
            {Py_tp_doc, const_cast<char*>(Docs<F>::mon)},
            {Py_tp_methods, methods},
            {Py_tp_getset, getset},
            {Py_tp_str, reinterpret_cast<void*>(&display_slot<Mon>)},
            {Py_tp_repr, reinterpret_cast<void*>(&display_slot<Mon>)},
            {Py_tp_hash, reinterpret_cast<void*>(&hash_slot<Mon>)},
            {Py_mp_length, reinterpret_cast<void*>(&monomial_length)},
        };
        Arithmetic<F>::add_number_slots(slots);
        create_type<Mon>(module, Names<F>::mon, std::move(slots));
    }
};

// ---- polynomials --------------------------------------------------------------------------------------------

template <class F, class P>
struct PolynomialClass {
    using Mon = typename F::Mon;
    static constexpr bool is_complex = P::is_complex;

    // The answer is constant per class: True for the RP class and False for the CP class.
    static PyObject* is_real_getter(PyObject*, void*) { return PyBool_FromLong(!is_complex); }

    static PyObject* chop(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guard([&] {
            const P& p = self_value<P>(self);
            PyObject* a[1];
            parse_arguments("chop", {"delta"}, 1, 0, args, nargs, kwnames, a);
            // Absent a delta argument, the threshold is 1e-10. The result is a new polynomial and
            // self is not changed.
            const double delta = a[0] ? extract_double(a[0], "delta") : 1e-10;
            return wrap(p.chop(delta));
        });
    }

    static PyObject* degree(PyObject* self, PyObject*) {
        return guard([&] { return PyLong_FromLong(self_value<P>(self).degree()); });
    }

    static PyObject* is_zero(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guard([&] {
            const P& p = self_value<P>(self);
            PyObject* a[1];
            parse_arguments("is_zero", {"delta"}, 1, 0, args, nargs, kwnames, a);
            // With no delta or None, this tests exact emptiness. With a delta, it is true when
            // chop(delta) leaves no terms.
            if (a[0] == nullptr || a[0] == Py_None) return PyBool_FromLong(p.empty());
            const double delta = extract_double(a[0], "delta");
            return PyBool_FromLong(p.chop(delta).empty());
        });
    }

    static PyObject* as_dict(PyObject* self, PyObject*) {
        return guard([&] {
            const P& p = self_value<P>(self);
            Ref dict = Ref::checked(PyDict_New());
            // Keys are new wrapped monomials and values are Python numbers produced by
            // scalar_to_python.
            for (const auto& [m, c] : p.terms()) {
                Ref key = Ref::checked(wrap(m));
                Ref value = Ref::checked(scalar_to_python(c));
                if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) throw PythonError{};
            }
            return dict.release();
        });
    }

    static PyObject* by_moment_matrix_id(PyObject* self, PyObject*) {
        return guard([&] {
            const P& p = self_value<P>(self);
            Ref dict = Ref::checked(PyDict_New());
            for (auto& [id, group] : p.by_moment_matrix_id()) {
                Ref key = Ref::checked(PyLong_FromLong(id));
                // Each group comes from a temporary that the loop owns, so moving it into wrap is
                // allowed.
                Ref value = Ref::checked(wrap(std::move(group)));
                if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) throw PythonError{};
            }
            return dict.release();
        });
    }

    /// Looks up one monomial: a plain dict lookup (commutative) or mapping[key] (non-commutative).
    static Ref lookup(PyObject* mapping, PyObject* key) {
        // PyDict_GetItemWithError returns a borrowed reference and raises nothing on a plain miss.
        // PyObject_GetItem returns a new reference and raises KeyError on a miss.
        if constexpr (F::commutative) {
            PyObject* found = PyDict_GetItemWithError(mapping, key);
            return Ref::borrow(found);
        } else {
            return Ref::steal(PyObject_GetItem(mapping, key));
        }
    }

    static PyObject* change_variables(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guard([&]() -> PyObject* {
            const P& p = self_value<P>(self);
            PyObject* a[1];
            parse_arguments("change_variables", {"mapping"}, 1, 1, args, nargs, kwnames, a);
            PyObject* mapping = a[0];
            if (!PyDict_Check(mapping)) {
                PyErr_Format(PyExc_TypeError, "argument 'mapping': '%s' object cannot be converted to 'PyDict'",
                             Py_TYPE(mapping)->tp_name);
                throw PythonError{};
            }
            // The result is a sum of terms with no zero start. An empty polynomial would leave
            // nothing to return, so it is refused.
            if (p.empty()) raise(PyExc_ValueError, "Can't replace the Zero polynomial.");
            // Every term is looked up and multiplied; the first failure in term order is the one raised. An
            // interrupt, an exit request or a memory error stops the walk at once, whatever failed before it.
            Ref sum, failure;
            // A fatal exception is rethrown at once. Any other exception is taken out of the error
            // state and kept only if it is the first one seen.
            auto keep_first_failure = [&] {
                rethrow_if_fatal();
                Ref error = take_exception();
                if (!failure) failure = std::move(error);
            };
            for (const auto& [m, c] : p.terms()) {
                // Each iteration checks for signals, so a long walk through the terms can be
                // interrupted.
                if (PyErr_CheckSignals() < 0) throw PythonError{};
                Ref key = Ref::checked(wrap(m));
                Ref image = lookup(mapping, key.get());
                // Any lookup error, including one raised by a custom __getitem__, is discarded and
                // replaced by a ValueError naming the monomial.
                if (!image) {
                    if (PyErr_Occurred()) discard_error();
                    if (!failure) {
                        set_error(PyExc_ValueError,
                                  "Couldn't find monomial " + m.display() + " in the provided mapping.");
                        failure = take_exception();
                    }
                    continue;
                }
                Ref coef = Ref::checked(scalar_to_python(c));
                // The multiplication is image * coefficient, so the image's own __mul__ is tried
                // first. For example, 2x + 3y with {x: a, y: b} yields a*2 + b*3.
                Ref outcome = Ref::steal(PyNumber_Multiply(image.get(), coef.get()));
                if (!outcome) {
                    keep_first_failure();
                    continue;
                }
                // After a failure, later terms are still looked up and multiplied, so a later
                // fatal error still stops the walk. Their products are no longer added.
                if (failure) continue;
                // The first product becomes the sum, so the result type is whatever the images
                // produce.
                if (!sum) {
                    sum = std::move(outcome);
                } else {
                    Ref next = Ref::steal(PyNumber_Add(sum.get(), outcome.get()));
                    if (!next) keep_first_failure();
                    else sum = std::move(next);
                }
            }
            if (failure) {
                restore_exception(std::move(failure));
                throw PythonError{};
            }
            // sum is non-null here, because the polynomial has at least one term and no failure
            // occurred.
            return sum.release();
        });
    }

    static void create(PyObject* module, const char* name, const char* doc, const char* degree_doc,
                       const char* adjoint_doc, const char* change_variables_doc) {
        // This table is static per template instance, one per polynomial class. The doc pointers
        // passed on the first call are the ones kept.
        static PyMethodDef methods[] = {
            {"chop", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&chop)), METH_FASTCALL | METH_KEYWORDS,
             is_complex ? kChopComplexDoc : kChopRealDoc},
            {"degree", reinterpret_cast<PyCFunction>(&degree), METH_NOARGS, degree_doc},
            {"is_zero", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&is_zero)),
             METH_FASTCALL | METH_KEYWORDS, kIsZeroDoc},
            {"adjoint", reinterpret_cast<PyCFunction>(&adjoint_method<P>), METH_NOARGS, adjoint_doc},
            {"as_dict", reinterpret_cast<PyCFunction>(&as_dict), METH_NOARGS, kAsDictDoc},
            {"by_moment_matrix_id", reinterpret_cast<PyCFunction>(&by_moment_matrix_id), METH_NOARGS, kByIdDoc},
            {"change_variables", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&change_variables)),
             METH_FASTCALL | METH_KEYWORDS, change_variables_doc},
            Arithmetic<F>::radd_def,
            Arithmetic<F>::rsub_def,
            Arithmetic<F>::rmul_def,
            Pickling<P>::copy_def,
            Pickling<P>::deepcopy_def,
            Pickling<P>::reduce_def,
            Pickling<P>::rebuild_def,
            {nullptr, nullptr, 0, nullptr}};
        static PyGetSetDef getset[] = {{"is_real", &is_real_getter, nullptr, nullptr, nullptr},
                                       {nullptr, nullptr, nullptr, nullptr, nullptr}};
        std::vector<PyType_Slot> slots{
            {Py_tp_doc, const_cast<char*>(doc)},
            {Py_tp_methods, methods},
            {Py_tp_getset, getset},
            {Py_tp_str, reinterpret_cast<void*>(&display_slot<P>)},
            {Py_tp_repr, reinterpret_cast<void*>(&display_slot<P>)},
            {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
        };
        Arithmetic<F>::add_number_slots(slots);
        create_type<P>(module, name, std::move(slots));
    }
};

template <class F>
void init_operators(PyObject* module) {
    // The type is created at most once, through type_once, but it is added to every module this
    // init runs on.
    type_once<typename F::Op>([&] { Classes<F>::create_operator_class(module); });
    add_type(module, PyClass<typename F::Op>::type);
    // Static, because the function object created below keeps a pointer to this definition.
    static PyMethodDef generator{Names<F>::generator,
                                 reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Classes<F>::generate)),
                                 METH_FASTCALL | METH_KEYWORDS, Docs<F>::generator};
    // With no self and no module, the generator receives null as its first argument.
    Ref function = Ref::checked(PyCFunction_NewEx(&generator, nullptr, nullptr));
    add_to_module(module, Names<F>::generator, function.get());
}

} // namespace

void add_to_module(PyObject* module, const char* name, PyObject* obj) {
    // PyModule_AddObjectRef adds its own reference, so the caller keeps theirs.
    if (PyModule_AddObjectRef(module, name, obj) < 0) throw PythonError{};
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    // Any error reading __all__ is discarded, not only a missing attribute, and a fresh empty list
    // is installed in its place.
    if (!all) {
        discard_error();
        all = Ref::checked(PyList_New(0));
        if (PyModule_AddObjectRef(module, "__all__", all.get()) < 0) throw PythonError{};
    }
    Ref text = Ref::checked(PyUnicode_FromString(name));
    // An existing __all__ that is not a list also ends in InternalError.
    if (!PyList_Check(all.get()) || PyList_Append(all.get(), text.get()) < 0) {
        if (PyErr_Occurred()) discard_error();
        throw InternalError("could not append to __all__");
    }
}

void add_type(PyObject* module, PyTypeObject* type) {
    // PyType_GetName gives the short class name, which becomes both the attribute name and the
    // __all__ entry.
    Ref name = Ref::checked(PyType_GetName(type));
    const char* text = PyUnicode_AsUTF8(name.get());
    if (text == nullptr) throw PythonError{};
    add_to_module(module, text, reinterpret_cast<PyObject*>(type));
}

void init_operators_module(PyObject* module, bool commutative) {
    // The flag picks the family; true selects CommutativeFamily.
    if (commutative) init_operators<CommutativeFamily>(module);
    else init_operators<NonCommutativeFamily>(module);
}

template <class F>
void init_monomials(PyObject* module) {
    type_once<typename F::Mon>([&] { Classes<F>::create_monomial_class(module); });
    add_type(module, PyClass<typename F::Mon>::type);
}

void init_monomials_module(PyObject* module, bool commutative) {
    if (commutative) init_monomials<CommutativeFamily>(module);
    else init_monomials<NonCommutativeFamily>(module);
}

template <class F>
void init_polynomials(PyObject* module) {
    // The two polynomial types have separate type_once guards. The real one is created first, and
    // the add_type calls below add RP to __all__ before CP.
    type_once<typename F::RP>([&] {
        PolynomialClass<F, typename F::RP>::create(module, Names<F>::rp, Docs<F>::rp, Docs<F>::rp_degree,
                                                   Docs<F>::poly_adjoint, Docs<F>::rp_change_variables);
    });
    type_once<typename F::CP>([&] {
        PolynomialClass<F, typename F::CP>::create(module, Names<F>::cp, Docs<F>::cp, Docs<F>::cp_degree,
                                                   Docs<F>::poly_adjoint, Docs<F>::cp_change_variables);
    });
    add_type(module, PyClass<typename F::RP>::type);
    add_type(module, PyClass<typename F::CP>::type);
}

void init_polynomials_module(PyObject* module, bool commutative) {
    if (commutative) init_polynomials<CommutativeFamily>(module);
    else init_polynomials<NonCommutativeFamily>(module);
}

} // namespace velmora::python
