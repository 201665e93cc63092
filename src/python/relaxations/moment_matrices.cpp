// The four moment matrix classes: size, subscript and membership by monomial, canonical forms and the
// row/col/data exports that solvers read.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

#include "binding/flat_array.hpp"
#include "polynomials/classes.hpp"
#include "relaxations/variants.hpp"

namespace velmora::python {

namespace {

/// Row and column numbers repeat all over a matrix: each Python int is made once per export and shared.
class IndexObjects {
public:
    // size is the matrix size, so every row or column number given to get must be below it; get
    // does not check the bound.
    explicit IndexObjects(std::size_t size) : m_objects(size) {}

    // Creates each Python int lazily on first use. Each call returns a new reference, ready for a
    // list slot to take over.
    PyObject* get(std::uint32_t i) {
        Ref& o = m_objects[i];
        if (!o) o = Ref::checked(PyLong_FromUnsignedLong(i));
        return Py_NewRef(o.get());
    }

private:
    // One slot per possible index. Empty until that index is first exported.
    std::vector<Ref> m_objects;
};

/// Coefficients come in runs of one value (all 1 in a moment matrix): the last Python number is reused.
template <class S>
class ScalarObjects {
public:
    // For example, data 1, 1, 1, 2 makes two Python numbers, with the first shared three times.
    PyObject* get(S value) {
        // Compares bit patterns, not values: 0.0 and -0.0 get separate objects, while two NaNs
        // with the same bits share one.
        if (!m_last || !same_bits(value, m_value)) {
            m_last = Ref::checked(scalar_to_python(value));
            m_value = value;
        }
        return Py_NewRef(m_last.get());
    }

private:
    static bool same_bits(double a, double b) noexcept {
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
    }
    static bool same_bits(velmora::Complex a, velmora::Complex b) noexcept {
        return same_bits(a.re, b.re) && same_bits(a.im, b.im);
    }

    Ref m_last;
    // Meaningful only once m_last is set.
    S m_value{};
};

/// Builds (rows, cols, data) lists; checks for Ctrl-C every 64k positions over one whole export.
///
/// The collector is paused meanwhile: the lists and tuples made here hold only numbers and cannot form a
/// cycle, and collections triggered by their sheer number would walk every older container again and again.
template <class S>
class Exporter {
public:
    // PyGC_Disable returns the collector's previous state, saved here so the destructor can
    // restore it.
    explicit Exporter(std::size_t size) : m_indices(size), m_gc_was_enabled(PyGC_Disable()) {}
    ~Exporter() {
        // Re-enables only if this exporter was the one that paused it, so a nested exporter does
        // not restart collection early.
        if (m_gc_was_enabled) PyGC_Enable();
    }
    // A copy would restore the collector state twice.
    Exporter(const Exporter&) = delete;
    Exporter& operator=(const Exporter&) = delete;

    // Each call gives one (rows, cols, data) tuple. The index and scalar caches persist across
    // calls on the same exporter.
    PyObject* triple(const relaxations::PositionsView<S>& view) {
        const auto n = static_cast<Py_ssize_t>(view.count);
        Ref rows = Ref::checked(PyList_New(n));
        Ref cols = Ref::checked(PyList_New(n));
        Ref data = Ref::checked(PyList_New(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            // PyList_SET_ITEM takes over the new reference from get.
            PyList_SET_ITEM(rows.get(), i, m_indices.get(view.rows[i]));
            PyList_SET_ITEM(cols.get(), i, m_indices.get(view.cols[i]));
            PyList_SET_ITEM(data.get(), i, m_scalars.get(view.data[i]));
            // The counter is not reset between triples. For example, two entries of 40,000
            // positions each poll once, at position 65,536 overall.
            if (++m_since_poll == kPollInterval) {
                m_since_poll = 0;
                // Runs pending signal handlers; a KeyboardInterrupt aborts the export as a
                // PythonError.
                if (PyErr_CheckSignals() < 0) throw PythonError{};
            }
        }
        Ref out = Ref::checked(PyTuple_New(3));
        // The tuple takes over each list, so the Refs release rather than drop them.
        PyTuple_SET_ITEM(out.get(), 0, rows.release());
        PyTuple_SET_ITEM(out.get(), 1, cols.release());
        PyTuple_SET_ITEM(out.get(), 2, data.release());
        return out.release();
    }

private:
    // 65,536 positions between signal checks.
    static constexpr std::size_t kPollInterval = std::size_t{1} << 16;
    IndexObjects m_indices;
    ScalarObjects<S> m_scalars;
    std::size_t m_since_poll = 0;
    // The state returned by PyGC_Disable; nonzero means it was enabled.
    int m_gc_was_enabled;
};

constexpr const char* kArraysDoc =
    "as_row_col_data_arrays($self)\n--\n\n"
    "The entries of `as_row_col_data_format()`, same order and same numbers, as flat arrays.\n\n"
    "Returns `(keys, has_adjoint, counts, rows, cols, data)`:\n\n"
    "- `keys`: list of the entries' monomial objects, in key order;\n"
    "- `has_adjoint`: one bool per entry (format '?'), true when the entry has adjoint positions\n"
    "  (its moment is not real);\n"
    "- `counts`: two int64 per entry (format 'q'): its number of positions, then of adjoint positions;\n"
    "- `rows`, `cols` (int64, format 'q') and `data` (float64 'd', or complex128 'Zd' in complex\n"
    "  variants): one element per position, each entry's positions followed by its adjoint positions.\n\n"
    "The five arrays are read-only memoryviews that own their memory; `numpy.frombuffer` wraps them\n"
    "without a copy.";

constexpr const char* kEntryIndicesDoc =
    "entry_indices($self, monomials)\n--\n\n"
    "The index of each monomial among the entries, in key order (the order of `as_row_col_data_arrays()`),\n"
    "as a read-only int64 memoryview (format 'q').\n\n"
    "`monomials` is an iterable of monomial objects of this matrix's kind, each compared exactly with the\n"
    "keys (no adjoint is looked up); one that is not a key raises KeyError.";

template <class V>
struct MomentMatrixClass {
    using Matrix = typename V::Matrix;
    using Mon = typename V::Mon;
    using F = typename V::Family;

    // Number returned by the matrix's size().
    static PyObject* size(PyObject* self, void*) { return PyLong_FromSize_t(value_of<Matrix>(self).size()); }

    static PyObject* subscript(PyObject* self, PyObject* key) {
        return guard([&]() -> PyObject* {
            const Matrix& matrix = value_of<Matrix>(self);
            // read_monomial coerces the key, so a key does not have to be a monomial object
            // already.
            auto m = read_monomial<F>(key);
            // A key that cannot be read as a monomial is a TypeError; a well-formed but absent one
            // is a KeyError.
            if (!m) raise(PyExc_TypeError, Names<F>::mon_coercion);
            auto positions = matrix.positions_of(*m);
            if (!positions) raise(PyExc_KeyError, text::fill(relaxations::messages::kSubscriptNotFound, m->display()));
            // Each subscript uses its own exporter, so no Python ints are shared between calls and
            // the collector is paused only for this call.
            return Exporter<typename V::Scalar>(matrix.size()).triple(*positions);
        });
    }

    static int contains(PyObject* self, PyObject* item) {
        // On any exception, guarded yields -1, the error result of the sq_contains slot.
        return guarded<int>(-1, [&] {
            auto m = read_monomial<F>(item);
            // Unlike subscript, a key that is not a monomial gives False rather than an error.
            return m && value_of<Matrix>(self).positions_of(*m) ? 1 : 0;
        });
    }

    static PyObject* get_canonical(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guard([&]() -> PyObject* {
            const Matrix& matrix = self_value<Matrix>(self);
            PyObject* a[1];
            parse_arguments("get_canonical", {"monomial"}, 1, 1, args, nargs, kwnames, a);
            // Requires this variant's exact monomial class; no coercion as in subscript.
            const Mon* m = unwrap<Mon>(a[0]);
            if (m == nullptr) raise_argument_type("monomial", a[0], short_name(Names<F>::mon));
            // Subscripts and this method look up the plain adjoint: no rules apply.
            static const polynomials::Rewriter<Mon> no_rules{{}};
            auto canonical = unwrap_or_raise(matrix.get_canonical(*m, polynomials::RewritingStrategy::None, no_rules),
                                             PyExc_ValueError);
            Ref monomial = Ref::checked(wrap(std::move(canonical.monomial)));
            // Returns (monomial, through_adjoint, is_real). PyTuple_Pack takes its own references,
            // and the local Ref drops the monomial's original one.
            return Ref::checked(PyTuple_Pack(3, monomial.get(), canonical.through_adjoint ? Py_True : Py_False,
                                             canonical.is_real ? Py_True : Py_False))
                .release();
        });
    }

    static PyObject* as_row_col_data_format(PyObject* self, PyObject*) {
        return guard([&] {
            const Matrix& matrix = self_value<Matrix>(self);
            // One exporter for the whole dict, so index objects are shared across entries and the
            // collector stays paused throughout.
            Exporter<typename V::Scalar> exporter(matrix.size());
            Ref dict = Ref::checked(PyDict_New());
            for (const auto& entry : matrix.entries()) {
                Ref key = Ref::checked(wrap(matrix.key(entry)));
                Ref positions = Ref::checked(exporter.triple(matrix.positions(entry)));
                auto adjoint = matrix.adjoint_positions(entry);
                // Entries without adjoint positions map to (positions, None).
                Ref adjoint_positions = adjoint ? Ref::checked(exporter.triple(*adjoint)) : Ref::borrow(Py_None);
                Ref value = Ref::checked(PyTuple_Pack(2, positions.get(), adjoint_positions.get()));
                // A failed insert is turned into a thrown PythonError.
                if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) throw PythonError{};
            }
            return dict.release();
        });
    }

    static PyObject* as_row_col_data_arrays(PyObject* self, PyObject*) {
        return guard([&] {
            const Matrix& matrix = self_value<Matrix>(self);
            // The flat arrays are computed before any key is wrapped.
            auto flat = matrix.flat_positions();
            // Sized from entry_count, which must equal the number of entries() yields, or slots
            // stay unset or overflow.
            Ref keys = Ref::checked(PyList_New(static_cast<Py_ssize_t>(matrix.entry_count())));
            Py_ssize_t i = 0;
            for (const auto& entry : matrix.entries()) {
                PyList_SET_ITEM(keys.get(), i, wrap(matrix.key(entry)));
                // Checks for Ctrl-C after every 65,536 keys.
                if ((++i & 0xffff) == 0 && PyErr_CheckSignals() < 0) throw PythonError{};
            }
            Ref out = Ref::checked(PyTuple_New(6));
            PyTuple_SET_ITEM(out.get(), 0, keys.release());
            // Order matches the docstring: has_adjoint, counts, rows, cols, data.
            FlatArray::Values arrays[] = {std::move(flat.has_adjoint), std::move(flat.counts), std::move(flat.rows),
                                          std::move(flat.cols), std::move(flat.data)};
            for (Py_ssize_t k = 0; k < 5; ++k)
                PyTuple_SET_ITEM(out.get(), k + 1, FlatArray::memoryview(std::move(arrays[k])));
            return out.release();
        });
    }

    static PyObject* entry_indices(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guard([&]() -> PyObject* {
            const Matrix& matrix = self_value<Matrix>(self);
            PyObject* a[1];
            parse_arguments("entry_indices", {"monomials"}, 1, 1, args, nargs, kwnames, a);
            Ref iterator = Ref::checked(PyObject_GetIter(a[0]));
            // The hint only sizes the reservation; -1 signals an error already set.
            const Py_ssize_t hint = PyObject_LengthHint(a[0], 0);
            if (hint < 0) throw PythonError{};
            std::vector<std::int64_t> indices;
            // A length hint is only a hint: a wrong one must not reserve without bound.
            indices.reserve(std::min<std::size_t>(static_cast<std::size_t>(hint), std::size_t{1} << 20));
            // An entry's index is its pointer distance from the first entry, so find must return
            // pointers into the same contiguous storage that entries() exposes.
            const auto* first = matrix.entries().data();
            // PyIter_Next gives null at the end and on error; the check after the loop tells the
            // two apart.
            while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
                const Mon* m = unwrap<Mon>(item.get());
                if (m == nullptr) raise_argument_type("monomials", item.get(), short_name(Names<F>::mon));
                const auto* entry = matrix.find(*m);
                if (entry == nullptr)
                    raise(PyExc_KeyError, text::fill(relaxations::messages::kSubscriptNotFound, m->display()));
                indices.push_back(entry - first);
                // Checks for Ctrl-C after every 65,536 indices.
                if ((indices.size() & 0xffff) == 0 && PyErr_CheckSignals() < 0) throw PythonError{};
            }
            // A null from PyIter_Next with an error set was a failure of the iterator, not its
            // end.
            if (PyErr_Occurred()) throw PythonError{};
            return FlatArray::memoryview(std::move(indices));
        });
    }

    static void create(PyObject* module) {
        // Static, because the type keeps pointers into these tables.
        static PyMethodDef methods[] = {
            {"get_canonical", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&get_canonical)),
             METH_FASTCALL | METH_KEYWORDS, "get_canonical($self, monomial)\n--\n\n"},
            {"as_row_col_data_format", reinterpret_cast<PyCFunction>(&as_row_col_data_format), METH_NOARGS,
             "as_row_col_data_format($self)\n--\n\n"},
            {"as_row_col_data_arrays", reinterpret_cast<PyCFunction>(&as_row_col_data_arrays), METH_NOARGS, kArraysDoc},
            {"entry_indices", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&entry_indices)),
             METH_FASTCALL | METH_KEYWORDS, kEntryIndicesDoc},
            {nullptr, nullptr, 0, nullptr}};
        static PyGetSetDef getset[] = {{"size", &size, nullptr, nullptr, nullptr},
                                       {nullptr, nullptr, nullptr, nullptr, nullptr}};
        type_once<Matrix>([&] {
            create_type<Matrix>(module, VariantNames<V>::matrix,
                                {{Py_tp_methods, methods},
                                 {Py_tp_getset, getset},
                                 {Py_mp_subscript, reinterpret_cast<void*>(&subscript)},
                                 {Py_sq_contains, reinterpret_cast<void*>(&contains)}},
                                Py_TPFLAGS_MAPPING);
        });
        // Added to the module on every call, though the type itself is built only once.
        add_type(module, PyClass<Matrix>::type);
    }
};

} // namespace

void init_moment_matrix_classes(PyObject* module) {
    // The flat array type is registered first, because as_row_col_data_arrays and entry_indices
    // return its memoryviews.
    FlatArray::create(module, "velmora.relaxations._FlatArray");
    // One class per variant: real and complex, commutative and non-commutative.
    MomentMatrixClass<RealCommutative>::create(module);
    MomentMatrixClass<ComplexCommutative>::create(module);
    MomentMatrixClass<RealNonCommutative>::create(module);
    MomentMatrixClass<ComplexNonCommutative>::create(module);
}

} // namespace velmora::python
