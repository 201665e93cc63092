// The single translation point from native failures to Python exceptions.
#pragma once

#include <new>
#include <string>
#include <utility>

#include "binding/py_ref.hpp"
#include "common/result.hpp"

namespace velmora::python {

/// The internal-error exception type (derives from BaseException); created at import.
PyObject* internal_error_type() noexcept;
/// Creates the internal-error type once; returns false with an exception set on failure.
bool init_internal_error_type() noexcept;

/// Takes the exception currently set (clearing it) as one normalised object; empty if none.
inline Ref take_exception() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return Ref::steal(PyErr_GetRaisedException());
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return Ref();
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return Ref::steal(value);
#endif
}

/// Sets again an exception taken by take_exception.
inline void restore_exception(Ref exception) noexcept {
    if (!exception) return;
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exception.release());
#else
    PyObject* value = exception.release();
    PyObject* type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value)));
    PyErr_Restore(type, value, PyException_GetTraceback(value));
#endif
}

/// Sets `type` with `message`. Messages embed displays whose labels may be any code point, lone
/// surrogates included, so the text is decoded with surrogatepass.
inline void set_error(PyObject* type, const std::string& message) noexcept {
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "surrogatepass");
    if (text == nullptr) return;
    PyErr_SetObject(type, text);
    Py_DECREF(text);
}

/// Sets `type` with `message` and throws PythonError.
[[noreturn]] inline void raise(PyObject* type, const std::string& message) {
    set_error(type, message);
    throw PythonError{};
}

/// The value of a Result, or the Python exception `type` carrying its message.
/// An interruption (Ctrl-C) already set its own exception, which wins over `type`.
template <class T>
T unwrap_or_raise(Result<T>&& r, PyObject* type) {
    if (!r.has_value()) {
        if (PyErr_Occurred()) throw PythonError{};
        raise(type, r.error());
    }
    return std::move(r).value();
}

/// Result<void>: nothing, or the Python exception `type` carrying its message (a pending interruption wins).
inline void unwrap_or_raise(Result<void>&& r, PyObject* type) {
    if (r.has_value()) return;
    if (PyErr_Occurred()) throw PythonError{};
    raise(type, r.error());
}

/// True when the pending exception is KeyboardInterrupt, SystemExit or MemoryError: those reach the caller
/// even where a failed conversion or lookup is otherwise replaced by a message of our own.
inline bool pending_is_fatal() noexcept {
    return PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) || PyErr_ExceptionMatches(PyExc_SystemExit) ||
           PyErr_ExceptionMatches(PyExc_MemoryError);
}

/// Drops the pending error of a refused conversion, unless it is fatal: then it propagates (PythonError).
inline void discard_error() {
    if (pending_is_fatal()) throw PythonError{};
    PyErr_Clear();
}

/// Runs `body` and turns every C++ exception into a Python exception; returns `failure` then.
template <class R, class F>
R guarded(R failure, F&& body) noexcept {
    try {
        return body();
    } catch (const PythonError&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const InternalError& e) {
        PyErr_SetString(internal_error_type(), e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(internal_error_type(), e.what());
    } catch (...) {
        PyErr_SetString(internal_error_type(), "unknown native error");
    }
    return failure;
}

template <class F>
PyObject* guard(F&& body) noexcept {
    return guarded<PyObject*>(nullptr, std::forward<F>(body));
}

} // namespace velmora::python
