// Argument parsing and conversions shared by every binding.
#include "binding/args.hpp"

#include <cstring>

namespace velmora::python {

void parse_arguments(const char* function, std::initializer_list<const char*> names, std::size_t positional,
                     std::size_t required, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    const std::size_t count = names.size();
    for (std::size_t i = 0; i < count; ++i) out[i] = nullptr;
    if (static_cast<std::size_t>(nargs) > positional) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu positional arguments (%zd given)", function, positional,
                     nargs);
        throw PythonError{};
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    if (kwnames != nullptr) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            const char* key_utf8 = PyUnicode_AsUTF8(key);
            if (key_utf8 == nullptr) throw PythonError{};
            std::size_t i = 0;
            for (const char* name : names) {
                if (std::strcmp(name, key_utf8) == 0) break;
                ++i;
            }
            if (i == count) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", function, key_utf8);
                throw PythonError{};
            }
            if (out[i] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, key_utf8);
                throw PythonError{};
            }
            out[i] = args[nargs + k];
        }
    }
    std::size_t i = 0;
    for (const char* name : names) {
        if (i < required && out[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", function, name, i + 1);
            throw PythonError{};
        }
        ++i;
    }
}

void raise_argument_error(const char* name) {
    Ref v = take_exception();
    Ref text = v ? Ref::steal(PyObject_Str(v.get())) : Ref();
    if (!text) PyErr_Clear();
    const char* message = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (message == nullptr) PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "argument '%s': %s", name, message ? message : "invalid value");
    throw PythonError{};
}

std::uint8_t extract_u8(PyObject* obj, const char* name) {
    Ref index = Ref::steal(PyNumber_Index(obj));
    if (!index) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) raise_argument_error(name);
        throw PythonError{};
    }
    int overflow = 0;
    long value = PyLong_AsLongAndOverflow(index.get(), &overflow);
    if (value == -1 && PyErr_Occurred()) throw PythonError{};
    if (overflow != 0 || value < 0 || value > 255)
        raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    return static_cast<std::uint8_t>(value);
}

char32_t extract_char(PyObject* obj, const char* name) {
    if (!PyUnicode_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be converted to 'PyString'", name,
                     Py_TYPE(obj)->tp_name);
        throw PythonError{};
    }
    if (PyUnicode_GetLength(obj) != 1) raise(PyExc_ValueError, "expected a string of length 1");
    return static_cast<char32_t>(PyUnicode_ReadChar(obj, 0));
}

namespace {
/// NumPy's boolean scalar, recognised by its type name so that NumPy is never imported.
bool is_numpy_bool(PyObject* obj) {
    const char* name = Py_TYPE(obj)->tp_name;
    return std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0;
}
} // namespace

bool extract_bool(PyObject* obj, const char* name) {
    if (PyBool_Check(obj)) return obj == Py_True;
    if (is_numpy_bool(obj)) {
        int truth = PyObject_IsTrue(obj);
        if (truth < 0) throw PythonError{};
        return truth != 0;
    }
    PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be converted to 'PyBool'", name,
                 Py_TYPE(obj)->tp_name);
    throw PythonError{};
}

double extract_double(PyObject* obj, const char* name) {
    if (PyFloat_CheckExact(obj)) return PyFloat_AS_DOUBLE(obj);
    double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) raise_argument_error(name);
    return value;
}

bool try_real_scalar(PyObject* obj, double& out) noexcept {
    if (PyFloat_CheckExact(obj)) {
        out = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    out = value;
    return true;
}

bool try_complex_scalar(PyObject* obj, Complex& out) noexcept {
    Py_complex value = PyComplex_AsCComplex(obj);
    if (value.real == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    out = Complex{value.real, value.imag};
    return true;
}

PyObject* scalar_to_python(double value) {
    PyObject* out = PyFloat_FromDouble(value);
    if (out == nullptr) throw PythonError{};
    return out;
}

PyObject* scalar_to_python(Complex value) {
    PyObject* out = PyComplex_FromDoubles(value.re, value.im);
    if (out == nullptr) throw PythonError{};
    return out;
}

PyObject* make_str(const std::string& utf8) {
    PyObject* s = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass");
    if (s == nullptr) throw PythonError{};
    return s;
}

} // namespace velmora::python
