// The module velmora._engine: the general block builder, fed with plain words and coefficients by the Python
// package and handing its blocks back as flat arrays.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binding/args.hpp"
#include "binding/flat_array.hpp"
#include "binding/guard.hpp"
#include "binding/py_ref.hpp"
#include "binding/type_builder.hpp"
#include "common/interrupt.hpp"
#include "relaxations/builder/algebra.hpp"
#include "relaxations/builder/blocks.hpp"
#include "relaxations/builder/moment_table.hpp"
#include "relaxations/builder/orbits.hpp"

namespace velmora::python {

namespace {

namespace b = velmora::relaxations::builder;

PyObject* g_internal_error = nullptr;

/// The algebra and its moment table; the table refers to the algebra, so both live behind one pointer.
struct Engine {
    b::Algebra algebra;
    b::MomentTable table;
    Engine(b::Algebra a, bool real) : algebra(std::move(a)), table(algebra, real) {}
};

struct Builder {
    std::unique_ptr<Engine> engine;
};

// ---- conversions ---------------------------------------------------------------------------------------------

b::Word to_word(PyObject* obj, std::size_t letters) {
    Ref seq = Ref::checked(PySequence_Fast(obj, "a word must be a sequence of letter numbers"));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    if (static_cast<std::size_t>(n) > b::kMaxWordLength) raise(PyExc_ValueError, "a word has more than 255 letters");
    b::Word w(static_cast<std::size_t>(n), b::Letter{});
    PyObject** items = PySequence_Fast_ITEMS(seq.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        const long v = PyLong_AsLong(items[i]);
        if (v == -1 && PyErr_Occurred()) throw PythonError{};
        if (v < 0 || static_cast<std::size_t>(v) >= letters) raise(PyExc_ValueError, "a letter number is out of range");
        w[static_cast<std::size_t>(i)] = static_cast<b::Letter>(v);
    }
    return w;
}

PyObject* from_word(std::u16string_view w) {
    Ref out = Ref::checked(PyTuple_New(static_cast<Py_ssize_t>(w.size())));
    for (std::size_t i = 0; i < w.size(); ++i) {
        PyTuple_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), Ref::checked(PyLong_FromLong(w[i])).release());
    }
    return out.release();
}

b::Scalar to_scalar(PyObject* obj) {
    const Py_complex c = PyComplex_AsCComplex(obj);
    if (c.real == -1.0 && PyErr_Occurred()) throw PythonError{};
    return {c.real, c.imag};
}

/// A polynomial as a list of (coefficient, word) pairs.
b::Poly to_poly(PyObject* obj, std::size_t letters) {
    Ref seq = Ref::checked(PySequence_Fast(obj, "a polynomial must be a sequence of (coefficient, word) pairs"));
    b::Poly p;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    p.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* pair = PySequence_Fast_GET_ITEM(seq.get(), i);
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
            raise(PyExc_TypeError, "a polynomial term must be a (coefficient, word) tuple");
        }
        p.push_back(b::Term{to_scalar(PyTuple_GET_ITEM(pair, 0)), to_word(PyTuple_GET_ITEM(pair, 1), letters)});
    }
    return p;
}

PyObject* from_poly(const b::Poly& p) {
    Ref out = Ref::checked(PyList_New(static_cast<Py_ssize_t>(p.size())));
    for (std::size_t i = 0; i < p.size(); ++i) {
        Ref coef = Ref::checked(PyComplex_FromDoubles(p[i].coef.real(), p[i].coef.imag()));
        Ref word = Ref::checked(from_word(p[i].word));
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i),
                        Ref::checked(PyTuple_Pack(2, coef.get(), word.get())).release());
    }
    return out.release();
}

template <class T>
std::vector<T> to_vector(PyObject* obj, const char* what) {
    Ref seq = Ref::checked(PySequence_Fast(obj, what));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    std::vector<T> out(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const long v = PyLong_AsLong(PySequence_Fast_GET_ITEM(seq.get(), i));
        if (v == -1 && PyErr_Occurred()) throw PythonError{};
        if (v < 0 || v > static_cast<long>(std::numeric_limits<T>::max())) raise(PyExc_ValueError, what);
        out[static_cast<std::size_t>(i)] = static_cast<T>(v);
    }
    return out;
}

std::vector<Complex> to_flat(const std::vector<b::Scalar>& values) {
    std::vector<Complex> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = Complex{values[i].real(), values[i].imag()};
    return out;
}

b::Algebra& algebra_of(PyObject* self) { return self_value<Builder>(self).engine->algebra; }

/// Builder failures are ValueErrors; an interruption keeps its own exception.
template <class T>
T checked(Result<T>&& r) {
    return unwrap_or_raise(std::move(r), PyExc_ValueError);
}
inline void checked(Result<void>&& r) { unwrap_or_raise(std::move(r), PyExc_ValueError); }

// ---- methods -------------------------------------------------------------------------------------------------

PyObject* add_rule(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
        PyObject* a[2];
        parse_arguments("add_rule", {"pattern", "replacement"}, 2, 2, args, nargs, kwnames, a);
        b::Algebra& algebra = algebra_of(self);
        const std::size_t n = algebra.letter_count();
        checked(algebra.add_rule(to_word(a[0], n), to_poly(a[1], n)));
        Py_RETURN_NONE;
    });
}

PyObject* complete_adjoints(PyObject* self, PyObject*) {
    return guard([&]() -> PyObject* {
        auto added = checked(algebra_of(self).complete_adjoints());
        Ref out = Ref::checked(PyList_New(static_cast<Py_ssize_t>(added.size())));
        for (std::size_t i = 0; i < added.size(); ++i) {
            Ref pattern = Ref::checked(from_word(added[i].pattern));
            Ref replacement = Ref::checked(from_poly(added[i].replacement));
            PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i),
                            Ref::checked(PyTuple_Pack(2, pattern.get(), replacement.get())).release());
        }
        return out.release();
    });
}

PyObject* normal_form(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
        PyObject* a[1];
        parse_arguments("normal_form", {"polynomial"}, 1, 1, args, nargs, kwnames, a);
        b::Algebra& algebra = algebra_of(self);
        return from_poly(checked(algebra.normal_form(to_poly(a[0], algebra.letter_count()))));
    });
}

PyObject* hermitian_defect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
        PyObject* a[1];
        parse_arguments("hermitian_defect", {"polynomial"}, 1, 1, args, nargs, kwnames, a);
        b::Algebra& algebra = algebra_of(self);
        const b::Poly p = to_poly(a[0], algebra.letter_count());
        b::Poly difference = checked(algebra.normal_form(p));
        for (b::Term& t : checked(algebra.normal_form(algebra.adjoint(p)))) {
            difference.push_back(b::Term{-t.coef, std::move(t.word)});
        }
        b::canonicalise(difference);
        return from_poly(difference);
    });
}

PyObject* generating_words(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
        PyObject* a[3];
        parse_arguments("generating_words", {"party", "level", "max_words"}, 3, 3, args, nargs, kwnames, a);
        const std::uint8_t party = extract_u8(a[0], "party");
        const std::uint8_t level = extract_u8(a[1], "level");
        const Py_ssize_t max_words = PyNumber_AsSsize_t(a[2], PyExc_OverflowError);
        if (max_words == -1 && PyErr_Occurred()) throw PythonError{};
        auto words = checked(b::generating_words(algebra_of(self), party, level,
                                                 static_cast<std::size_t>(std::max<Py_ssize_t>(0, max_words))));
        Ref out = Ref::checked(PyList_New(static_cast<Py_ssize_t>(words.size())));
        for (std::size_t i = 0; i < words.size(); ++i) {
            PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), from_word(words[i]));
        }
        return out.release();
    });
}

PyObject* build_block(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
        PyObject* a[3];
        parse_arguments("build_block", {"party", "words", "localising"}, 3, 2, args, nargs, kwnames, a);
        Engine& engine = *self_value<Builder>(self).engine;
        const std::size_t n = engine.algebra.letter_count();
        const std::uint8_t party = extract_u8(a[0], "party");
        Ref seq = Ref::checked(PySequence_Fast(a[1], "words must be a sequence of words"));
        std::vector<b::Word> words;
        words.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(seq.get())));
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
            words.push_back(to_word(PySequence_Fast_GET_ITEM(seq.get(), i), n));
        }
        std::optional<b::Poly> localising;
        if (a[2] != nullptr && a[2] != Py_None) localising = to_poly(a[2], n);
        auto block = checked(b::build_block(engine.algebra, engine.table, party, words, localising));
        Ref out = Ref::checked(PyTuple_New(6));
        PyTuple_SET_ITEM(out.get(), 0, Ref::checked(PyLong_FromUnsignedLong(block.size)).release());
        PyTuple_SET_ITEM(out.get(), 1, FlatArray::memoryview(std::move(block.rows)));
        PyTuple_SET_ITEM(out.get(), 2, FlatArray::memoryview(std::move(block.cols)));
        PyTuple_SET_ITEM(out.get(), 3, FlatArray::memoryview(std::move(block.moments)));
        PyTuple_SET_ITEM(out.get(), 4, FlatArray::memoryview(to_flat(block.coefs)));
        PyTuple_SET_ITEM(out.get(), 5, FlatArray::memoryview(std::move(block.conj)));
        return out.release();
    });
}

PyObject* moment_form(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
        PyObject* a[1];
        parse_arguments("moment_form", {"terms"}, 1, 1, args, nargs, kwnames, a);
        Engine& engine = *self_value<Builder>(self).engine;
        const std::size_t n = engine.algebra.letter_count();
        Ref seq = Ref::checked(PySequence_Fast(a[0], "terms must be a sequence of (coefficient, party, word)"));
        std::vector<b::PartyTerm> terms;
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
            PyObject* t = PySequence_Fast_GET_ITEM(seq.get(), i);
            if (!PyTuple_Check(t) || PyTuple_GET_SIZE(t) != 3) {
                raise(PyExc_TypeError, "a term must be a (coefficient, party, word) tuple");
            }
            terms.push_back(b::PartyTerm{to_scalar(PyTuple_GET_ITEM(t, 0)), extract_u8(PyTuple_GET_ITEM(t, 1), "party"),
                                         to_word(PyTuple_GET_ITEM(t, 2), n)});
        }
        auto form = unwrap_or_raise(b::moment_form(engine.algebra, engine.table, terms), PyExc_KeyError);
        Ref out = Ref::checked(PyTuple_New(3));
        PyTuple_SET_ITEM(out.get(), 0, FlatArray::memoryview(std::move(form.moments)));
        PyTuple_SET_ITEM(out.get(), 1, FlatArray::memoryview(to_flat(form.coefs)));
        PyTuple_SET_ITEM(out.get(), 2, FlatArray::memoryview(std::move(form.conj)));
        return out.release();
    });
}

PyObject* moment_images(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
        PyObject* a[1];
        parse_arguments("moment_images", {"images"}, 1, 1, args, nargs, kwnames, a);
        Engine& engine = *self_value<Builder>(self).engine;
        const std::size_t n = engine.algebra.letter_count();
        Ref seq = Ref::checked(PySequence_Fast(a[0], "images must be a sequence with one list of terms per letter"));
        if (static_cast<std::size_t>(PySequence_Fast_GET_SIZE(seq.get())) != n) {
            raise(PyExc_ValueError, "images must have one list of terms per letter");
        }
        b::LetterImages images;
        images.offsets.push_back(0);
        for (std::size_t l = 0; l < n; ++l) {
            Ref terms = Ref::checked(PySequence_Fast(PySequence_Fast_GET_ITEM(seq.get(), static_cast<Py_ssize_t>(l)),
                                                     "a letter's image must be a sequence of (coefficient, letter)"));
            for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(terms.get()); ++k) {
                PyObject* term = PySequence_Fast_GET_ITEM(terms.get(), k);
                if (!PyTuple_Check(term) || PyTuple_GET_SIZE(term) != 2) {
                    raise(PyExc_TypeError, "a term of a letter's image must be a (coefficient, letter) tuple");
                }
                const long letter = PyLong_AsLong(PyTuple_GET_ITEM(term, 1));
                if (letter == -1 && PyErr_Occurred()) throw PythonError{};
                if (letter < -1 || letter >= static_cast<long>(n))
                    raise(PyExc_ValueError, "a letter number is out of range");
                images.coefs.push_back(to_scalar(PyTuple_GET_ITEM(term, 0)));
                images.letters.push_back(static_cast<std::int32_t>(letter));
            }
            images.offsets.push_back(images.letters.size());
        }
        auto found = checked(b::moment_images(engine.algebra, engine.table, images));
        Ref out = Ref::checked(PyTuple_New(5));
        PyTuple_SET_ITEM(out.get(), 0, FlatArray::memoryview(std::move(found.offsets)));
        PyTuple_SET_ITEM(out.get(), 1, FlatArray::memoryview(std::move(found.moments)));
        PyTuple_SET_ITEM(out.get(), 2, FlatArray::memoryview(to_flat(found.coefs)));
        PyTuple_SET_ITEM(out.get(), 3, FlatArray::memoryview(std::move(found.conj)));
        PyTuple_SET_ITEM(out.get(), 4, FlatArray::memoryview(std::move(found.elsewhere)));
        return out.release();
    });
}

/// A one-dimensional contiguous buffer of T (a NumPy array), held while this lives; `format` lists the buffer
/// format letters T may come as.
template <class T>
class BufferOf {
public:
    BufferOf(PyObject* obj, const char* what, std::string_view formats) {
        if (PyObject_GetBuffer(obj, &m_view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) throw PythonError{};
        m_held = true;
        std::string_view format = m_view.format ? m_view.format : "B";
        if (!format.empty() && (format[0] == '<' || format[0] == '=' || format[0] == '@')) format.remove_prefix(1);
        if (m_view.ndim != 1 || m_view.itemsize != static_cast<Py_ssize_t>(sizeof(T)) ||
            formats.find(format) == std::string_view::npos) {
            raise(PyExc_TypeError, std::string(what) + " must be a one-dimensional array of the expected type");
        }
    }
    BufferOf(const BufferOf&) = delete;
    BufferOf& operator=(const BufferOf&) = delete;
    ~BufferOf() {
        if (m_held) PyBuffer_Release(&m_view);
    }
    std::span<const T> span() const {
        return {static_cast<const T*>(m_view.buf), static_cast<std::size_t>(m_view.len) / sizeof(T)};
    }

private:
    Py_buffer m_view{};
    bool m_held = false;
};

PyObject* moment_orbits(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
        PyObject* a[6];
        parse_arguments("moment_orbits", {"count", "origins", "targets", "gammas", "conj", "real"}, 6, 6, args, nargs,
                        kwnames, a);
        const Py_ssize_t count = PyNumber_AsSsize_t(a[0], PyExc_OverflowError);
        if (count == -1 && PyErr_Occurred()) throw PythonError{};
        if (count < 0) raise(PyExc_ValueError, "count must not be negative");
        static_assert(sizeof(b::Scalar) == 16);
        BufferOf<std::int64_t> from(a[1], "origins", "q l");
        BufferOf<std::int64_t> to(a[2], "targets", "q l");
        BufferOf<b::Scalar> gamma(a[3], "gammas", "Zd");
        BufferOf<std::uint8_t> conj(a[4], "conj", "? B");
        BufferOf<std::uint8_t> real(a[5], "real", "? B");
        const std::size_t n = from.span().size();
        if (to.span().size() != n || gamma.span().size() != n || conj.span().size() != n ||
            real.span().size() != static_cast<std::size_t>(count)) {
            raise(PyExc_ValueError, "origins, targets, gammas and conj must have one entry per identity, real one per "
                                    "moment");
        }
        auto orbits = checked(b::moment_orbits(static_cast<std::size_t>(count),
                                               b::MomentIdentities{from.span(), to.span(), gamma.span(), conj.span()},
                                               real.span()));
        Ref out = Ref::checked(PyTuple_New(7));
        PyTuple_SET_ITEM(out.get(), 0, FlatArray::memoryview(std::move(orbits.orbit)));
        PyTuple_SET_ITEM(out.get(), 1, FlatArray::memoryview(to_flat(orbits.alpha)));
        PyTuple_SET_ITEM(out.get(), 2, FlatArray::memoryview(std::move(orbits.conj)));
        PyTuple_SET_ITEM(out.get(), 3, FlatArray::memoryview(std::move(orbits.representatives)));
        PyTuple_SET_ITEM(out.get(), 4, FlatArray::memoryview(std::move(orbits.vanishes)));
        PyTuple_SET_ITEM(out.get(), 5, FlatArray::memoryview(std::move(orbits.relation_orbit)));
        std::vector<b::Scalar> pairs;
        pairs.reserve(2 * orbits.relation_plain.size());
        for (std::size_t k = 0; k < orbits.relation_plain.size(); ++k) {
            pairs.push_back(orbits.relation_plain[k]);
            pairs.push_back(orbits.relation_conjugate[k]);
        }
        PyTuple_SET_ITEM(out.get(), 6, FlatArray::memoryview(to_flat(pairs)));
        return out.release();
    });
}

PyObject* moments(PyObject* self, PyObject*) {
    return guard([&]() -> PyObject* {
        const b::MomentTable& table = self_value<Builder>(self).engine->table;
        Ref words = Ref::checked(PyList_New(static_cast<Py_ssize_t>(table.size())));
        for (std::size_t i = 0; i < table.size(); ++i) {
            PyList_SET_ITEM(words.get(), static_cast<Py_ssize_t>(i), from_word(table.word(i)));
        }
        std::vector<std::int64_t> parties(table.parties().begin(), table.parties().end());
        Ref out = Ref::checked(PyTuple_New(3));
        PyTuple_SET_ITEM(out.get(), 0, FlatArray::memoryview(std::move(parties)));
        PyTuple_SET_ITEM(out.get(), 1, words.release());
        PyTuple_SET_ITEM(out.get(), 2, FlatArray::memoryview(std::vector<std::uint8_t>(table.real())));
        return out.release();
    });
}

PyObject* moment_word(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
        PyObject* a[1];
        parse_arguments("moment_word", {"index"}, 1, 1, args, nargs, kwnames, a);
        const b::MomentTable& table = self_value<Builder>(self).engine->table;
        const Py_ssize_t g = PyNumber_AsSsize_t(a[0], PyExc_IndexError);
        if (g == -1 && PyErr_Occurred()) throw PythonError{};
        if (g < 0 || static_cast<std::size_t>(g) >= table.size()) raise(PyExc_IndexError, "moment index out of range");
        const auto i = static_cast<std::size_t>(g);
        Ref party = Ref::checked(PyLong_FromLong(table.parties()[i]));
        Ref word = Ref::checked(from_word(table.word(i)));
        return Ref::checked(PyTuple_Pack(2, party.get(), word.get())).release();
    });
}

PyObject* real_moments(PyObject* self, PyObject*) {
    return guard([&]() -> PyObject* {
        const b::MomentTable& table = self_value<Builder>(self).engine->table;
        return FlatArray::memoryview(std::vector<std::uint8_t>(table.real()));
    });
}

PyObject* moment_count(PyObject* self, void*) {
    return guard([&]() -> PyObject* { return PyLong_FromSize_t(self_value<Builder>(self).engine->table.size()); });
}

PyObject* relations(PyObject* self, PyObject*) {
    return guard([&]() -> PyObject* {
        const auto& relations = self_value<Builder>(self).engine->table.relations();
        Ref out = Ref::checked(PyList_New(static_cast<Py_ssize_t>(relations.size())));
        for (std::size_t i = 0; i < relations.size(); ++i) {
            const b::Relation& r = relations[i];
            std::vector<std::int64_t> ids(r.moments.begin(), r.moments.end());
            Ref item = Ref::checked(PyTuple_New(3));
            PyTuple_SET_ITEM(item.get(), 0, FlatArray::memoryview(std::move(ids)));
            PyTuple_SET_ITEM(item.get(), 1, FlatArray::memoryview(to_flat(r.coefs)));
            PyTuple_SET_ITEM(item.get(), 2, FlatArray::memoryview(std::vector<std::uint8_t>(r.conj)));
            PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), item.release());
        }
        return out.release();
    });
}

PyObject* irreducible(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
        PyObject* a[1];
        parse_arguments("irreducible", {"word"}, 1, 1, args, nargs, kwnames, a);
        b::Algebra& algebra = algebra_of(self);
        return PyBool_FromLong(algebra.irreducible(to_word(a[0], algebra.letter_count())));
    });
}

// ---- polynomials as they pickle -----------------------------------------------------------------------------
// A polynomial of the algebra module pickles as ((party, factors), coefficient) pairs; commutative factors are
// (operator, exponent) pairs. velmora.Problem reads large objectives through these two functions: one pass in C
// instead of a Python loop per term and operator.

/// The (party, factors) head and the coefficient of one term of a state; TypeError for another shape.
void state_term(PyObject* term, PyObject*& party, PyObject*& factors, PyObject*& coef) {
    if (!PyTuple_Check(term) || PyTuple_GET_SIZE(term) != 2 || !PyTuple_Check(PyTuple_GET_ITEM(term, 0)) ||
        PyTuple_GET_SIZE(PyTuple_GET_ITEM(term, 0)) != 2 ||
        !PyTuple_Check(PyTuple_GET_ITEM(PyTuple_GET_ITEM(term, 0), 1))) {
        raise(PyExc_TypeError, "a state term must be ((party, factors), coefficient) with a tuple of factors");
    }
    party = PyTuple_GET_ITEM(PyTuple_GET_ITEM(term, 0), 0);
    factors = PyTuple_GET_ITEM(PyTuple_GET_ITEM(term, 0), 1);
    coef = PyTuple_GET_ITEM(term, 1);
}

/// The operator and exponent of one factor (exponent 1 for a non-commutative factor).
PyObject* state_factor(PyObject* factor, bool commutative, Py_ssize_t& exponent) {
    exponent = 1;
    if (!commutative) return factor;
    if (!PyTuple_Check(factor) || PyTuple_GET_SIZE(factor) != 2) {
        raise(PyExc_TypeError, "a commutative factor must be an (operator, exponent) pair");
    }
    exponent = PyLong_AsSsize_t(PyTuple_GET_ITEM(factor, 1));
    if (exponent == -1 && PyErr_Occurred()) throw PythonError{};
    if (exponent < 0) raise(PyExc_ValueError, "an exponent is negative");
    return PyTuple_GET_ITEM(factor, 0);
}

PyObject* state_operators(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
        PyObject* a[2];
        parse_arguments("state_operators", {"state", "commutative"}, 2, 2, args, nargs, kwnames, a);
        const bool commutative = extract_bool(a[1], "commutative");
        // A tuple of tuples: what is read stays alive through any code a hash or conversion runs.
        Ref seq = Ref::checked(PySequence_Tuple(a[0]));
        Ref out = Ref::checked(PySet_New(nullptr));
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(seq.get()); ++i) {
            PyObject *party, *factors, *coef;
            state_term(PyTuple_GET_ITEM(seq.get(), i), party, factors, coef);
            for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(factors); ++j) {
                Py_ssize_t exponent;
                if (PySet_Add(out.get(), state_factor(PyTuple_GET_ITEM(factors, j), commutative, exponent)) < 0) {
                    throw PythonError{};
                }
            }
        }
        return out.release();
    });
}

PyObject* state_words(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
        PyObject* a[3];
        parse_arguments("state_words", {"state", "letters", "commutative"}, 3, 3, args, nargs, kwnames, a);
        if (!PyDict_Check(a[1])) raise(PyExc_TypeError, "letters must be a dict");
        const bool commutative = extract_bool(a[2], "commutative");
        Ref seq = Ref::checked(PySequence_Tuple(a[0]));
        const Py_ssize_t n = PyTuple_GET_SIZE(seq.get());
        Ref out = Ref::checked(PyList_New(n));
        std::vector<Ref> word; // owned: a key's __eq__ may change `letters` meanwhile
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject *party, *factors, *coef;
            state_term(PyTuple_GET_ITEM(seq.get(), i), party, factors, coef);
            word.clear();
            bool atomic = party == Py_None || PyLong_CheckExact(party);
            for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(factors); ++j) {
                Py_ssize_t exponent;
                PyObject* op = state_factor(PyTuple_GET_ITEM(factors, j), commutative, exponent);
                PyObject* letter = PyDict_GetItemWithError(a[1], op);
                if (letter == nullptr) {
                    if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, op);
                    throw PythonError{};
                }
                atomic = atomic && PyLong_CheckExact(letter);
                word.insert(word.end(), static_cast<std::size_t>(exponent), Ref::borrow(letter));
            }
            Ref letters = Ref::checked(PyTuple_New(static_cast<Py_ssize_t>(word.size())));
            for (std::size_t k = 0; k < word.size(); ++k) {
                PyTuple_SET_ITEM(letters.get(), static_cast<Py_ssize_t>(k), Ref(word[k]).release());
            }
            const Py_complex c = PyComplex_AsCComplex(coef);
            if (c.real == -1.0 && PyErr_Occurred()) throw PythonError{};
            Ref value = Ref::checked(PyComplex_FromCComplex(c));
            Ref item = Ref::checked(PyTuple_Pack(3, value.get(), party, letters.get()));
            if (atomic) {
                // Tuples of numbers can be in no reference cycle; the collector would untrack them itself, but only
                // after scanning them once (thousands for a large objective, on every young collection meanwhile).
                PyObject_GC_UnTrack(letters.get());
                PyObject_GC_UnTrack(item.get());
            }
            PyList_SET_ITEM(out.get(), i, item.release());
        }
        return out.release();
    });
}

PyObject* new_builder(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
        PyObject* a[5];
        parse_arguments("new_builder", {"commutative", "adjoint", "party", "names", "real"}, 5, 5, args, nargs, kwnames,
                        a);
        const bool commutative = extract_bool(a[0], "commutative");
        auto adjoint = to_vector<b::Letter>(a[1], "adjoint must be a sequence of letter numbers");
        auto party = to_vector<std::uint8_t>(a[2], "party must be a sequence of moment matrix ids (0 to 255)");
        if (adjoint.size() != party.size() || adjoint.size() > b::kMaxLetters) {
            raise(PyExc_ValueError, "adjoint and party must describe the same letters, at most 65535");
        }
        for (b::Letter l : adjoint) {
            if (l >= adjoint.size()) raise(PyExc_ValueError, "an adjoint letter is out of range");
        }
        Ref seq = Ref::checked(PySequence_Fast(a[3], "names must be a sequence of str"));
        if (static_cast<std::size_t>(PySequence_Fast_GET_SIZE(seq.get())) != adjoint.size()) {
            raise(PyExc_ValueError, "names must name every letter");
        }
        std::vector<std::string> names;
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(PySequence_Fast_GET_ITEM(seq.get(), i), &size);
            if (utf8 == nullptr) throw PythonError{};
            names.emplace_back(utf8, static_cast<std::size_t>(size));
        }
        const bool real = extract_bool(a[4], "real");
        Builder builder{std::make_unique<Engine>(
            b::Algebra(commutative, std::move(adjoint), std::move(party), std::move(names)), real)};
        return wrap(std::move(builder));
    });
}

constexpr const char* kBuilderDoc =
    "The general block builder: an algebra of words with rules whose right-hand sides are polynomials, and one "
    "moment table shared by every block built. Made by `new_builder`; used by velmora.Problem.";

PyMethodDef g_builder_methods[] = {
    {"add_rule", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&add_rule)), METH_FASTCALL | METH_KEYWORDS,
     "add_rule($self, pattern, replacement)\n--\n\nAdds the rule pattern -> replacement (a list of (coefficient, "
     "word) pairs)."},
    {"complete_adjoints", &complete_adjoints, METH_NOARGS,
     "complete_adjoints($self)\n--\n\nChecks each rule against its adjoint and adds the adjoint rules that are "
     "missing; returns the added rules."},
    {"normal_form", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&normal_form)),
     METH_FASTCALL | METH_KEYWORDS, "normal_form($self, polynomial)\n--\n\nThe normal form of a polynomial."},
    {"hermitian_defect", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&hermitian_defect)),
     METH_FASTCALL | METH_KEYWORDS,
     "hermitian_defect($self, polynomial)\n--\n\nThe normal form of p minus that of its adjoint (empty for a Hermitian "
     "p)."},
    {"irreducible", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&irreducible)),
     METH_FASTCALL | METH_KEYWORDS, "irreducible($self, word)\n--\n\nTrue when no rule applies to the word."},
    {"generating_words", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&generating_words)),
     METH_FASTCALL | METH_KEYWORDS,
     "generating_words($self, party, level, max_words)\n--\n\nThe normal words of a moment matrix up to a length, "
     "in shortlex order."},
    {"build_block", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&build_block)),
     METH_FASTCALL | METH_KEYWORDS,
     "build_block($self, party, words, localising=None)\n--\n\nBuilds a block: (size, rows, cols, moments, coefs, "
     "conj) over the upper triangle."},
    {"moment_form", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&moment_form)),
     METH_FASTCALL | METH_KEYWORDS,
     "moment_form($self, terms)\n--\n\nA polynomial, as (coefficient, party, word) terms, as a linear form in the "
     "moments: (moments, coefs, conj); KeyError for a monomial in no block."},
    {"moment_images", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&moment_images)),
     METH_FASTCALL | METH_KEYWORDS,
     "moment_images($self, images)\n--\n\nThe image of every moment when letter l becomes the sum of c * letter over "
     "the (c, letter) terms images[l] (letter -1 the identity): (offsets, moments, coefs, conj, elsewhere), row g of "
     "the form in terms offsets[g] to offsets[g + 1]; elsewhere[g] where the image has a word no block holds."},
    {"moments", &moments, METH_NOARGS, "moments($self)\n--\n\n(parties, words, real) of every moment."},
    {"moment_word", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&moment_word)),
     METH_FASTCALL | METH_KEYWORDS, "moment_word($self, index)\n--\n\n(party, word) of one moment."},
    {"real_moments", &real_moments, METH_NOARGS,
     "real_moments($self)\n--\n\nOne bool per moment: true when it needs no imaginary part."},
    {"relations", &relations, METH_NOARGS,
     "relations($self)\n--\n\nThe linear relations between moments: (moments, coefs, conj) each."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_builder_getset[] = {
    {"moment_count", &moment_count, nullptr, "The number of moments in the table.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef g_module_methods[] = {
    {"new_builder", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&new_builder)),
     METH_FASTCALL | METH_KEYWORDS,
     "new_builder(commutative, adjoint, party, names, real)\n--\n\nA builder over letters 0..n-1 with the given "
     "adjoints, moment matrix ids and display names; `real` makes every moment real."},
    {"moment_orbits", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&moment_orbits)),
     METH_FASTCALL | METH_KEYWORDS,
     "moment_orbits(count, origins, targets, gammas, conj, real)\n--\n\nThe orbits of `count` moments under the "
     "identities <origins[k]> = gammas[k] * op(<targets[k]>) (op the conjugation where conj[k]); `real` marks the "
     "real moments. Returns (orbit, alpha, conj, representatives, vanishes, relation_orbits, relation_pairs): <m> = "
     "alpha[m] * op(<r>) for the representative r of orbit[m]; an orbit that vanishes; relations plain * <r> + "
     "conjugate * conj(<r>) = 0, as (plain, conjugate) pairs."},
    {"state_operators", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&state_operators)),
     METH_FASTCALL | METH_KEYWORDS,
     "state_operators(state, commutative)\n--\n\nThe set of operators of a polynomial's pickled state "
     "(((party, factors), coefficient) pairs; commutative factors are (operator, exponent) pairs)."},
    {"state_words", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&state_words)),
     METH_FASTCALL | METH_KEYWORDS,
     "state_words(state, letters, commutative)\n--\n\n(complex coefficient, party, word) of each term of a "
     "polynomial's pickled state, `letters` mapping each operator to its letter (KeyError for one it lacks)."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_module_def = {PyModuleDef_HEAD_INIT,
                            "velmora._engine",
                            "The general block builder of velmora's moment relaxations.",
                            -1,
                            g_module_methods,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr};

} // namespace

PyObject* internal_error_type() noexcept { return g_internal_error ? g_internal_error : PyExc_SystemError; }

} // namespace velmora::python

using namespace velmora::python;

extern "C" PyMODINIT_FUNC PyInit__engine(void) {
    return guard([&]() -> PyObject* {
        Ref module = Ref::checked(PyModule_Create(&g_module_def));
        if (g_internal_error == nullptr) {
            // Impossible states are BaseExceptions, as in the algebra module: no `except Exception` hides them.
            g_internal_error =
                Ref::checked(PyErr_NewExceptionWithDoc(
                                 "velmora._engine.InternalError",
                                 "An impossible state was reached inside velmora; please report it as a bug.",
                                 PyExc_BaseException, nullptr))
                    .release();
        }
        if (PyModule_AddObjectRef(module.get(), "InternalError", g_internal_error) < 0) throw PythonError{};
        velmora::interrupt::set_check([]() noexcept { return PyErr_CheckSignals() != 0; });
        FlatArray::create(module.get(), "velmora._engine._FlatArray");
        type_once<Builder>([&] {
            create_type<Builder>(module.get(), "velmora._engine.Builder",
                                 {{Py_tp_doc, const_cast<char*>(kBuilderDoc)},
                                  {Py_tp_methods, g_builder_methods},
                                  {Py_tp_getset, g_builder_getset}});
        });
        if (PyModule_AddObjectRef(module.get(), "Builder", reinterpret_cast<PyObject*>(PyClass<Builder>::type)) < 0) {
            throw PythonError{};
        }
        return module.release();
    });
}
