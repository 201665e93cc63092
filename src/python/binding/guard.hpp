// The single translation point from native failures to Python exceptions.
#pragma once

#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "binding/py_ref.hpp"
#include "common/capacity.hpp"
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

/// True when the pending exception is one that must reach the caller at once and unchanged, whatever the
/// code that sees it meant to do with other errors: KeyboardInterrupt, SystemExit or MemoryError.
inline bool is_fatal_pending() noexcept {
    return PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) || PyErr_ExceptionMatches(PyExc_SystemExit) ||
           PyErr_ExceptionMatches(PyExc_MemoryError);
}

/// For code about to discard or replace the pending exception: throws PythonError, leaving it set, when it is
/// fatal (see is_fatal_pending).
inline void rethrow_if_fatal() {
    if (is_fatal_pending()) throw PythonError{};
}

/// Clears the pending exception, which a conversion or lookup turns into its own outcome; a fatal one is
/// rethrown instead.
inline void discard_error() {
    rethrow_if_fatal();
    PyErr_Clear();
}

namespace detail {
/// A fatal exception raised where it could not propagate (a log handler inside native code); held until the
/// running entry point returns, or a long loop asks whether to stop. Guarded by the interpreter lock.
inline PyObject* g_deferred_fatal = nullptr;
} // namespace detail

/// Holds the pending fatal exception for the caller of the current entry point (the first one wins).
inline void defer_fatal_exception() noexcept {
    PyObject* value = take_exception().release();
    if (detail::g_deferred_fatal == nullptr) detail::g_deferred_fatal = value;
    else Py_XDECREF(value);
}

inline bool has_deferred_fatal() noexcept { return detail::g_deferred_fatal != nullptr; }

/// Sets the deferred fatal exception as the pending one (a pending fatal one is kept and the deferred one
/// dropped); returns false when none was deferred.
inline bool raise_deferred_fatal() noexcept {
    if (detail::g_deferred_fatal == nullptr) return false;
    Ref deferred = Ref::steal(detail::g_deferred_fatal);
    detail::g_deferred_fatal = nullptr;
    if (PyErr_Occurred() && is_fatal_pending()) return true;
    PyErr_Clear();
    restore_exception(std::move(deferred));
    return true;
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

/// Runs `body` and turns every C++ exception into a Python exception; returns `failure` then.
template <class R, class F>
R guarded(R failure, F&& body) noexcept {
    try {
        R result = body();
        if (!has_deferred_fatal()) [[likely]]
            return result;
        if constexpr (std::is_same_v<R, PyObject*>) Py_XDECREF(result);
    } catch (const PythonError&) {
    } catch (const capacity::TooLarge& e) {
        // Known before the memory is asked for: the message says what would not fit.
        PyErr_SetString(PyExc_MemoryError, e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const InternalError& e) {
        PyErr_SetString(internal_error_type(), e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(internal_error_type(), e.what());
    } catch (...) {
        PyErr_SetString(internal_error_type(), "unknown native error");
    }
    raise_deferred_fatal();
    return failure;
}

template <class F>
PyObject* guard(F&& body) noexcept {
    return guarded<PyObject*>(nullptr, std::forward<F>(body));
}

} // namespace velmora::python
