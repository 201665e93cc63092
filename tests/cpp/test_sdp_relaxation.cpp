// Relaxation construction against a plain ordered-map implementation of the same algorithm, on seeded random
// problems of the four variants, plus the cases that show a specific behaviour.
#include <limits>
#include <optional>
#include <set>

#include "polynomials/rewriting.hpp"
#include "relaxations/sdp_relaxation.hpp"
#include "support.hpp"

namespace velmora::testing {
namespace {

using polynomials::Rewriter;
using polynomials::RewritingStrategy;
using polynomials::SubstitutionRules;
using relaxations::MomentMatrix;
using relaxations::SdpRelaxation;

// ---- the reference: ordered maps updated per insertion, exactly as the algorithm reads ---------------------

template <class S>
using RefPositions = std::map<std::pair<std::size_t, std::size_t>, S>;

// Reference form of a moment or localising matrix: each monomial maps to its positions and, unless
// it is self-adjoint, to the positions of its adjoint; size is the side length.
template <class M, class S>
struct RefMatrix {
    // Positions are keyed by (row, column) in a std::map, so they are walked in row-major order,
    // the order same_matrix compares them in.
    std::map<M, std::pair<RefPositions<S>, std::optional<RefPositions<S>>>> entries;
    std::size_t size = 0;
};

template <class M, class S>
struct RefRelaxation {
    using Poly = Polynomial<M, S>;
    // Fields mirror those of SdpRelaxation that same_relaxation compares, grouped by moment matrix
    // identifier where the library groups them.
    Poly objective;
    std::map<std::uint8_t, std::vector<Poly>> equalities, inequalities;
    std::vector<std::pair<Poly, S>> moment_equalities;
    // Moment inequalities keep a double bound, while equalities keep a scalar of the variant.
    std::vector<std::pair<Poly, double>> moment_inequalities;
    std::map<std::uint8_t, RefMatrix<M, S>> moment_matrices;
    std::map<std::uint8_t, std::vector<M>> generating_sets;
    std::map<std::uint8_t, std::vector<RefMatrix<M, S>>> localising_equalities, localising_inequalities;
};

// Builds a relaxation the plain way, with ordered maps updated once per insertion, and shares the
// strategy and rewriter with the library under test so the two differ only in how they build.
template <class M, class S>
struct Reference {
    using Poly = Polynomial<M, S>;
    using Op = typename M::Op;
    using Traits = polynomials::utils::ScalarTraits<S>;
    using Pos = RefPositions<S>;
    RewritingStrategy strategy;
    Rewriter<M> rewriter;

    // Both overloads apply the problem's strategy, so with None every rw returns its input
    // unchanged.
    Result<M> rw(const M& m) const { return polynomials::rewrite(m, strategy, rewriter); }
    Result<Poly> rw(const Poly& p) const { return polynomials::rewrite(p, strategy, rewriter); }

    /// (primary, secondary) or nullopt; the error of rewriting.
    Result<std::optional<std::pair<Pos*, Pos*>>> get_mut(RefMatrix<M, S>& matrix, const M& m) const {
        using Out = std::optional<std::pair<Pos*, Pos*>>;
        // A direct hit gives the entry's positions first and its adjoint positions second, or null
        // when the entry is self-adjoint.
        if (auto it = matrix.entries.find(m); it != matrix.entries.end()) {
            auto& [positions, adjoint] = it->second;
            return Out{{&positions, adjoint ? &*adjoint : nullptr}};
        }
        // Otherwise m may be stored under its rewritten adjoint; a failure to rewrite that adjoint
        // is the only error this method returns.
        VELMORA_TRY(a, rw(m.adjoint()));
        if (auto it = matrix.entries.find(a); it != matrix.entries.end()) {
            auto& [positions, adjoint] = it->second;
            // Found through the adjoint: m's own positions are that entry's adjoint ones, so the
            // pair is swapped.
            if (adjoint) return Out{{&*adjoint, &positions}};
            return Out{{&positions, nullptr}};
        }
        // An empty optional tells the caller that m is new to this matrix.
        return Out{};
    }

    // Gives the key an entry is stored under, whether it was reached through the adjoint, and
    // whether that entry lacks adjoint positions.
    Result<std::tuple<M, bool, bool>> get_canonical(const RefMatrix<M, S>& matrix, const M& m) const {
        if (auto it = matrix.entries.find(m); it != matrix.entries.end())
            return std::tuple<M, bool, bool>{m, false, !it->second.second.has_value()};
        VELMORA_TRY(a, rw(m.adjoint()));
        if (auto it = matrix.entries.find(a); it != matrix.entries.end())
            return std::tuple<M, bool, bool>{a, true, !it->second.second.has_value()};
        // The caller swaps this placeholder for the library's message naming the monomial.
        return make_error(std::string("not found"));
    }

    Result<RefMatrix<M, S>> localising(const Poly& p, std::uint8_t t, const std::vector<std::set<M>>& levels,
                                       const RefMatrix<M, S>& moment) const {
        std::vector<M> ms;
        // Generating monomials of levels 0 to t joined in level order; t selects how far into the
        // moment matrix's levels the rows reach.
        for (std::size_t l = 0; l < levels.size() && l <= t; ++l)
            ms.insert(ms.end(), levels[l].begin(), levels[l].end());
        RefMatrix<M, S> out;
        out.size = ms.size();
        for (std::size_t i = 0; i < ms.size(); ++i) {
            // Only the upper triangle j >= i is computed; each (j, i) is filled with the conjugate
            // of its (i, j) coefficient.
            for (std::size_t j = i; j < ms.size(); ++j) {
                // Entry (i, j) is ms[i]† p ms[j], rewritten; for i = j = 0 the identity leaves
                // just p.
                VELMORA_TRY(left, Poly::multiply_left(ms[i].adjoint(), p));
                VELMORA_TRY(product, left.multiply_right(ms[j]));
                VELMORA_TRY(q, rw(product));
                for (const auto& [e, c] : q.terms()) {
                    VELMORA_TRY(found, get_mut(out, e));
                    // A monomial already in this localising matrix adds c at (i, j) and conj(c) at
                    // (j, i), the mirror going to the adjoint positions when there are any.
                    if (found) {
                        auto [primary, secondary] = *found;
                        (*primary)[{i, j}] = Traits::add((*primary)[{i, j}], c);
                        if (i != j) {
                            Pos* target = secondary ? secondary : primary;
                            (*target)[{j, i}] = Traits::add((*target)[{j, i}], Traits::conj(c));
                        }
                        continue;
                    }
                    // A new monomial must already be a key of the moment matrix, directly or
                    // through its adjoint, and is stored under that key.
                    auto canonical = get_canonical(moment, e);
                    if (!canonical)
                        return make_error("Couldn't find the monomial " + e.display() + " in the moment matrix index.");
                    auto [k, through, real] = canonical.value();
                    Pos positions, adjoint;
                    if (real) {
                        positions[{i, j}] = c;
                        if (i != j) positions[{j, i}] = Traits::conj(c);
                        out.entries[k] = {positions, std::nullopt};
                    } else if (through) {
                        adjoint[{i, j}] = c;
                        if (i != j) positions[{j, i}] = Traits::conj(c);
                        out.entries[k] = {positions, adjoint};
                    } else {
                        positions[{i, j}] = c;
                        if (i != j) adjoint[{j, i}] = Traits::conj(c);
                        out.entries[k] = {positions, adjoint};
                    }
                }
            }
        }
        return out;
    }

    // The checks run in the library's phase order (operator constraints, normalisations,
    // objective, generating sets, localising matrices), because the first failure decides which
    // error text comes back and the seeded test compares those texts.
    Result<RefRelaxation<M, S>> build(std::uint8_t level, const std::vector<Op>& variables, const Poly& objective,
                                      const std::vector<Poly>& eqs, const std::vector<Poly>& ineqs,
                                      std::vector<std::pair<Poly, S>> meqs, std::vector<std::pair<Poly, double>> mineqs,
                                      std::vector<std::pair<Poly, S>> neqs,
                                      std::vector<std::pair<Poly, double>> nineqs) const {
        RefRelaxation<M, S> r;
        // Each variable and its adjoint go into the set of its moment matrix identifier; the set
        // removes the duplicate variables that random problems sometimes contain.
        std::map<std::uint8_t, std::set<Op>> sets;
        for (Op v : variables) {
            sets[v.moment_matrix_id()].insert(v);
            sets[v.moment_matrix_id()].insert(v.adjoint());
        }
        std::map<std::uint8_t, std::vector<std::size_t>> eq_index, ineq_index;
        // Equalities and inequalities share one loop; the original index of each constraint is
        // kept for the degree error.
        for (auto [input, out, indices, word] : {std::tuple{&eqs, &r.equalities, &eq_index, "equality"},
                                                 std::tuple{&ineqs, &r.inequalities, &ineq_index, "inequality"}}) {
            for (std::size_t i = 0; i < input->size(); ++i) {
                // No unique identifier means terms on several identifiers, or no terms at all:
                // Poly::sub(px, px) is empty and fails here.
                auto id = (*input)[i].get_unique_moment_matrix_id();
                if (!id)
                    return make_error(text::fill("The polynomial at index {} in the operator {} constraints isn't "
                                                 "defined using a unique moment matrix identifier.",
                                                 i, word));
                // The identifier must be one that some variable carries.
                if (!sets.contains(*id))
                    return make_error(text::fill("The polynomial at index {} in the operator {} constraints is "
                                                 "defined using the moment matrix identifier {} which isn't "
                                                 "associated with a moment matrix.",
                                                 i, word, *id));
                VELMORA_TRY(p, rw((*input)[i]));
                (*out)[*id].push_back(p);
                (*indices)[*id].push_back(i);
            }
        }
        std::set<std::uint8_t> mentioned;
        // Identifiers named by any term of the normalisation constraints are collected; every
        // other identifier gets the default below.
        for (const auto& [p, v] : neqs)
            for (const auto& [m, c] : p.terms()) mentioned.insert(m.moment_matrix_id());
        for (const auto& [p, v] : nineqs)
            for (const auto& [m, c] : p.terms()) mentioned.insert(m.moment_matrix_id());
        // The default fixes the identity of matrix k to 1, appended after the user's
        // normalisations in ascending identifier order.
        for (const auto& [k, set] : sets)
            if (!mentioned.contains(k)) neqs.emplace_back(Poly::of(M::identity(k), scalar<S>(1)), scalar<S>(1));
        // Final order: moment equalities, then normalisations, then defaults; likewise for
        // inequalities.
        meqs.insert(meqs.end(), neqs.begin(), neqs.end());
        mineqs.insert(mineqs.end(), nineqs.begin(), nineqs.end());
        for (auto& [p, v] : meqs) {
            VELMORA_TRY(q, rw(p));
            r.moment_equalities.emplace_back(q, v);
        }
        for (auto& [p, v] : mineqs) {
            VELMORA_TRY(q, rw(p));
            r.moment_inequalities.emplace_back(q, v);
        }
        VELMORA_TRY(obj, rw(objective));
        r.objective = obj;
        // The objective must be exactly Hermitian: the rewritten difference with its adjoint has
        // to be empty, with no tolerance.
        VELMORA_TRY(diff, rw(Poly::sub(obj, obj.adjoint())));
        if (!diff.empty())
            return make_error("The objective polynomial must be hermitian but its difference with its adjoint is " +
                              diff.display() + ".");
        for (const auto& [k, set] : sets) {
            std::vector<Op> letters(set.begin(), set.end());
            std::vector<std::set<M>> levels{{M::identity(k)}};
            for (unsigned length = 1; length <= level; ++length) {
                std::set<M> current;
                // digits counts through every word of this length like an odometer; for two
                // letters and length 2: 00, 01, 10, 11.
                std::vector<std::size_t> digits(length, 0);
                while (true) {
                    M m(letters[digits[0]]);
                    for (unsigned d = 1; d < length; ++d) {
                        VELMORA_TRY(next, M::multiply(m, letters[digits[d]]));
                        m = next;
                    }
                    // A rewritten word enters this level only if neither this level nor a lower
                    // one holds it; a projector's p p collapses to p and is dropped.
                    VELMORA_TRY(rewritten, rw(m));
                    bool seen = current.contains(rewritten);
                    for (const auto& lower : levels) seen = seen || lower.contains(rewritten);
                    if (!seen) current.insert(rewritten);
                    std::size_t d = length;
                    while (d > 0 && digits[d - 1] + 1 == letters.size()) --d;
                    if (d == 0) break;
                    ++digits[d - 1];
                    for (std::size_t e = d; e < length; ++e) digits[e] = 0;
                }
                levels.push_back(current);
            }
            std::vector<M> gen;
            // The generating set is the levels joined in order, each level in the ordering of
            // std::set.
            for (const auto& l : levels) gen.insert(gen.end(), l.begin(), l.end());
            RefMatrix<M, S> mm;
            mm.size = gen.size();
            for (std::size_t i = 0; i < gen.size(); ++i) {
                for (std::size_t j = i; j < gen.size(); ++j) {
                    M e = gen[j];
                    // Row 0 is the identity, so the entry is gen[j] itself, already rewritten,
                    // with no product needed.
                    if (i != 0) {
                        VELMORA_TRY(product, M::multiply(gen[i].adjoint(), gen[j]));
                        VELMORA_TRY(rewritten, rw(product));
                        e = rewritten;
                    }
                    // A known monomial gets 1 at (i, j) and at (j, i), the mirror going to its
                    // adjoint positions if it has any.
                    VELMORA_TRY(found, get_mut(mm, e));
                    if (found) {
                        auto [primary, secondary] = *found;
                        (*primary)[{i, j}] = scalar<S>(1);
                        (*(secondary ? secondary : primary))[{j, i}] = scalar<S>(1);
                        continue;
                    }
                    // With real scalars every entry counts as self-adjoint; with complex ones the
                    // rewritten adjoint must equal e.
                    bool self_adjoint = true;
                    if constexpr (std::is_same_v<S, Complex>) {
                        VELMORA_TRY(a, rw(e.adjoint()));
                        self_adjoint = a == e;
                    }
                    Pos positions, adjoint;
                    positions[{i, j}] = scalar<S>(1);
                    if (self_adjoint) {
                        positions[{j, i}] = scalar<S>(1);
                        mm.entries[e] = {positions, std::nullopt};
                    } else {
                        adjoint[{j, i}] = scalar<S>(1);
                        mm.entries[e] = {positions, adjoint};
                    }
                }
            }
            for (auto [in, indices, out, word] :
                 {std::tuple{&r.equalities, &eq_index, &r.localising_equalities, "equality"},
                  std::tuple{&r.inequalities, &ineq_index, &r.localising_inequalities, "inequality"}}) {
                // operator[] creates the list before the check, so every moment matrix gets a
                // localising list, empty when it has no constraints.
                auto& list = (*out)[k];
                if (!in->contains(k)) continue;
                for (std::size_t c = 0; c < in->at(k).size(); ++c) {
                    const Poly& p = in->at(k)[c];
                    // Example: level 1 allows degree up to 2; degree 3 fails and reports the
                    // constraint's original index.
                    if (p.degree() > 2u * level)
                        return make_error(text::fill(relaxations::messages::kLocalisingDegree, indices->at(k)[c], word,
                                                     p.degree(), level));
                    // t = (2 * level - degree) / 2 with integer division: level 1 and degree 1
                    // give 0, level 2 and degree 2 give 1.
                    VELMORA_TRY(l, localising(p, static_cast<std::uint8_t>((2u * level - p.degree()) / 2), levels, mm));
                    list.push_back(l);
                }
            }
            r.moment_matrices[k] = mm;
            r.generating_sets[k] = gen;
        }
        return r;
    }
};

// ---- comparison -----------------------------------------------------------------------------------------

template <class M, class S>
::testing::AssertionResult same_matrix(const MomentMatrix<S, M>& got, const RefMatrix<M, S>& want) {
    // The library's own invariant check runs before any content is compared.
    if (!got.is_canonical()) return ::testing::AssertionFailure() << "matrix breaks its invariants";
    if (got.size() != want.size) return ::testing::AssertionFailure() << "size " << got.size() << " != " << want.size;
    if (got.entry_count() != want.entries.size())
        return ::testing::AssertionFailure() << "entries " << got.entry_count() << " != " << want.entries.size();
    // got's entries are walked in lockstep with the reference map, so they must come out in the
    // same ascending key order.
    auto it = want.entries.begin();
    for (const auto& e : got.entries()) {
        const auto& [key, value] = *it++;
        if (!(got.key(e) == key))
            return ::testing::AssertionFailure() << got.key(e).display() << " != " << key.display();
        // Positions are compared one by one in row-major order, coefficients through bits rather
        // than ==.
        auto same = [&](relaxations::PositionsView<S> v, const RefPositions<S>& ref) {
            if (v.count != ref.size()) return false;
            std::size_t k = 0;
            for (const auto& [rc, c] : ref) {
                if (v.rows[k] != rc.first || v.cols[k] != rc.second || bits(v.data[k]) != bits(c)) return false;
                ++k;
            }
            return true;
        };
        if (!same(got.positions(e), value.first))
            return ::testing::AssertionFailure() << "positions of " << key.display() << " differ";
        auto adjoint = got.adjoint_positions(e);
        // Adjoint positions must be present on both sides or on neither, and equal when present.
        if (adjoint.has_value() != value.second.has_value() || (adjoint && !same(*adjoint, *value.second)))
            return ::testing::AssertionFailure() << "adjoint positions of " << key.display() << " differ";
    }
    return ::testing::AssertionSuccess();
}

template <class M, class S>
::testing::AssertionResult same_relaxation(const SdpRelaxation<M, S>& got, const RefRelaxation<M, S>& want) {
    // Each part is compared in turn and the first difference is reported.
    if (auto r = identical(got.objective, want.objective); !r) return r;
    auto same_polys = [](const auto& a, const auto& b) {
        if (a.size() != b.size()) return false;
        for (const auto& [k, list] : a) {
            if (!b.contains(k) || b.at(k).size() != list.size()) return false;
            for (std::size_t i = 0; i < list.size(); ++i)
                if (!identical(list[i], b.at(k)[i])) return false;
        }
        return true;
    };
    if (!same_polys(got.equalities, want.equalities) || !same_polys(got.inequalities, want.inequalities))
        return ::testing::AssertionFailure() << "operator constraints differ";
    auto same_pairs = [](const auto& a, const auto& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!identical(a[i].first, b[i].first) || bits(a[i].second) != bits(b[i].second)) return false;
        return true;
    };
    if (!same_pairs(got.moment_equalities, want.moment_equalities) ||
        !same_pairs(got.moment_inequalities, want.moment_inequalities))
        return ::testing::AssertionFailure() << "moment constraints differ";
    // Generating sets are compared with ==, order included.
    if (got.generating_sets != want.generating_sets) return ::testing::AssertionFailure() << "generating sets differ";
    if (got.moment_matrices.size() != want.moment_matrices.size())
        return ::testing::AssertionFailure() << "moment matrix count differs";
    for (const auto& [k, m] : got.moment_matrices)
        if (auto r = same_matrix(m, want.moment_matrices.at(k)); !r) return r << " (moment matrix " << int{k} << ")";
    for (auto [a, b] : {std::pair{&got.localising_moment_matrices_equalities, &want.localising_equalities},
                        std::pair{&got.localising_moment_matrices_inequalities, &want.localising_inequalities}}) {
        if (a->size() != b->size()) return ::testing::AssertionFailure() << "localising key sets differ";
        for (const auto& [k, list] : *a) {
            if (list.size() != b->at(k).size()) return ::testing::AssertionFailure() << "localising counts differ";
            for (std::size_t i = 0; i < list.size(); ++i)
                if (auto r = same_matrix(list[i], b->at(k)[i]); !r) return r << " (localising " << i << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// ---- random problems ------------------------------------------------------------------------------------

template <class V>
struct Problem {
    using M = typename V::Mono;
    using S = typename V::Scalar;
    using Poly = typename V::Poly;
    std::uint8_t level = 0;
    RewritingStrategy strategy = RewritingStrategy::Greedy;
    std::vector<typename V::Op> variables;
    SubstitutionRules<M> rules;
    Poly objective;
    std::vector<Poly> eqs, ineqs;
    std::vector<std::pair<Poly, S>> meqs, neqs;
    std::vector<std::pair<Poly, double>> mineqs, nineqs;
};

template <class V>
Problem<V> random_problem(std::mt19937_64& rng) {
    using M = typename V::Mono;
    using Op = typename V::Op;
    using Poly = typename V::Poly;
    using S = typename V::Scalar;
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
    Problem<V> pb;
    // Level 0 about one time in eight, otherwise 1 to 3.
    pb.level = static_cast<std::uint8_t>(pick(8) == 0 ? 0 : 1 + pick(3));
    pb.strategy = pick(5) == 0 ? RewritingStrategy::None : RewritingStrategy::Greedy;
    // One problem in four uses two moment matrix identifiers, 0 and 2, leaving 1 unused.
    const int ids = pick(4) == 0 ? 2 : 1;
    std::vector<Op> pool;
    for (int id = 0; id < ids; ++id) {
        const int count = 1 + pick(3);
        for (int v = 0; v < count; ++v) {
            const int kind = pick(3);
            Flags flags{false, kind == 1, kind == 2};
            // The label is a or b and the second argument is the operator's position within its
            // identifier, so the same label can appear twice.
            pool.push_back(make_op<Op>(U'a' + static_cast<char32_t>(pick(2)), static_cast<std::uint8_t>(v),
                                       static_cast<std::uint8_t>(id * 2), flags));
        }
    }
    pb.variables = pool;
    // One problem in three repeats a variable.
    if (pick(3) == 0) pb.variables.push_back(pool[static_cast<std::size_t>(pick(static_cast<int>(pool.size())))]);
    // Letters of the same identifier as `o`, adjoints included.
    auto letter_like = [&](Op o) {
        std::vector<Op> same;
        for (Op p : pool)
            if (p.moment_matrix_id() == o.moment_matrix_id()) same.push_back(pick(2) ? p : p.adjoint());
        return same[static_cast<std::size_t>(pick(static_cast<int>(same.size())))];
    };
    auto word = [&](Op first, int length) {
        M m(first);
        // Every letter after the first is drawn from the first letter's identifier, so a word
        // never mixes identifiers.
        for (int k = 1; k < length; ++k) m = M::multiply(m, letter_like(first)).value();
        return m;
    };
    std::map<M, M> rules;
    for (int r = pick(4); r-- > 0;) {
        Op first = letter_like(pool[static_cast<std::size_t>(pick(static_cast<int>(pool.size())))]);
        M pattern = word(first, 2);
        const int shape = pick(3);
        // Shape 0 gives the identity, shapes 1 and 2 give a word of that length.
        M replacement = shape == 0 ? M::identity(first.moment_matrix_id()) : word(letter_like(first), shape);
        // A rule is kept only when it lowers the degree or, in non-commutative variants, replaces
        // a pair by another pair; later rules overwrite earlier ones with the same pattern.
        if (pattern.degree() > replacement.degree() || (shape == 2 && M::is_commutative == false))
            rules[pattern] = replacement;
    }
    pb.rules.assign(rules.begin(), rules.end());
    // Never zero (zero terms vanish from sums and leave polynomials empty); fractions make the order of
    // additions show in the sums.
    auto coefficient = [&]() {
        static const double values[] = {1, -1, 2, 0.1, 1.0 / 3, -0.7, 0.3};
        // Imaginary parts appear only in complex variants, and there only one time in three.
        const double re = values[pick(7)], im = V::complex && pick(3) == 0 ? values[pick(7)] : 0.0;
        return scalar<S>(re, im);
    };
    auto polynomial = [&](int terms, int max_degree, bool mixed) {
        Poly p;
        for (int t = 0; t < terms; ++t) {
            Op o = pool[static_cast<std::size_t>(pick(static_cast<int>(pool.size())))];
            // Unless mixed, every term uses pool[0]'s identifier, so the polynomial has a unique
            // identifier.
            if (!mixed) o = letter_like(pool[0]);
            const int degree = pick(max_degree + 1);
            M m = degree == 0 ? M::identity(o.moment_matrix_id()) : word(letter_like(o), degree);
            // Terms are merged with add, so repeated monomials combine their coefficients.
            p = Poly::add(p, Poly::of(m, coefficient()));
        }
        // A lone signed zero is kept by a one-term polynomial and travels through the products.
        if (terms == 1 && pick(10) == 0) p = Poly::of(p.terms().front().first, scalar<S>(-0.0));
        return p;
    };
    Poly obj = polynomial(pick(4), 2, true);
    pb.objective = pick(2) ? Poly::add(obj, obj.adjoint()) : obj; // mostly Hermitian, sometimes not
    // Constraints mostly fit the level; now and then one mixes identifiers or is of too high a degree.
    const int fitting = std::min(2, 2 * pb.level);
    for (int c = pick(3); c-- > 0;) pb.eqs.push_back(polynomial(1 + pick(3), fitting, pick(12) == 0));
    for (int c = pick(3); c-- > 0;)
        pb.ineqs.push_back(polynomial(1 + pick(3), pick(12) == 0 ? 5 : fitting, pick(12) == 0));
    for (int c = pick(2); c-- > 0;) pb.meqs.emplace_back(polynomial(2, 2, true), coefficient());
    // Bounds are -1, 0 or 1.
    for (int c = pick(2); c-- > 0;) pb.mineqs.emplace_back(polynomial(2, 2, true), pick(3) - 1.0);
    // Both user normalisations name identifier 0, so only identifier 2, when present, gets a
    // default.
    if (pick(3) == 0) pb.neqs.emplace_back(Poly::of(M::identity(0), scalar<S>(1)), scalar<S>(0.5));
    if (pick(4) == 0) pb.nineqs.emplace_back(Poly::of(M::identity(0), scalar<S>(1)), 0.25);
    return pb;
}

template <class V>
class RelaxationReference : public ::testing::Test {};
TYPED_TEST_SUITE(RelaxationReference, AllVariants, VariantNames);

TYPED_TEST(RelaxationReference, SeededRandomProblemsMatchTheOrderedMapAlgorithm) {
    using V = TypeParam;
    using M = typename V::Mono;
    using S = typename V::Scalar;
    // The seed fixes all 300 problems, so the counts checked at the end are reproducible.
    std::mt19937_64 rng(20261214);
    int built = 0, failed = 0;
    std::size_t localising = 0, non_real = 0, largest = 0;
    for (int trial = 0; trial < 300; ++trial) {
        Problem<V> pb = random_problem<V>(rng);
        // Reference and library share strategy and rules, so any difference comes from
        // construction alone.
        Reference<M, S> ref{pb.strategy, Rewriter<M>(pb.rules)};
        auto want =
            ref.build(pb.level, pb.variables, pb.objective, pb.eqs, pb.ineqs, pb.meqs, pb.mineqs, pb.neqs, pb.nineqs);
        SdpRelaxation<M, S> got(pb.strategy);
        auto result = got.set_relaxation(pb.level, pb.variables, pb.objective, pb.rules, pb.eqs, pb.ineqs, pb.meqs,
                                         pb.mineqs, pb.neqs, pb.nineqs);
        ASSERT_EQ(result.has_value(), want.has_value())
            << "trial " << trial << ": " << (result ? want.error() : result.error());
        if (!result) {
            // When both fail, the texts must match exactly, which checks that the reference runs
            // its checks in the library's order.
            EXPECT_EQ(result.error(), want.error()) << "trial " << trial;
            ++failed;
            continue;
        }
        ++built;
        for (const auto& [k, list] : got.localising_moment_matrices_inequalities) localising += list.size();
        for (const auto& [k, m] : got.moment_matrices) {
            // Entries with adjoint positions are the non-real moments counted for complex
            // variants.
            for (const auto& e : m.entries()) non_real += e.has_adjoint;
            largest = std::max(largest, m.entry_count());
        }
        EXPECT_TRUE(same_relaxation(got, want.value())) << "trial " << trial;
    }
    // Both outcomes must be well represented for the comparison to mean something.
    EXPECT_GT(built, 150);
    EXPECT_GT(failed, 30);
    EXPECT_GT(localising, 100u);
    // Large matrices rank their entries another way than small ones.
    EXPECT_GT(largest, 256u);
    if constexpr (V::complex) {
        EXPECT_GT(non_real, 1000u);
    }
}

// ---- behaviours worth seeing one by one ------------------------------------------------------------------

template <class V>
struct Built {
    using M = typename V::Mono;
    using S = typename V::Scalar;
    // The relaxation and the outcome of set_relaxation are kept together so a test can inspect
    // either.
    SdpRelaxation<M, S> relaxation;
    Result<void> result;
};

template <class V>
Built<V> build(std::uint8_t level, std::vector<typename V::Op> variables, typename V::Poly objective = {},
               std::vector<typename V::Poly> equalities = {}, std::vector<typename V::Poly> inequalities = {},
               SubstitutionRules<typename V::Mono> rules = {}) {
    Built<V> b;
    // Rules go in after the objective, as set_relaxation takes them; the four moment constraint
    // lists are left empty, so every matrix gets its default normalisation.
    b.result = b.relaxation.set_relaxation(level, std::move(variables), std::move(objective), std::move(rules),
                                           std::move(equalities), std::move(inequalities), {}, {}, {}, {});
    return b;
}

template <class V>
class RelaxationCases : public LoggingTest {};
TYPED_TEST_SUITE(RelaxationCases, AllVariants, VariantNames);

TYPED_TEST(RelaxationCases, LevelZeroIsTheIdentityAlone) {
    using V = TypeParam;
    using M = typename V::Mono;
    auto b = build<V>(0, {make_op<typename V::Op>('x', 0), make_op<typename V::Op>('y', 1)});
    ASSERT_TRUE(b.result.has_value());
    // At level 0 the generating set is the identity alone, a 1 x 1 matrix with its one entry at
    // (0, 0) and no adjoint positions.
    EXPECT_EQ(b.relaxation.generating_sets.at(0), std::vector<M>{M::identity(0)});
    const auto& mm = b.relaxation.moment_matrices.at(0);
    ASSERT_EQ(mm.size(), 1u);
    ASSERT_EQ(mm.entry_count(), 1u);
    EXPECT_EQ(mm.key(mm.entries()[0]), M::identity(0));
    const auto p = mm.positions(mm.entries()[0]);
    ASSERT_EQ(p.count, 1u);
    EXPECT_EQ(std::pair(p.rows[0], p.cols[0]), std::pair(0u, 0u));
    EXPECT_FALSE(mm.adjoint_positions(mm.entries()[0]).has_value());
}

TYPED_TEST(RelaxationCases, IdentifiersZeroAndTwoGiveTwoMatricesAndDefaultNormalisations) {
    using V = TypeParam;
    using M = typename V::Mono;
    // The third argument is the identifier, so variables on 2 and 0 give two matrices, and the
    // defaults come out in ascending order, 0 before 2.
    auto b = build<V>(1, {make_op<typename V::Op>('x', 0, 2), make_op<typename V::Op>('x', 0, 0)});
    ASSERT_TRUE(b.result.has_value());
    const auto& r = b.relaxation;
    EXPECT_EQ(r.moment_matrices.size(), 2u);
    EXPECT_TRUE(r.moment_matrices.contains(0) && r.moment_matrices.contains(2));
    ASSERT_EQ(r.moment_equalities.size(), 2u);
    EXPECT_EQ(r.moment_equalities[0].first.terms().front().first, M::identity(0));
    EXPECT_EQ(r.moment_equalities[1].first.terms().front().first, M::identity(2));
    EXPECT_EQ(bits(r.moment_equalities[1].second), bits(scalar<typename V::Scalar>(1)));
    for (const auto* group : {&r.localising_moment_matrices_equalities, &r.localising_moment_matrices_inequalities}) {
        EXPECT_EQ(group->size(), 2u);
        // Each identifier has a localising list, empty because no constraints were given.
        for (const auto& [k, list] : *group) EXPECT_TRUE(list.empty());
    }
    EXPECT_TRUE(r.equalities.empty());
}

TYPED_TEST(RelaxationCases, ProjectorCollapseLeavesALevelEmpty) {
    using V = TypeParam;
    using Op = typename V::Op;
    auto b = build<V>(2, {make_op<Op>('p', 0, 0, {.projector = true})});
    ASSERT_TRUE(b.result.has_value());
    // p p collapses to p, already in level 1, so level 2 adds nothing.
    EXPECT_EQ(b.relaxation.generating_sets.at(0).size(), 2u); // I, p; p p is p again
    EXPECT_EQ(b.relaxation.moment_matrices.at(0).entry_count(), 2u);
}

TYPED_TEST(RelaxationCases, ErrorsNameTheirIndices) {
    using V = TypeParam;
    using M = typename V::Mono;
    using Poly = typename V::Poly;
    using Op = typename V::Op;
    const Op x = make_op<Op>('x', 0), y1 = make_op<Op>('y', 0, 1), z3 = make_op<Op>('z', 0, 3);
    const Poly px = Poly::of(M(x)), mixed = Poly::add(px, Poly::of(M(y1)));
    const std::vector<Op> vars{x, y1};
    // mixed has terms on identifiers 0 and 1, so the error names index 1.
    EXPECT_EQ(build<V>(1, vars, {}, {px, mixed}).result.error(),
              "The polynomial at index 1 in the operator equality constraints isn't defined using a unique moment "
              "matrix identifier.");
    EXPECT_EQ(build<V>(1, vars, {}, {}, {Poly::sub(px, px)}).result.error(),
              "The polynomial at index 0 in the operator inequality constraints isn't defined using a unique "
              "moment matrix identifier.");
    // z3 is on identifier 3, which no variable carries.
    EXPECT_EQ(build<V>(1, vars, {}, {}, {px, px, Poly::of(M(z3))}).result.error(),
              "The polynomial at index 2 in the operator inequality constraints is defined using the moment matrix "
              "identifier 3 which isn't associated with a moment matrix.");
    const Poly cubic = Poly::of(M::power(x, 3));
    EXPECT_EQ(build<V>(1, vars, {}, {px, cubic}).result.error(),
              "The polynomial at index 1 in the operator equality constraints has degree 3, which exceeds twice the "
              "relaxation level 1: no localising matrix exists at this level.");
    // A constraint on an operator that is not among the variables has no moment to stand for.
    const Op w = make_op<Op>('w', 5);
    // w shares identifier 0 with x but is not a variable; at level 1 and degree 1, t is 0, and the
    // lookup of w in the moment matrix fails.
    EXPECT_EQ(build<V>(1, {x}, {}, {}, {Poly::of(M(w))}).result.error(),
              "Couldn't find the monomial " + M(w).display() + " in the moment matrix index.");
}

TYPED_TEST(RelaxationCases, ObjectiveMustBeHermitianWithoutTolerance) {
    using V = TypeParam;
    using M = typename V::Mono;
    using Poly = typename V::Poly;
    using Op = typename V::Op;
    const Op x = make_op<Op>('x', 0); // not real: x and its adjoint differ
    // a x + b x† is Hermitian when a and b are equal reals: its adjoint is b x + a x†.
    auto pair = [&](double a, double b) {
        return Poly::add(Poly::of(M(x), scalar<typename V::Scalar>(a)),
                         Poly::of(M(x.adjoint()), scalar<typename V::Scalar>(b)));
    };
    const double inf = std::numeric_limits<double>::infinity();
    // With Trace records wanted the full check runs; without them the terms may be paired up instead.
    for (const bool traced : {true, false}) {
        if (!traced) log::reset_for_testing();
        EXPECT_TRUE(build<V>(1, {x}, pair(1, 1)).result.has_value());
        // The empty objective passes the check.
        EXPECT_TRUE(build<V>(1, {x}, Poly{}).result.has_value());
        // Off by one unit in the last place; infinite coefficients pair up in form, but inf - inf is not zero.
        for (const Poly& objective : {pair(1, 1 + 1e-15), pair(inf, inf)}) {
            const auto result = build<V>(1, {x}, objective).result;
            ASSERT_FALSE(result.has_value()) << objective.display();
            EXPECT_TRUE(result.error().starts_with("The objective polynomial must be hermitian but its difference "
                                                   "with its adjoint is "))
                << result.error();
        }
    }
}

TEST_F(LoggingTest, ConstructionRecordsItsPhases) {
    using V = RealNonCommutative;
    using Op = V::Op;
    using M = V::Mono;
    const Op a = make_op<Op>('A', 0, 0, {.real = true});
    // Records written before the build are cleared, so only this construction's records are
    // checked.
    logger.records.clear();
    auto b = build<V>(1, {a}, {}, {}, {V::Poly::of(M(a))});
    ASSERT_TRUE(b.result.has_value());
    std::vector<std::string> debug;
    for (const auto& r : logger.records) {
        if (r.target != "velmora::relaxations::sdp_relaxation") continue;
        // Trace records are skipped; the phase messages at the other levels must appear in exactly
        // this order.
        if (r.level == log::Level::Trace) continue;
        debug.push_back(r.message);
    }
    EXPECT_EQ(debug, (std::vector<std::string>{
                         "Partitioning operator equalities constraints.",
                         "Partitioning operator inequalities constraints.",
                         "Setting default normalization constraint for the moment matrix at index 0.",
                         "Rewriting objective.",
                         "Checking if objective is hermitian.",
                         "Generating indexing set for moment matrix identifier 0.",
                         "Generating monomials of length 1.",
                         "Computing localizing matrices for equality constraints.",
                         "Computing localizing matrices for inequality constraints.",
                         "Finished setting relaxation.",
                     }));
    EXPECT_EQ(logger.records.back().level, log::Level::Info);
    bool traced = false;
    // The Trace record for the first new monomial must still have been written.
    for (const auto& r : logger.records) traced = traced || r.message == "New monomial: A(0).";
    EXPECT_TRUE(traced);
}

TEST(RelaxationComplexCommutative, NonRealVariableMirrorsItsPositions) {
    using V = ComplexCommutative;
    using Op = V::Op;
    using M = V::Mono;
    using Poly = V::Poly;
    const Op x = make_op<Op>('x', 0);
    const Poly constraint = Poly::add(Poly::of(M(x)), Poly::of(M(x.adjoint())));
    auto b = build<V>(1, {x}, {}, {}, {constraint});
    ASSERT_TRUE(b.result.has_value());
    const auto& r = b.relaxation;
    // x is not real, so x and x† are separate generating monomials.
    EXPECT_EQ(r.generating_sets.at(0), (std::vector<M>{M::identity(0), M(x), M(x.adjoint())}));
    const auto& mm = r.moment_matrices.at(0);
    const auto* ex = mm.find(M(x));
    ASSERT_NE(ex, nullptr);
    ASSERT_TRUE(mm.adjoint_positions(*ex).has_value());
    // Every (row, column) of x must reappear transposed among the positions returned for x†.
    auto direct = mm.positions_of(M(x)).value(), mirrored = mm.positions_of(M(x.adjoint())).value();
    ASSERT_EQ(direct.count, mirrored.count);
    for (std::size_t k = 0; k < direct.count; ++k) {
        bool found = false;
        for (std::size_t l = 0; l < mirrored.count; ++l)
            found = found || (mirrored.rows[l] == direct.cols[k] && mirrored.cols[l] == direct.rows[k]);
        EXPECT_TRUE(found);
    }
    // In a commutative variant x x† equals its own adjoint, so its entry has no adjoint positions.
    const auto* xx = mm.find(M::multiply(x, x.adjoint()).value());
    ASSERT_NE(xx, nullptr);
    EXPECT_FALSE(xx->has_adjoint);
    // x + x† at t = 0: (0, 0) once in the positions of x and once in its adjoint positions.
    const auto& l = r.localising_moment_matrices_inequalities.at(0).at(0);
    ASSERT_EQ(l.size(), 1u);
    ASSERT_EQ(l.entry_count(), 1u);
    const auto& e = l.entries()[0];
    EXPECT_EQ(l.key(e), M(x));
    const auto p = l.positions(e), a = l.adjoint_positions(e).value();
    ASSERT_EQ(p.count, 1u);
    ASSERT_EQ(a.count, 1u);
    EXPECT_EQ(bits(p.data[0]), bits(Complex{1, 0}));
    EXPECT_EQ(bits(a.data[0]), bits(Complex{1, 0}));
}

TEST(RelaxationRealNonCommutative, CancellingTermsLeaveAPositionHoldingZero) {
    using V = RealNonCommutative;
    using Op = V::Op;
    using M = V::Mono;
    using Poly = V::Poly;
    const Op a = make_op<Op>('A', 0, 0, {.real = true}), b = make_op<Op>('B', 1, 0, {.real = true});
    // AB and BA are one moment in a real relaxation: at t = 0 their coefficients meet at (0, 0).
    const Poly commutator = Poly::sub(Poly::of(M::multiply(a, b).value()), Poly::of(M::multiply(b, a).value()));
    auto built = build<V>(1, {a, b}, {}, {commutator});
    ASSERT_TRUE(built.result.has_value());
    const auto& l = built.relaxation.localising_moment_matrices_equalities.at(0).at(0);
    ASSERT_EQ(l.entry_count(), 1u);
    const auto p = l.positions(l.entries()[0]);
    ASSERT_EQ(p.count, 1u);
    // The position is kept, holding zero with the bits of +0.0, rather than removed.
    EXPECT_EQ(bits(p.data[0]), bits(0.0));
}

TYPED_TEST(RelaxationCases, LocalisingMatrixOnItsOwnMatchesTheConstruction) {
    using V = TypeParam;
    using M = typename V::Mono;
    using Poly = typename V::Poly;
    using Op = typename V::Op;
    const Op x = make_op<Op>('x', 0), y = make_op<Op>('y', 1, 0, {.real = true});
    // g = 1 - x†x has degree 2, so at level 2 its localising matrix uses t = (4 - 2) / 2 = 1.
    const Poly g = Poly::sub(Poly::of(M::identity(0)), Poly::of(M::multiply(x.adjoint(), x).value()));
    auto b = build<V>(2, {x, y}, {}, {}, {g});
    ASSERT_TRUE(b.result.has_value());
    const auto& r = b.relaxation;
    // The levels of the generating set: identity, then words of length 1, then of length 2.
    std::vector<std::vector<M>> levels(3);
    // The generating set is split by degree, rebuilding the levels the construction used.
    for (const M& m : r.generating_sets.at(0)) levels[m.degree()].push_back(m);
    // Built directly with t = 1, the matrix must match the stored one in size, entry order,
    // positions and coefficient bits.
    auto alone = relaxations::get_localising_moment_matrix(
        r.inequalities.at(0).at(0), 1, levels, r.moment_matrices.at(0), r.substitution_strategy, r.rewriter());
    ASSERT_TRUE(alone.has_value()) << alone.error();
    const auto& built = r.localising_moment_matrices_inequalities.at(0).at(0);
    ASSERT_EQ(alone.value().size(), built.size());
    ASSERT_EQ(alone.value().entry_count(), built.entry_count());
    for (std::size_t k = 0; k < built.entry_count(); ++k) {
        const auto& e = built.entries()[k];
        const auto& f = alone.value().entries()[k];
        EXPECT_EQ(alone.value().key(f), built.key(e));
        const auto p = alone.value().positions(f), q = built.positions(e);
        ASSERT_EQ(p.count, q.count);
        for (std::size_t i = 0; i < p.count; ++i) {
            EXPECT_EQ(std::pair(p.rows[i], p.cols[i]), std::pair(q.rows[i], q.cols[i]));
            EXPECT_EQ(bits(p.data[i]), bits(q.data[i]));
        }
        EXPECT_EQ(alone.value().adjoint_positions(f).has_value(), built.adjoint_positions(e).has_value());
    }
}

} // namespace
} // namespace velmora::testing
