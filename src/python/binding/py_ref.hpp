// Owned Python references: business code never increments or decrements by hand.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace velmora::python {

/// Thrown when a CPython call failed and left its exception set; the guard returns NULL for it.
struct PythonError {};

class Ref {
public:
    Ref() noexcept = default;
    /// Takes ownership of a new reference (as returned by most C API calls).
    static Ref steal(PyObject* o) noexcept { return Ref(o); }
    /// Like steal, but a NULL means the call failed: throw so the guard reports the set exception.
    static Ref checked(PyObject* o) {
        if (o == nullptr) throw PythonError{};
        return Ref(o);
    }
    static Ref borrow(PyObject* o) noexcept { return Ref(Py_XNewRef(o)); }
    Ref(const Ref& other) noexcept : m_obj(Py_XNewRef(other.m_obj)) {}
    Ref(Ref&& other) noexcept : m_obj(std::exchange(other.m_obj, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(m_obj, other.m_obj);
        return *this;
    }
    ~Ref() { Py_XDECREF(m_obj); }

    PyObject* get() const noexcept { return m_obj; }
    PyObject* release() noexcept { return std::exchange(m_obj, nullptr); }
    explicit operator bool() const noexcept { return m_obj != nullptr; }

private:
    explicit Ref(PyObject* o) noexcept : m_obj(o) {}
    PyObject* m_obj = nullptr;
};

} // namespace velmora::python
