// Declarative argument parsing for METH_FASTCALL | METH_KEYWORDS functions, and value extraction.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "binding/guard.hpp"
#include "binding/py_ref.hpp"
#include "common/number_format.hpp"

namespace velmora::python {

/// Parameters: `names` in order; the first `positional` may be given by position; the first `required`
/// must be given. Fills `out` with borrowed references (nullptr for omitted ones) or throws TypeError.
void parse_arguments(const char* function, std::initializer_list<const char*> names, std::size_t positional,
                     std::size_t required, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

/// "argument '{}': {}" as TypeError, from the exception currently set.
[[noreturn]] void raise_argument_error(const char* name);

/// An integer 0..255 through the index protocol: TypeError (argument form) or OverflowError.
std::uint8_t extract_u8(PyObject* obj, const char* name);
/// A str of length 1: TypeError (argument form) or ValueError "expected a string of length 1".
char32_t extract_char(PyObject* obj, const char* name);
/// A Python or NumPy boolean; anything else is a TypeError in the argument form.
bool extract_bool(PyObject* obj, const char* name);
/// A double through the interpreter's float conversion; TypeError in the argument form.
double extract_double(PyObject* obj, const char* name);

/// True for a number that Python's numeric tower classes as complex and not real: an instance of `complex`, or
/// of a type registered as numbers.Complex but not numbers.Real (every NumPy complex type).
bool is_complex_number(PyObject* obj);
/// The real scalar conversion: an exact float directly, else float(); false (error cleared) if refused.
/// Complex numbers (is_complex_number) are refused unread. KeyboardInterrupt, SystemExit and MemoryError
/// are never cleared: they throw PythonError.
bool try_real_scalar(PyObject* obj, double& out);
/// The complex scalar conversion; false (error cleared) if refused; the same three errors throw.
bool try_complex_scalar(PyObject* obj, Complex& out);

/// A new float, respectively complex, holding a coefficient or scalar.
PyObject* scalar_to_python(double value);
PyObject* scalar_to_python(Complex value);

/// A str from UTF-8 that may hold lone surrogates (labels are arbitrary code points).
PyObject* make_str(const std::string& utf8);

} // namespace velmora::python
