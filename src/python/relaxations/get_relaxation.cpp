// get_relaxation: argument checks, real/complex inference, conversion of every input to the chosen variant,
// and the call into the native construction.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "polynomials/classes.hpp"
#include "relaxations/variants.hpp"

namespace velmora::python {

namespace {

using log::Level;
using relaxations::kRelaxationTarget;

// The first line plus the "--" separator is the form CPython reads as __text_signature__; the rest
// is the visible docstring.
constexpr const char* kDoc =
    "get_relaxation(variables, level, objective, *, substitutions=None, operator_constraints=None, "
    "moment_constraints=None, normalization_constraints=None, substitution_strategy=..., assume_real=False)\n"
    "--\n"
    "\n"
    "Build an SDP relaxation for a (non)commutative polynomial optimisation problem.\n"
    "\n"
    "Given a list of operator variables, a relaxation level, and an objective\n"
    "polynomial, this function constructs the moment matrix and localising\n"
    "matrices at the requested level and returns a typed SDP relaxation object.\n"
    "\n"
    "# Arguments\n"
    "* `variables` \u2013 List of [`CommutativeOperator`] **or** [`NonCommutativeOperator`] instances (mixing the two "
    "is not\n"
    "  supported yet).\n"
    "* `level` \u2013 Level of the relaxation.\n"
    "* `objective` \u2013 The polynomial to optimize.\n"
    "* `substitutions` \u2013 Optional dictionary mapping monomials to their replacements. For equalities between "
    "monomials,\n"
    "  `substitutions` should be preferred as it leads to smaller relaxations.\n"
    "* `operator_constraints` \u2013 Optional list of `Constraint` objects expressing operator-level equalities and\n"
    "  inequalities (e.g. `op == 0`, `op >= 0`).\n"
    "* `moment_constraints` \u2013 Optional list of `Constraint` objects expressing moment-level constraints "
    "(`<polynomial> ==\n"
    "  value` or `<polynomial> >= value`).\n"
    "* `normalization_constraints` \u2013 Optional list of `Constraint` objects expressing normalization constraints "
    "(e.g.\n"
    "  `I_k == 0.5`). For each moment-matrix index `k` not covered by a normalization constraint, the default `<I_k> "
    "= 1`\n"
    "  is auto-injected.\n"
    "* `substitution_strategy` \u2013 How to apply the substitution rules (default: `RewritingStrategy.Greedy`).\n"
    "* `assume_real` \u2013 If `True`, the function assumes that the problem is real-valued, instead of trying to "
    "infer\n"
    "  whether it is the case by trying to covnert every polynomial to a real-valued one. Set this argument to "
    "`True` to\n"
    "  speed up the initial step of the relaxation if you know that your problem is real-valued.\n"
    "\n"
    "# Errors\n"
    "Raises `ValueError` if the variables list is empty, if a variable cannot\n"
    "be identified as commutative or non-commutative, or if any polynomial\n"
    "cannot be converted to the inferred coefficient type.";

/// The checked arguments; absent collections are null and read as empty.
struct Arguments {
    // Borrowed from the call's argument array, like the other object fields. Each is valid only
    // while get_relaxation runs.
    PyObject* variables = nullptr;
    // Read by extract_u8, so it fits in one byte.
    std::uint8_t level = 0;
    // Not checked in parse. objective_is_complex and read_polynomial decide whether it is usable.
    PyObject* objective = nullptr;
    // Null when the argument was omitted or None; otherwise a dict or dict subclass.
    PyObject* substitutions = nullptr;
    PyObject* operator_constraints = nullptr;
    PyObject* moment_constraints = nullptr;
    PyObject* normalization_constraints = nullptr;
    // Kept only when substitution_strategy is omitted.
    polynomials::RewritingStrategy strategy = polynomials::RewritingStrategy::Greedy;
    // When true, infer_complex is skipped and the real variants are always built.
    bool assume_real = false;
};

/// None or a list (or subclass); null for None.
PyObject* optional_list(PyObject* obj, const char* name) {
    // An omitted keyword leaves its slot null. None is treated the same way, so both give an
    // absent list.
    if (obj == nullptr || obj == Py_None) return nullptr;
    // PyList_Check accepts subclasses. Anything else is refused through raise_argument_type, which
    // does not return here.
    if (!PyList_Check(obj)) raise_argument_type(name, obj, "PyList");
    return obj;
}

/// Lists may change under us whenever Python code runs (a log handler, a __float__): read the length anew.
Py_ssize_t length(PyObject* list) { return list == nullptr ? 0 : PyList_GET_SIZE(list); }

// Nine slots in the order of the names. The docstring's signature puts a '*' after the first
// three, making the other six keyword-only, and the checks below read a null slot as an omitted
// argument.
Arguments parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* a[9];
    parse_arguments("get_relaxation",
                    {"variables", "level", "objective", "substitutions", "operator_constraints", "moment_constraints",
                     "normalization_constraints", "substitution_strategy", "assume_real"},
                    3, 3, args, nargs, kwnames, a);
    Arguments in;
    // variables has no None default, unlike the optional lists.
    if (!PyList_Check(a[0])) raise_argument_type("variables", a[0], "PyList");
    in.variables = a[0];
    in.level = extract_u8(a[1], "level");
    in.objective = a[2];
    // Unlike the lists, substitutions is checked inline because it must be a dict.
    if (a[3] != nullptr && a[3] != Py_None) {
        if (!PyDict_Check(a[3])) raise_argument_type("substitutions", a[3], "PyDict");
        in.substitutions = a[3];
    }
    in.operator_constraints = optional_list(a[4], "operator_constraints");
    in.moment_constraints = optional_list(a[5], "moment_constraints");
    in.normalization_constraints = optional_list(a[6], "normalization_constraints");
    // None is not special-cased here: any supplied object that does not unwrap as a
    // RewritingStrategy is refused.
    if (a[7] != nullptr) {
        auto* strategy = unwrap<polynomials::RewritingStrategy>(a[7]);
        if (strategy == nullptr) raise_argument_type("substitution_strategy", a[7], "RewritingStrategy");
        in.strategy = *strategy;
    }
    // Only a supplied value replaces the false default.
    if (a[8] != nullptr) in.assume_real = extract_bool(a[8], "assume_real");
    return in;
}

// Exact type comparison; instances of Python subclasses give false.
template <class V>
bool is_type(PyObject* obj) {
    return Py_TYPE(obj) == PyClass<V>::type;
}

/// True for a complex objective, false for a real one; any other kind is refused.
bool objective_is_complex(PyObject* objective) {
    using C = CommutativeFamily;
    using N = NonCommutativeFamily;
    double real;
    // Real scalars are tried first. A value that read_real_scalar accepts counts as real before
    // read_complex_scalar is ever tried.
    if (read_real_scalar(objective, real)) return false;
    // Operators, monomials and the first polynomial class of each family all leave the objective
    // real.
    if (is_type<C::Op>(objective) || is_type<N::Op>(objective) || is_type<C::Mon>(objective) ||
        is_type<N::Mon>(objective) || is_type<C::RP>(objective) || is_type<N::RP>(objective))
        return false;
    // Only the CP class of either family makes the objective complex without reading a number.
    if (is_type<C::CP>(objective) || is_type<N::CP>(objective)) return true;
    velmora::Complex complex;
    if (read_complex_scalar(objective, complex)) return true;
    // raise does not return, so the function never falls off its end.
    raise(PyExc_ValueError, text::fill(messages::kObjectiveKind, "objective"));
}

/// Whether the objective or any constraint has complex coefficients; stops looking at the first complex one.
bool infer_complex(const Arguments& in) {
    VELMORA_LOG(Level::Info, kRelaxationTarget, "Checking whether the problem is real-valued.");
    // The objective is read first, so a bad objective fails before any constraint list is looked
    // at.
    bool complex = objective_is_complex(in.objective);
    const std::pair<PyObject*, const char*> lists[] = {{in.operator_constraints, "operator"},
                                                       {in.moment_constraints, "moment"},
                                                       {in.normalization_constraints, "normalization"}};
    // The three optional lists are scanned in this order; a null list has length 0 and is skipped.
    for (const auto& [list, word] : lists) {
        for (Py_ssize_t i = 0; i < length(list); ++i) {
            // The break leaves only the current list. Each later non-empty list breaks on its
            // first item, so constraints after the first complex one are not kind-checked here.
            // read_constraint in build checks them later.
            if (complex) {
                VELMORA_LOG(Level::Info, kRelaxationTarget, "The problem has been found to be complex-valued.");
                break;
            }
            PyObject* item = PyList_GET_ITEM(list, i);
            // Items of either RC class leave the answer unchanged.
            if (is_type<CommutativeFamily::RC>(item) || is_type<NonCommutativeFamily::RC>(item)) continue;
            // Setting complex and continuing makes the next iteration break out of this list.
            if (is_type<CommutativeFamily::CC>(item) || is_type<NonCommutativeFamily::CC>(item)) {
                complex = true;
                continue;
            }
            // Anything else fails with its index and list word; for example, the third moment item
            // gives index 2 with "moment".
            raise(PyExc_ValueError,
                  text::fill(messages::kConstraintKind, text::fill(messages::kConstraintPlace, i, word)));
        }
    }
    return complex;
}

// ---- conversions to one variant -------------------------------------------------------------------------------

/// The substitution rules, one per pattern (a later rule for the same pattern replaces the earlier one), in
/// ascending pattern order. The dict must not change while it is walked: that is reported, not followed.
template <class V>
polynomials::SubstitutionRules<typename V::Mon> convert_substitutions(PyObject* dict) {
    using Mon = typename V::Mon;
    VELMORA_LOG(Level::Debug, kRelaxationTarget, "Converting substitutions.");
    // Keyed by Mon's own ordering: it sorts the rules and keeps one replacement per pattern.
    std::map<Mon, Mon> rules;
    if (dict != nullptr) {
        // Size at the start. Used both to cap the number of steps and to detect growth.
        const Py_ssize_t initial = PyDict_GET_SIZE(dict);
        Py_ssize_t position = 0;
        PyObject *k, *v;
        // index counts entries read so far and is also the index reported in errors.
        for (Py_ssize_t index = 0;; ++index) {
            // Position before this step, kept so the same slot can be read again after the
            // conversions below.
            const Py_ssize_t at = position;
            if (!PyDict_Next(dict, &position, &k, &v)) break;
            // More steps than the dict had entries at the start means keys were added.
            if (index >= initial) raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
            // Converting runs Python code (__float__, log handlers): hold both while it does.
            Ref key = Ref::borrow(k), value = Ref::borrow(v);
            // Both must read as monomials of the family. Their order in the error matches dict
            // iteration order.
            auto pattern = read_monomial<typename V::Family>(key.get());
            auto replacement = read_monomial<typename V::Family>(value.get());
            if (!pattern || !replacement) raise(PyExc_ValueError, text::fill(messages::kSubstitution, index));
            // An identity replacement takes the pattern's moment matrix id. Without this, a
            // pattern in one moment matrix would be replaced by an identity with a different id.
            if (replacement->is_identity()) {
                VELMORA_LOG(Level::Debug, kRelaxationTarget,
                            "Set the moment matrix index of the identity operator to the same one as {} in a "
                            "substitution constraint.",
                            pattern->display());
                replacement = Mon::identity(pattern->moment_matrix_id());
            }
            VELMORA_LOG(Level::Trace, kRelaxationTarget,
                        "Adding substitution at index {} to the substitutions ({} -> {}).", index, pattern->display(),
                        replacement->display());
            rules.insert_or_assign(std::move(*pattern), std::move(*replacement));
            // Conversion ran Python code, so the dict is re-checked; a different size ends the
            // walk with an error.
            if (PyDict_GET_SIZE(dict) != initial) raise(PyExc_RuntimeError, "dictionary changed size during iteration");
            // Stepping again from the saved position must yield the very same key object. This
            // catches a key swapped out without a size change.
            Py_ssize_t again = at;
            if (!PyDict_Next(dict, &again, &k, &v) || k != key.get())
                raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
        }
    }
    // Built from the map's ascending range, so the rules keep pattern order.
    return polynomials::SubstitutionRules<Mon>(rules.begin(), rules.end());
}

/// A constraint of the variant's class (a real one promoted in the complex variants), or nothing.
template <class V>
std::optional<typename V::Constraint> read_constraint(PyObject* obj) {
    using F = typename V::Family;
    // The variant's own constraint class is accepted first. Returning *c copies it, so later
    // Python code cannot affect the copy.
    if (auto* c = unwrap<typename V::Constraint>(obj)) return *c;
    if constexpr (V::is_complex) {
        // Only complex variants promote the RC class. In a real variant a CC object finds no match
        // and gives nullopt, which the callers turn into a ValueError.
        if (auto* c = unwrap<typename F::RC>(obj)) return relaxations::to_complex(*c);
    }
    return std::nullopt;
}

template <class S>
std::string scalar_display(S value) {
    // Formats a scalar with ScalarTraits, for log messages only.
    std::string out;
    polynomials::utils::ScalarTraits<S>::append(out, value);
    return out;
}

/// Log texts and failure message of one (polynomial, value) constraint list.
struct PairListTexts {
    // Filled with the failing item's index.
    const char* failure;
    // Log template with three holes: index, polynomial, value.
    const char* inequality;
    const char* equality;
};

template <class V>
void convert_pairs(PyObject* list, const PairListTexts& texts,
                   std::vector<std::pair<typename V::Poly, typename V::Scalar>>& equalities,
                   std::vector<std::pair<typename V::Poly, double>>& inequalities) {
    // The length is read again each pass because the reads below can run Python code.
    for (Py_ssize_t i = 0; i < length(list); ++i) {
        auto constraint = read_constraint<V>(PyList_GET_ITEM(list, i));
        if (!constraint) raise(PyExc_ValueError, text::fill(texts.failure, i));
        // Read before the constraint is moved out on the next line.
        const bool inequality = constraint->relation == relaxations::Relation::GreaterOrEqual;
        // Consumes the constraint into a polynomial and a scalar; a failure becomes ValueError.
        auto [p, value] = unwrap_or_raise(std::move(*constraint).into_poly_scalar_tuple(), PyExc_ValueError);
        if (inequality) {
            VELMORA_LOG(Level::Debug, kRelaxationTarget, texts.inequality, i, p.display(), scalar_display(value));
            // Inequality bounds are always double. In complex variants the value must convert to
            // real, or a ValueError is raised; a real variant stores it as it is.
            if constexpr (V::is_complex)
                inequalities.emplace_back(std::move(p),
                                          unwrap_or_raise(polynomials::try_into_real(value), PyExc_ValueError));
            else inequalities.emplace_back(std::move(p), value);
        } else {
            VELMORA_LOG(Level::Debug, kRelaxationTarget, texts.equality, i, p.display(), scalar_display(value));
            // Equalities keep the variant's scalar type, real or complex.
            equalities.emplace_back(std::move(p), value);
        }
    }
}

template <class V>
PyObject* build(const Arguments& in, std::vector<typename V::Op> variables) {
    using Poly = typename V::Poly;
    using Names = VariantNames<V>;
    // Substitutions are converted first, so a bad rule fails before the objective is read.
    auto substitutions = convert_substitutions<V>(in.substitutions);

    VELMORA_LOG(Level::Debug, kRelaxationTarget,
                V::is_complex ? "Setting complex-valued relaxation." : "Setting real-valued relaxation.");
    // Read again for the chosen variant; objective_is_complex only chose the variant.
    auto objective = read_polynomial<V>(in.objective);
    // Names::objective is used directly as the message, with no placeholders to fill.
    if (!objective) raise(PyExc_ValueError, Names::objective);

    VELMORA_LOG(Level::Debug, kRelaxationTarget, "Converting operator constraints.");
    // Operator constraints carry no separate value, unlike moment and normalization constraints.
    std::vector<Poly> operator_equalities, operator_inequalities;
    for (Py_ssize_t i = 0; i < length(in.operator_constraints); ++i) {
        auto constraint = read_constraint<V>(PyList_GET_ITEM(in.operator_constraints, i));
        if (!constraint) raise(PyExc_ValueError, text::fill(Names::operator_constraint, i));
        const bool inequality = constraint->relation == relaxations::Relation::GreaterOrEqual;
        // Each constraint becomes one polynomial; its relation only decides which list it joins.
        Poly p = unwrap_or_raise(std::move(*constraint).into_polynomial_diff(), PyExc_ValueError);
        if (inequality) {
            VELMORA_LOG(Level::Debug, kRelaxationTarget, "Adding polynomial at index {} to the inequalities. ({})", i,
                        p.display());
            operator_inequalities.push_back(std::move(p));
        } else {
            VELMORA_LOG(Level::Debug, kRelaxationTarget, "Adding polynomial at index {} to the equalities. ({})", i,
                        p.display());
            operator_equalities.push_back(std::move(p));
        }
    }

    // Equality values keep the variant's scalar type, while the inequality values below are always
    // double.
    std::vector<std::pair<Poly, typename V::Scalar>> moment_equalities, normalization_equalities;
    std::vector<std::pair<Poly, double>> moment_inequalities, normalization_inequalities;
    VELMORA_LOG(Level::Debug, kRelaxationTarget, "Converting moment constraints.");
    convert_pairs<V>(in.moment_constraints,
                     {Names::moment_constraint,
                      "Adding moment constraints at index {} to the moment constraints inequalities. ({} >= {})",
                      "Adding moment constraints at index {} to the moment constraints equalities. ({} == {})"},
                     moment_equalities, moment_inequalities);
    VELMORA_LOG(Level::Debug, kRelaxationTarget, "Converting normalization constraints.");
    convert_pairs<V>(
        in.normalization_constraints,
        {Names::normalization_constraint,
         "Adding normalization constraints at index {} to the normalization constraints inequalities. ({} >= {})",
         "Adding normalization constraints at index {} to the normalization constraints equalities. ({} == {})"},
        normalization_equalities, normalization_inequalities);

    // The strategy is fixed when the relaxation is constructed, before set_relaxation sees the
    // substitutions.
    typename V::Relaxation relaxation(in.strategy);
    VELMORA_LOG(Level::Info, kRelaxationTarget, "Setting relaxation.");
    // All converted inputs are moved in. Every conversion error has already been raised before
    // this call, and an error from it becomes ValueError.
    unwrap_or_raise(relaxation.set_relaxation(in.level, std::move(variables), std::move(*objective),
                                              std::move(substitutions), std::move(operator_equalities),
                                              std::move(operator_inequalities), std::move(moment_equalities),
                                              std::move(moment_inequalities), std::move(normalization_equalities),
                                              std::move(normalization_inequalities)),
                    PyExc_ValueError);
    return wrap(std::move(relaxation));
}

PyObject* get_relaxation(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard([&]() -> PyObject* {
        const Arguments in = parse(args, nargs, kwnames);
        // The short-circuit skips inference, and with it every constraint-kind check in
        // infer_complex, when assume_real is true.
        const bool complex = !in.assume_real && infer_complex(in);

        // The operators are copied out of the Python objects, so later changes to the list do not
        // affect them.
        std::vector<CommutativeFamily::Op> commutative;
        std::vector<NonCommutativeFamily::Op> noncommutative;
        for (Py_ssize_t i = 0; i < length(in.variables); ++i) {
            PyObject* item = PyList_GET_ITEM(in.variables, i);
            // The commutative class is tried first; an item matching neither class reports its
            // index.
            if (auto* op = unwrap<CommutativeFamily::Op>(item)) commutative.push_back(*op);
            else if (auto* op = unwrap<NonCommutativeFamily::Op>(item)) noncommutative.push_back(*op);
            else raise(PyExc_ValueError, text::fill(messages::kVariable, i));
        }
        // Mixing is checked before emptiness. Since inference ran first, objective and constraint
        // errors are reported before variable errors.
        if (!commutative.empty() && !noncommutative.empty()) raise(PyExc_NotImplementedError, messages::kHybrid);
        if (commutative.empty() && noncommutative.empty()) raise(PyExc_ValueError, messages::kNoVariables);

        // The operator family and the complex flag pick one of four variants. For example,
        // commutative operators with a CP objective build ComplexCommutative.
        if (!commutative.empty())
            return complex ? build<ComplexCommutative>(in, std::move(commutative))
                           : build<RealCommutative>(in, std::move(commutative));
        return complex ? build<ComplexNonCommutative>(in, std::move(noncommutative))
                       : build<RealNonCommutative>(in, std::move(noncommutative));
    });
}

} // namespace

void init_get_relaxation(PyObject* module) {
    // Static because the function object made from it keeps a pointer to this definition.
    static PyMethodDef def{"get_relaxation",
                           reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&get_relaxation)),
                           METH_FASTCALL | METH_KEYWORDS, kDoc};
    // Null self and module arguments give a plain function with no bound object.
    Ref function = Ref::checked(PyCFunction_NewEx(&def, nullptr, nullptr));
    add_to_module(module, "get_relaxation", function.get());
}

} // namespace velmora::python
