// RewritingStrategy: two fixed instances, None and Greedy, as class attributes.
#include "binding/guard.hpp"
#include "binding/type_builder.hpp"
#include "polynomials/classes.hpp"
#include "polynomials/rewriting.hpp"

namespace velmora::python {

namespace {

using polynomials::RewritingStrategy;

// Docstring stored on the type through the Py_tp_doc slot below.
constexpr const char* kDoc =
    "Strategy used when rewriting monomials via substitutions.\n\nThe strategy controls how the "
    "substitution rules are applied when\nsimplifying or normalizing monomials.";

// Used for both repr and str. Any value other than None prints as "RewritingStrategy.Greedy".
PyObject* strategy_repr(PyObject* self) {
    return PyUnicode_FromString(value_of<RewritingStrategy>(self) == RewritingStrategy::None
                                    ? "RewritingStrategy.None"
                                    : "RewritingStrategy.Greedy");
}

/// Pickled by reference to the class attribute, so copies and unpickled values are the two instances themselves.
PyObject* strategy_reduce(PyObject* self, PyObject*) {
    // Returning a string instead of a tuple makes pickle save the object as a global looked up by
    // that name, so these texts must match the attribute names stored in init_rewriting_strategy.
    return PyUnicode_FromString(value_of<RewritingStrategy>(self) == RewritingStrategy::None
                                    ? "RewritingStrategy.None"
                                    : "RewritingStrategy.Greedy");
}

// Sentinel-terminated table whose address is kept by the type, so it needs static storage.
PyMethodDef g_methods[] = {
    {"__reduce__", &strategy_reduce, METH_NOARGS, "__reduce__($self, /)\n--\n\nReturn state information for pickling."},
    {nullptr, nullptr, 0, nullptr}};

// Backs int(): gives the underlying enumerator value of the wrapped strategy.
PyObject* strategy_int(PyObject* self) { return PyLong_FromLong(static_cast<long>(value_of<RewritingStrategy>(self))); }

} // namespace

// Builds the type once, through type_once, but adds it to the given module on every call.
void init_rewriting_strategy(PyObject* module) {
    type_once<RewritingStrategy>([&] {
        PyTypeObject* type = create_type<RewritingStrategy>(module, "velmora.polynomials.RewritingStrategy",
                                                            {{Py_tp_doc, const_cast<char*>(kDoc)},
                                                             {Py_tp_methods, g_methods},
                                                             {Py_tp_repr, reinterpret_cast<void*>(&strategy_repr)},
                                                             {Py_tp_str, reinterpret_cast<void*>(&strategy_repr)},
                                                             {Py_nb_int, reinterpret_cast<void*>(&strategy_int)}});
        // The class is immutable once created; its two instances go into its dictionary before first use.
        for (auto [name, value] : {std::pair{"None", RewritingStrategy::None}, {"Greedy", RewritingStrategy::Greedy}}) {
            // Each attribute holds its own wrapped instance, made once, so later reads return the
            // same object.
            Ref instance = Ref::checked(wrap(value));
            // Writes straight into tp_dict because the type accepts no attribute setting from
            // Python. A failure becomes a thrown PythonError.
            if (PyDict_SetItemString(type->tp_dict, name, instance.get()) < 0) throw PythonError{};
        }
        // Needed after editing tp_dict directly, so CPython's type attribute cache drops stale
        // lookups.
        PyType_Modified(type);
    });
    // Publishes the type object stored in PyClass<RewritingStrategy>::type by create_type.
    add_to_module(module, "RewritingStrategy", reinterpret_cast<PyObject*>(PyClass<RewritingStrategy>::type));
}

} // namespace velmora::python
