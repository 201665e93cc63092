// Flat numeric arrays handed to Python through the buffer protocol, so NumPy views them without a copy.
#pragma once

#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

#include "binding/guard.hpp"
#include "binding/py_ref.hpp"
#include "binding/type_builder.hpp"
#include "common/number_format.hpp"

namespace velmora::python {

/// One flat array of numbers, handed to Python as a read-only memoryview with the element's buffer format, so
/// that NumPy wraps it without a copy (and the extension needs no NumPy). The memoryview keeps it alive.
class FlatArray {
public:
    using Values = std::variant<std::vector<std::int64_t>, std::vector<double>, std::vector<velmora::Complex>,
                                std::vector<std::uint8_t>>;
    static_assert(sizeof(velmora::Complex) == 2 * sizeof(double) && std::is_standard_layout_v<velmora::Complex>);

    explicit FlatArray(Values values) : m_values(std::move(values)) {
        std::visit(
            [&](const auto& v) {
                m_shape = static_cast<Py_ssize_t>(v.size());
                m_stride = static_cast<Py_ssize_t>(sizeof(v[0]));
            },
            m_values);
    }

    static int get_buffer(PyObject* self, Py_buffer* view, int flags) {
        if (flags & PyBUF_WRITABLE) {
            PyErr_SetString(PyExc_BufferError, "the exported arrays are read-only");
            view->obj = nullptr;
            return -1;
        }
        FlatArray& a = value_of<FlatArray>(self);
        std::visit(
            [&](auto& v) {
                using T = typename std::remove_reference_t<decltype(v)>::value_type;
                // An empty vector may have no storage; a buffer must point somewhere.
                static T empty{};
                view->buf = v.empty() ? &empty : v.data();
                view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>(format<T>()) : nullptr;
            },
            a.m_values);
        view->obj = Py_NewRef(self);
        view->itemsize = a.m_stride;
        view->len = a.m_shape * view->itemsize;
        view->readonly = 1;
        view->ndim = 1;
        view->shape = (flags & PyBUF_ND) ? &a.m_shape : nullptr;
        view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? &a.m_stride : nullptr;
        view->suboffsets = nullptr;
        view->internal = nullptr;
        return 0;
    }

    /// A new memoryview of `values`.
    static PyObject* memoryview(Values values) {
        Ref array = Ref::checked(wrap(FlatArray(std::move(values))));
        return Ref::checked(PyMemoryView_FromObject(array.get())).release();
    }

    /// Creates the buffer type once per process, under `qualified_name`.
    static void create(PyObject* module, const char* qualified_name) {
        type_once<FlatArray>([&] {
            create_type<FlatArray>(module, qualified_name, {{Py_bf_getbuffer, reinterpret_cast<void*>(&get_buffer)}});
        });
    }

private:
    template <class T>
    static constexpr const char* format() {
        if constexpr (std::is_same_v<T, std::int64_t>) return "q";
        else if constexpr (std::is_same_v<T, double>) return "d";
        else if constexpr (std::is_same_v<T, velmora::Complex>) return "Zd";
        else return "?";
    }

    Values m_values;
    Py_ssize_t m_shape = 0;
    Py_ssize_t m_stride = 0;
};

} // namespace velmora::python
