// Argument parsing and conversions shared by every binding.
#include "binding/args.hpp"

#include <cstring>

namespace velmora::python {

// Converts Python call arguments and values into native ones for the bindings. parse_arguments
// maps vectorcall positional and keyword arguments onto a fixed list of names, and the extract_
// functions each read one argument, reporting a refused conversion as a TypeError that names the
// argument. Every failure leaves a Python exception set and throws PythonError, so the binding
// unwinds with that exception. The try_ functions instead clear the error and return false, so the
// caller can try another conversion. numbers.Complex and numbers.Real are looked up once and kept,
// so complex values are told apart from real ones.
void parse_arguments(const char* function, std::initializer_list<const char*> names, std::size_t positional,
                     std::size_t required, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    const std::size_t count = names.size();
    // A slot left null marks an argument not given; both the duplicate check and the required
    // check below rely on this.
    for (std::size_t i = 0; i < count; ++i) out[i] = nullptr;
    if (static_cast<std::size_t>(nargs) > positional) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu positional arguments (%zd given)", function, positional,
                     nargs);
        throw PythonError{};
    }
    // Positional arguments fill the first slots in the order of `names`.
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
            // i == count means no name matched; for example, names a and b with the keyword c
            // leave i == 2.
            if (i == count) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'", function, key_utf8);
                throw PythonError{};
            }
            // A slot already filled by a position or by an earlier keyword is a second value for
            // the same argument.
            if (out[i] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function, key_utf8);
                throw PythonError{};
            }
            // In the vectorcall convention the keyword values follow the positional ones in args,
            // so key k's value sits at args[nargs + k].
            out[i] = args[nargs + k];
        }
    }
    std::size_t i = 0;
    for (const char* name : names) {
        // Only the first `required` names are mandatory; later ones stay null when absent.
        if (i < required && out[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", function, name, i + 1);
            throw PythonError{};
        }
        ++i;
    }
}

void raise_argument_error(const char* name) {
    rethrow_if_fatal();
    Ref v = take_exception();
    // The pending exception's text becomes the detail of the new TypeError; if that text can't be
    // produced, the error from the attempt is cleared and "invalid value" is used.
    Ref text = v ? Ref::steal(PyObject_Str(v.get())) : Ref();
    if (!text && PyErr_Occurred()) discard_error();
    const char* message = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (message == nullptr && PyErr_Occurred()) discard_error();
    PyErr_Format(PyExc_TypeError, "argument '%s': %s", name, message ? message : "invalid value");
    throw PythonError{};
}

std::uint8_t extract_u8(PyObject* obj, const char* name) {
    // PyNumber_Index accepts ints and objects with __index__ but refuses floats: 3.0 raises
    // TypeError, which is reported against the argument, while other errors propagate unchanged.
    Ref index = Ref::steal(PyNumber_Index(obj));
    if (!index) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) raise_argument_error(name);
        throw PythonError{};
    }
    int overflow = 0;
    long value = PyLong_AsLongAndOverflow(index.get(), &overflow);
    if (value == -1 && PyErr_Occurred()) throw PythonError{};
    // Accepts 0 to 255 only: 256 and -1 both raise OverflowError, and the overflow flag covers
    // values beyond the range of long.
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
    // Python's bools are singletons, so identity with Py_True decides the value.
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
    // Complex values are refused before PyFloat_AsDouble runs, so they are reported as a type
    // error instead of being converted.
    if (is_complex_number(obj)) {
        PyErr_Format(PyExc_TypeError, "must be real number, not %s", Py_TYPE(obj)->tp_name);
        raise_argument_error(name);
    }
    double value = PyFloat_AsDouble(obj);
    // -1.0 is a legal result, so only a pending error marks a failure.
    if (value == -1.0 && PyErr_Occurred()) raise_argument_error(name);
    return value;
}

namespace {
/// numbers.Complex and numbers.Real, imported on first need and kept for the life of the process.
struct NumericTower {
    PyObject* complex_abc = nullptr;
    PyObject* real_abc = nullptr;
};

const NumericTower& numeric_tower() {
    static NumericTower tower;
    if (tower.complex_abc == nullptr) {
        Ref numbers = Ref::checked(PyImport_ImportModule("numbers"));
        Ref complex_abc = Ref::checked(PyObject_GetAttrString(numbers.get(), "Complex"));
        Ref real_abc = Ref::checked(PyObject_GetAttrString(numbers.get(), "Real"));
        // The fields are set only after the module and both attributes have been fetched.
        tower.complex_abc = complex_abc.release();
        tower.real_abc = real_abc.release();
    }
    return tower;
}

/// isinstance, with an error of the check itself read as "no" like any other refused conversion.
bool is_instance(PyObject* obj, PyObject* cls) {
    const int result = PyObject_IsInstance(obj, cls);
    if (result < 0) discard_error();
    return result > 0;
}
} // namespace

bool is_complex_number(PyObject* obj) {
    // The built-in real types answer without consulting the abstract classes (the hot path of arithmetic).
    if (PyFloat_Check(obj) || PyLong_Check(obj)) return false;
    if (PyComplex_Check(obj)) return true;
    const NumericTower& tower = numeric_tower();
    // True for numbers registered as Complex but not Real; a Fraction, for example, is Real and
    // gives false.
    return is_instance(obj, tower.complex_abc) && !is_instance(obj, tower.real_abc);
}

bool try_real_scalar(PyObject* obj, double& out) {
    if (PyFloat_CheckExact(obj)) {
        out = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    // NumPy's complex scalars offer __float__ (dropping the imaginary part with a mere warning): never read them.
    if (is_complex_number(obj)) return false;
    double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) {
        discard_error();
        return false;
    }
    out = value;
    return true;
}

bool try_complex_scalar(PyObject* obj, Complex& out) {
    Py_complex value = PyComplex_AsCComplex(obj);
    // A real part of -1.0 is legal, so only a pending error marks failure; real numbers are
    // accepted too, with a zero imaginary part.
    if (value.real == -1.0 && PyErr_Occurred()) {
        discard_error();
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
    // "surrogatepass" lets encoded lone surrogates decode instead of failing.
    PyObject* s = PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass");
    if (s == nullptr) throw PythonError{};
    return s;
}

} // namespace velmora::python
