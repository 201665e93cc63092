// Immutable, non-subclassable heap types that hold one native value inline.
#pragma once

#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/guard.hpp"
#include "binding/py_ref.hpp"

namespace velmora::python {

template <class V>
struct Box {
    PyObject_HEAD V value;
};

/// The Python type of each native value type, set once when its module is created.
template <class V>
struct PyClass {
    static inline PyTypeObject* type = nullptr;
};

/// A new Python object holding `value`.
template <class V>
PyObject* wrap(V&& value) {
    using T = std::remove_cvref_t<V>;
    // Every value handed to Python passes its invariant check in debug builds.
    if constexpr (requires { value.is_canonical(); }) VELMORA_DEBUG_CHECK(value.is_canonical());
    PyTypeObject* type = PyClass<T>::type;
    // No GC and no zero-filling needed: the value is constructed in place right below.
    void* memory = PyObject_Malloc(sizeof(Box<T>));
    if (memory == nullptr) {
        PyErr_NoMemory();
        throw PythonError{};
    }
    PyObject* obj = PyObject_Init(static_cast<PyObject*>(memory), type);
    new (&reinterpret_cast<Box<T>*>(obj)->value) T(std::forward<V>(value));
    return obj;
}

/// The native value of `obj` when it is exactly of V's class, else nullptr (the classes cannot be subclassed).
template <class V>
V* unwrap(PyObject* obj) noexcept {
    return Py_TYPE(obj) == PyClass<V>::type ? &reinterpret_cast<Box<V>*>(obj)->value : nullptr;
}

template <class V>
V& value_of(PyObject* obj) noexcept {
    return reinterpret_cast<Box<V>*>(obj)->value;
}

template <class V>
void dealloc(PyObject* obj) noexcept {
    reinterpret_cast<Box<V>*>(obj)->value.~V();
    PyTypeObject* type = Py_TYPE(obj);
    PyObject_Free(obj);
    Py_DECREF(type);
}

/// `self` as V, or a TypeError for an unbound call on a foreign object.
template <class V>
V& self_value(PyObject* self) {
    if (auto* v = unwrap<V>(self)) return *v;
    raise(PyExc_TypeError, "descriptor requires an instance of its own class");
}

/// Builds the type from `slots` (a {0, nullptr} terminator is appended) and records it for V; `extra_flags`
/// adds to the fixed ones (Py_TPFLAGS_MAPPING, for instance).
template <class V>
PyTypeObject* create_type(PyObject* module, const char* qualified_name, std::vector<PyType_Slot> slots,
                          unsigned long extra_flags = 0) {
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<V>)});
    slots.push_back({0, nullptr});
    const auto flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION | extra_flags;
    PyType_Spec spec{qualified_name, static_cast<int>(sizeof(Box<V>)), 0, static_cast<unsigned int>(flags),
                     slots.data()};
    PyObject* type = PyType_FromModuleAndSpec(module, &spec, nullptr);
    if (type == nullptr) throw PythonError{};
    PyClass<V>::type = reinterpret_cast<PyTypeObject*>(type);
    return PyClass<V>::type;
}

/// Returns the type created before, or creates it: classes are made once per process.
template <class V, class Make>
PyTypeObject* type_once(Make&& make) {
    if (PyClass<V>::type == nullptr) make();
    return PyClass<V>::type;
}

} // namespace velmora::python
