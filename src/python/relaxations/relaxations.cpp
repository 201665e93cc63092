// The four relaxation classes: copies of every field on each read, rewriting under the relaxation's rules,
// and the evaluation of polynomials in the relaxation's moments.
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "polynomials/classes.hpp"
#include "relaxations/variants.hpp"

namespace velmora::python {

namespace {

// Docstrings for the properties registered in the getset table of create; properties without a
// docstring there get nullptr instead.
constexpr const char* kMomentMatricesDoc =
    "Dictionary of all moment matrices.\n\nEach element corresponds to a unique moment matrix index.";
constexpr const char* kGeneratingSetsDoc =
    "Dictionary of all generating sets\n\nEach element corresponds to a unique moment matrix index.";
constexpr const char* kLocalisingEqualitiesDoc =
    "Localising moment matrices for the equality constraints.\n\nSame structure as "
    "`localising_moment_matrices_inequalities` but\nfor each equality constraint polynomial.";
constexpr const char* kLocalisingInequalitiesDoc =
    "Localising moment matrices for the inequality constraints.\n\nThese matrices are ordered in a dictionary, with "
    "the key being the moment matrix identifier\nthey are associated with. The values of this dictionary are lists "
    "of moment matrices associated\nwith operator inequalities.";
constexpr const char* kMomentEqualitiesDoc = "Moment equality constraints as a list of `(polynomial, value)` pairs, "
                                             "each\nencoding `<polynomial> = value`.";
constexpr const char* kMomentInequalitiesDoc = "Moment inequality constraints as a list of `(polynomial, value)` "
                                               "pairs, each\nencoding `<polynomial> >= value`.";
// The method docstrings begin with a signature line, then "--" and a blank line, which CPython
// reads as the method's text signature; $self marks the bound instance.
constexpr const char* kRewriteDoc = "rewrite($self, mon_or_poly)\n--\n\n";
constexpr const char* kChangeVariablesDoc = "change_variables($self, polynomial, mapping)\n--\n\n";
constexpr const char* kSplitDoc =
    "split_into_real_and_imaginary_parts($self, polynomial)\n--\n\n"
    "Splits a polynomial of moments into its real and imaginary parts.\n\n"
    "Given `P = \u03a3_m c_m [m]` where each `[m]` is a (possibly complex) moment, this\n"
    "groups contributions by canonical monomial and returns two maps:\n\n"
    "- `real_part`: for each canonical monomial `\u03bc` with value `p + qi`, gives `(a, b)`\n"
    "  such that `\u03a3_\u03bc (a\u00b7p + b\u00b7q) = Re(P)`.\n"
    "- `imag_part`: same structure, giving `(c, d)` such that `\u03a3_\u03bc (c\u00b7p + d\u00b7q) = Im(P)`.\n\n"
    "For Hermitian monomials (real-valued moments) the optional second component is `None` and\n"
    "`imag_part` gets no entry. `(real_part, None)` is returned when `imag_part` is empty, that is\n"
    "when the polynomial evaluates to a real number for all moment values.\n\n"
    "Used to extract dual SDP coefficients from moment (in)equality constraints.";

/// A new list of new objects holding copies of `items`.
template <class T>
Ref list_of(const std::vector<T>& items) {
    // The list is created at its final length, and each slot is filled in order with
    // PyList_SET_ITEM, which steals the new reference that wrap returns.
    Ref list = Ref::checked(PyList_New(static_cast<Py_ssize_t>(items.size())));
    for (std::size_t i = 0; i < items.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), wrap(items[i]));
    return list;
}

/// A new dict from moment matrix identifier to `make(value)`, in ascending identifier order.
template <class T, class Make>
PyObject* dict_by_id(const std::map<std::uint8_t, T>& map, Make make) {
    // std::map iterates keys in ascending order, so the dict's insertion order is the identifier
    // order: a map with ids {2, 0} yields keys 0 then 2.
    Ref dict = Ref::checked(PyDict_New());
    for (const auto& [id, value] : map) {
        Ref key = Ref::checked(PyLong_FromLong(id));
        // make must return an owning Ref. list_of already does; the moment_matrices getter wraps
        // its raw result in Ref::checked.
        Ref item = make(value);
        // PyDict_SetItem takes its own references to key and item, so both Refs drop theirs at the
        // end of the iteration. A negative result leaves a Python error set, and throwing
        // PythonError carries it out while the dict's Ref drops the partial dict.
        if (PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) throw PythonError{};
    }
    // release hands the single owned reference to the caller.
    return dict.release();
}

/// A new list of (polynomial, value) tuples.
template <class P, class S>
PyObject* pairs_of(const std::vector<std::pair<P, S>>& pairs) {
    Ref list = Ref::checked(PyList_New(static_cast<Py_ssize_t>(pairs.size())));
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // Each pair becomes a 2-tuple (polynomial, value). PyTuple_Pack adds its own references,
        // so the local Refs drop theirs, and the tuple's reference is released into the list slot,
        // which steals it.
        Ref polynomial = Ref::checked(wrap(pairs[i].first));
        Ref value = Ref::checked(scalar_to_python(pairs[i].second));
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                        Ref::checked(PyTuple_Pack(2, polynomial.get(), value.get())).release());
    }
    return list.release();
}

// One instantiation per variant V binds the Python class for V::Relaxation: read-only getters
// built from the native fields, three fastcall methods, and the type registration in create.
template <class V>
struct RelaxationClass {
    using Relaxation = typename V::Relaxation;
    using Poly = typename V::Poly;
    using Mon = typename V::Mon;
    using F = typename V::Family;

    // Reaches the native relaxation held by a Python instance; the getters use it, while the
    // methods go through self_value.
    static const Relaxation& of(PyObject* self) { return value_of<Relaxation>(self); }

    // ---- properties: every read copies -----------------------------------------------------------------------

    static PyObject* objective(PyObject* self, void*) {
        // Each getter runs its body inside guard, so a C++ exception thrown while building the
        // result becomes a Python error return instead of escaping into the interpreter.
        return guard([&] { return wrap(of(self).objective); });
    }
    static PyObject* equalities(PyObject* self, void*) {
        // Equality polynomials grouped by moment matrix identifier: a dict mapping each id to a
        // list of wrapped polynomials.
        return guard([&] { return dict_by_id(of(self).equalities, list_of<Poly>); });
    }
    static PyObject* inequalities(PyObject* self, void*) {
        return guard([&] { return dict_by_id(of(self).inequalities, list_of<Poly>); });
    }
    static PyObject* moment_matrices(PyObject* self, void*) {
        // The lambda adapts wrap's raw pointer into the owning Ref that dict_by_id expects from
        // make.
        return guard(
            [&] { return dict_by_id(of(self).moment_matrices, [](const auto& m) { return Ref::checked(wrap(m)); }); });
    }
    static PyObject* generating_sets(PyObject* self, void*) {
        return guard([&] { return dict_by_id(of(self).generating_sets, list_of<Mon>); });
    }
    static PyObject* localising_equalities(PyObject* self, void*) {
        return guard(
            [&] { return dict_by_id(of(self).localising_moment_matrices_equalities, list_of<typename V::Matrix>); });
    }
    static PyObject* localising_inequalities(PyObject* self, void*) {
        return guard(
            [&] { return dict_by_id(of(self).localising_moment_matrices_inequalities, list_of<typename V::Matrix>); });
    }
    static PyObject* moment_equalities(PyObject* self, void*) {
        return guard([&] { return pairs_of(of(self).moment_equalities); });
    }
    static PyObject* moment_inequalities(PyObject* self, void*) {
        return guard([&] { return pairs_of(of(self).moment_inequalities); });
    }
    // Needs no instance data: the answer depends only on V, so real variants report True and
    // complex ones False.
    static PyObject* is_real(PyObject*, void*) { return PyBool_FromLong(!V::is_complex); }

    // ---- rewrite ---------------------------------------------------------------------------------------------

    static PyObject* rewrite(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        // Takes exactly one argument, positional or as the keyword mon_or_poly. Monomial-like
        // values are rewritten as monomials; anything else is coerced to the variant's polynomial;
        // a value that fits neither raises TypeError with the coercion's message.
        return guard([&]() -> PyObject* {
            const Relaxation& r = self_value<Relaxation>(self);
            PyObject* a[1];
            parse_arguments("rewrite", {"mon_or_poly"}, 1, 1, args, nargs, kwnames, a);
            // Tried before the polynomial coercion, so the number 1 is rewritten as the identity
            // monomial of matrix 0 and not as a constant polynomial.
            if (auto m = read_monomial<F>(a[0]))
                return wrap(
                    unwrap_or_raise(polynomials::rewrite(*m, r.substitution_strategy, r.rewriter()), PyExc_ValueError));
            auto p = read_polynomial<V>(a[0]);
            if (!p) raise(PyExc_TypeError, polynomial_coercion_message<V>());
            return wrap(
                unwrap_or_raise(polynomials::rewrite(*p, r.substitution_strategy, r.rewriter()), PyExc_ValueError));
        });
    }

    // ---- moment evaluation -----------------------------------------------------------------------------------

    /// The canonical monomial whose moment (or its conjugate) is the moment of m.
    static relaxations::Canonical<Mon> moment_of(const Relaxation& r, const Mon& m) {
        // A monomial whose moment matrix id has no entry raises ValueError naming that id and the
        // monomial. Otherwise the matrix supplies the canonical form, and callers read its is_real
        // and through_adjoint flags to decide whether a conjugate is involved.
        auto it = r.moment_matrices.find(m.moment_matrix_id());
        if (it == r.moment_matrices.end())
            raise(PyExc_ValueError, text::fill(messages::kMissingMomentMatrix, m.moment_matrix_id(), m.display()));
        return unwrap_or_raise(it->second.get_canonical(m, r.substitution_strategy, r.rewriter()), PyExc_ValueError);
    }

    static const Poly& polynomial_argument(PyObject* obj) {
        if (const Poly* p = unwrap<Poly>(obj)) return *p;
        // Accepts only an instance of the variant's polynomial class, with no coercion from
        // monomials or numbers, unlike rewrite. raise_argument_type never returns, so no return
        // value is needed after it.
        raise_argument_type("polynomial", obj, short_name(polynomial_class_name<V>()));
    }

    static PyObject* change_variables(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guard([&]() -> PyObject* {
            const Relaxation& r = self_value<Relaxation>(self);
            PyObject* a[2];
            parse_arguments("change_variables", {"polynomial", "mapping"}, 2, 2, args, nargs, kwnames, a);
            const Poly& p = polynomial_argument(a[0]);
            PyObject* mapping = a[1];
            if (!PyDict_Check(mapping)) raise_argument_type("mapping", mapping, "PyDict");
            // Rejecting the empty polynomial guarantees that the loop below runs at least once and
            // starts the sum.
            if (p.empty()) raise(PyExc_ValueError, messages::kZeroPolynomial);
            // Term by term in monomial order, the running sum on the left; the first failure ends the call.
            Ref sum;
            for (const auto& [m, c] : p.terms()) {
                // Each monomial is replaced by its canonical representative before the lookup, so
                // mapping must be keyed by canonical monomials: when m's moment is the conjugate
                // of μ's, mapping[μ] is the value used.
                auto canonical = moment_of(r, m);
                Ref key = Ref::checked(wrap(std::move(canonical.monomial)));
                // PyDict_GetItemWithError returns a borrowed reference, hence Ref::borrow. A null
                // result means either a missing key or an error raised while hashing or comparing.
                Ref value = Ref::borrow(PyDict_GetItemWithError(mapping, key.get()));
                if (!value) {
                    // A pending lookup error goes through discard_error before the not-in-mapping
                    // ValueError is raised.
                    if (PyErr_Occurred()) discard_error();
                    raise(PyExc_ValueError, text::fill(messages::kNotInMapping, m.display()));
                }
                // For a non-real canonical moment reached through the adjoint, the mapped value is
                // replaced by value.conj(), so such values need a conj method. Real canonical
                // moments are used unchanged.
                if (canonical.through_adjoint && !canonical.is_real)
                    value = Ref::checked(PyObject_CallMethod(value.get(), "conj", nullptr));
                // Each term is value times coefficient: a mapped value of 2 with coefficient 3
                // contributes 6.
                Ref coefficient = Ref::checked(scalar_to_python(c));
                Ref term = Ref::checked(PyNumber_Multiply(value.get(), coefficient.get()));
                // The first term starts the sum, and later terms are added with Python's +, so the
                // mapped values can be any Python objects that support * and + with these
                // operands.
                sum = sum ? Ref::checked(PyNumber_Add(sum.get(), term.get())) : std::move(term);
            }
            return sum.release();
        });
    }

    /// (first, optional second) coefficients of one canonical monomial's moment p + qi.
    struct Parts {
        // first is the coefficient of p, the real part of the canonical moment p + qi; second is
        // the coefficient of q, absent when the canonical moment is real.
        double first;
        std::optional<double> second;
    };
    using PartsMap = std::map<Mon, Parts>;

    // Creates the entry on first sight of key, and otherwise adds into it. A later contribution
    // without a second component adds only to first. A later one with a second component, arriving
    // on an entry that has none, means one canonical monomial was seen as both real and non-real,
    // which is raised as an internal error.
    static void contribute(PartsMap& parts, const Mon& key, double first, std::optional<double> second) {
        auto [it, created] = parts.try_emplace(key, Parts{first, second});
        if (created) return;
        it->second.first += first;
        if (!second) return;
        if (!it->second.second) throw InternalError(messages::kInconsistentRealness);
        *it->second.second += *second;
    }

    static PyObject* parts_dict(const PartsMap& parts) {
        Ref dict = Ref::checked(PyDict_New());
        for (const auto& [m, value] : parts) {
            Ref key = Ref::checked(wrap(m));
            Ref first = Ref::checked(PyFloat_FromDouble(value.first));
            // Py_None is borrowed here, and PyTuple_Pack takes its own reference, so None sits in
            // the tuple with the right reference count.
            Ref second = value.second ? Ref::checked(PyFloat_FromDouble(*value.second)) : Ref::borrow(Py_None);
            Ref pair = Ref::checked(PyTuple_Pack(2, first.get(), second.get()));
            if (PyDict_SetItem(dict.get(), key.get(), pair.get()) < 0) throw PythonError{};
        }
        return dict.release();
    }

    static PyObject* split(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return guard([&]() -> PyObject* {
            const Relaxation& r = self_value<Relaxation>(self);
            PyObject* a[1];
            parse_arguments("split_into_real_and_imaginary_parts", {"polynomial"}, 1, 1, args, nargs, kwnames, a);
            const Poly& p = polynomial_argument(a[0]);
            PartsMap real, imaginary;
            for (const auto& [m, c] : p.terms()) {
                // to_complex gives the coefficient's real and imaginary parts as cr and ci.
                const auto [cr, ci] = polynomials::utils::to_complex(c);
                auto canonical = moment_of(r, m);
                const Mon& mu = canonical.monomial;
                // A real moment p adds cr to first in real_part, with no second component.
                if (canonical.is_real) {
                    contribute(real, mu, cr, std::nullopt);
                } else if (!canonical.through_adjoint) {
                    // The moment is p + qi, and c(p+qi) = (cr·p − ci·q) + i(ci·p + cr·q). For c =
                    // 2+3i this gives real (2, −3) and imaginary (3, 2).
                    contribute(real, mu, cr, -ci);
                    contribute(imaginary, mu, ci, cr);
                } else {
                    // Through the adjoint the moment is p − qi, and c(p−qi) = (cr·p + ci·q) +
                    // i(ci·p − cr·q). For c = 2+3i this gives real (2, 3) and imaginary (3, −2).
                    contribute(real, mu, cr, ci);
                    contribute(imaginary, mu, ci, -cr);
                }
            }
            Ref real_part = Ref::steal(parts_dict(real));
            // None stands for the imaginary part when no non-real canonical moment was seen.
            Ref imaginary_part = imaginary.empty() ? Ref::borrow(Py_None) : Ref::steal(parts_dict(imaginary));
            return Ref::checked(PyTuple_Pack(2, real_part.get(), imaginary_part.get())).release();
        });
    }

    static void create(PyObject* module) {
        // Both tables are static because the created type keeps pointers into them after create
        // returns. The function pointers pass through void(*)() to cast the fastcall signature to
        // PyCFunction, as METH_FASTCALL | METH_KEYWORDS entries require.
        static PyMethodDef methods[] = {
            {"rewrite", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&rewrite)),
             METH_FASTCALL | METH_KEYWORDS, kRewriteDoc},
            {"change_variables", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&change_variables)),
             METH_FASTCALL | METH_KEYWORDS, kChangeVariablesDoc},
            {"split_into_real_and_imaginary_parts", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&split)),
             METH_FASTCALL | METH_KEYWORDS, kSplitDoc},
            {nullptr, nullptr, 0, nullptr}};
        // Every entry has a null setter, so each property is read-only from Python.
        static PyGetSetDef getset[] = {
            {"objective", &objective, nullptr, nullptr, nullptr},
            {"equalities", &equalities, nullptr, nullptr, nullptr},
            {"inequalities", &inequalities, nullptr, nullptr, nullptr},
            {"moment_matrices", &moment_matrices, nullptr, kMomentMatricesDoc, nullptr},
            {"generating_sets", &generating_sets, nullptr, kGeneratingSetsDoc, nullptr},
            {"localising_moment_matrices_equalities", &localising_equalities, nullptr, kLocalisingEqualitiesDoc,
             nullptr},
            {"localising_moment_matrices_inequalities", &localising_inequalities, nullptr, kLocalisingInequalitiesDoc,
             nullptr},
            {"moment_equalities", &moment_equalities, nullptr, kMomentEqualitiesDoc, nullptr},
            {"moment_inequalities", &moment_inequalities, nullptr, kMomentInequalitiesDoc, nullptr},
            {"is_real", &is_real, nullptr, nullptr, nullptr},
            {nullptr, nullptr, nullptr, nullptr, nullptr}};
        // The type is built inside type_once, keyed by the native relaxation type, and then
        // PyClass<Relaxation>::type is added to the module.
        type_once<Relaxation>([&] {
            create_type<Relaxation>(module, VariantNames<V>::relaxation,
                                    {{Py_tp_doc, const_cast<char*>(VariantNames<V>::relaxation_doc)},
                                     {Py_tp_methods, methods},
                                     {Py_tp_getset, getset}});
        });
        add_type(module, PyClass<Relaxation>::type);
    }
};

} // namespace

void init_relaxation_classes(PyObject* module) {
    // One create call per family × scalar combination; each instantiates RelaxationClass for that
    // variant.
    RelaxationClass<RealCommutative>::create(module);
    RelaxationClass<ComplexCommutative>::create(module);
    RelaxationClass<RealNonCommutative>::create(module);
    RelaxationClass<ComplexNonCommutative>::create(module);
}

} // namespace velmora::python
