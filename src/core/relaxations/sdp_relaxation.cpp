// Relaxation construction. The ordered maps of the data model are reached by hashing: monomials are indexed in
// open-addressing tables, positions are appended to flat vectors and ordered once per matrix at the end, with
// every coefficient accumulated in the order the ordered-map algorithm prescribes.
#include "relaxations/sdp_relaxation.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>

#include "common/capacity.hpp"
#include "common/interrupt.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "relaxations/construction/generating_set.hpp"
#include "relaxations/construction/hermiticity.hpp"
#include "relaxations/construction/localising.hpp"
#include "relaxations/construction/moment_matrix_builder.hpp"
#include "relaxations/construction/monomial_table.hpp"
#include "relaxations/word_rewriter.hpp"

namespace velmora::relaxations {

using log::Level;
using polynomials::Polynomial;
using polynomials::Rewriter;
using polynomials::RewritingStrategy;
using polynomials::utils::ScalarTraits;

// The steps of the construction live in relaxations/construction/, one room each.
using namespace construction;

// Fills the relaxation's members step by step, numbered in the comments below. On any error it
// returns at once, leaving members filled up to that point. One memo serves every step, so a
// monomial met in constraints, the objective and the generating sets is rewritten only once.
template <class M, class S>
Result<void> SdpRelaxation<M, S>::set_relaxation(std::uint8_t level, std::vector<Op> variables, Poly objective_in,
                                                 Rules substitutions, std::vector<Poly> operator_equalities,
                                                 std::vector<Poly> operator_inequalities,
                                                 std::vector<std::pair<Poly, S>> moment_equalities_in,
                                                 std::vector<std::pair<Poly, double>> moment_inequalities_in,
                                                 std::vector<std::pair<Poly, S>> normalization_equalities,
                                                 std::vector<std::pair<Poly, double>> normalization_inequalities) {
    // 1. Variable sets.
    std::map<std::uint8_t, std::set<Op>> variable_sets;
    // Each variable and its adjoint go into the ordered set of the variable's moment matrix id. A
    // repeated or self-adjoint variable is therefore kept once.
    for (Op v : variables) {
        const Op a = v.adjoint();
        const std::uint8_t k = v.moment_matrix_id();
        auto found = variable_sets.find(k);
        if (found == variable_sets.end()) {
            VELMORA_LOG(Level::Trace, kRelaxationTarget,
                        "Creating moment matrix with identifier {} and adding {} and its adjoint {} to the variables "
                        "set.",
                        k, v.display(), a.display());
            variable_sets.emplace(k, std::set<Op>{v, a});
        } else {
            VELMORA_LOG(Level::Trace, kRelaxationTarget, "Adding {} to the variables set.", v.display());
            found->second.insert(v);
            VELMORA_LOG(Level::Trace, kRelaxationTarget, "Adding the adjoint {} to the variable set.", a.display());
            found->second.insert(a);
        }
    }
    // The input list is released here; nothing below reads it.
    variables = {};

    // 2. Substitutions.
    m_substitutions = std::move(substitutions);
    // The rewriter is built over the member copy of the rules. The memo keeps a reference to
    // m_rewriter, and it is inactive when the strategy is None or there are no rules.
    m_rewriter = Rewriter<M>(m_substitutions);
    RewriteMemo<M> memo(substitution_strategy, m_rewriter);

    // 3, 4. Operator constraints, grouped by identifier; each remembers its input index for messages.
    std::map<std::uint8_t, std::vector<std::size_t>> equality_indices, inequality_indices;
    // Each constraint must involve a single moment matrix id, and that id must have variables.
    // Errors name the constraint by its input position i. indices stays parallel to out for each
    // id, so step 11 can report input positions too.
    auto partition = [&](std::vector<Poly>& input, std::map<std::uint8_t, std::vector<Poly>>& out,
                         std::map<std::uint8_t, std::vector<std::size_t>>& indices, const char* not_unique,
                         const char* unknown_id) -> Result<void> {
        for (std::size_t i = 0; i < input.size(); ++i) {
            auto id = input[i].get_unique_moment_matrix_id();
            if (!id) return make_error(text::fill(not_unique, i));
            if (!variable_sets.contains(*id)) return make_error(text::fill(unknown_id, i, *id));
            VELMORA_TRY(rewritten, memo.rewrite(input[i]));
            out[*id].push_back(std::move(rewritten));
            indices[*id].push_back(i);
        }
        return {};
    };
    VELMORA_LOG(Level::Debug, kRelaxationTarget, "Partitioning operator equalities constraints.");
    if (auto r = partition(operator_equalities, equalities, equality_indices, messages::kEqualityNotUnique,
                           messages::kEqualityUnknownId);
        !r)
        return r;
    VELMORA_LOG(Level::Debug, kRelaxationTarget, "Partitioning operator inequalities constraints.");
    if (auto r = partition(operator_inequalities, inequalities, inequality_indices, messages::kInequalityNotUnique,
                           messages::kInequalityUnknownId);
        !r)
        return r;

    // 5. Default normalization for every moment matrix that no normalization constraint mentions.
    std::set<std::uint8_t> normalized;
    // Any term of any normalization constraint counts its matrix as normalized, whatever its
    // coefficient or value.
    for (const auto& [p, v] : normalization_equalities)
        for (const auto& [m, c] : p.terms()) normalized.insert(m.moment_matrix_id());
    for (const auto& [p, v] : normalization_inequalities)
        for (const auto& [m, c] : p.terms()) normalized.insert(m.moment_matrix_id());
    for (const auto& [k, set] : variable_sets) {
        if (normalized.contains(k)) continue;
        VELMORA_LOG(Level::Debug, kRelaxationTarget,
                    "Setting default normalization constraint for the moment matrix at "
                    "index {}.",
                    k);
        // Default constraint: the moment of the identity of matrix k equals 1, written as 1 + 0i
        // when the scalars are complex.
        S one{};
        if constexpr (Poly::is_complex) one = Complex{1.0, 0.0};
        else one = 1.0;
        normalization_equalities.emplace_back(Poly::of(M::identity(k), one), one);
    }

    // 6. Moment constraints, polynomials rewritten, values untouched.
    moment_equalities_in.insert(moment_equalities_in.end(), std::make_move_iterator(normalization_equalities.begin()),
                                std::make_move_iterator(normalization_equalities.end()));
    moment_inequalities_in.insert(moment_inequalities_in.end(),
                                  std::make_move_iterator(normalization_inequalities.begin()),
                                  std::make_move_iterator(normalization_inequalities.end()));
    // Normalization constraints now sit at the end of the moment constraints and are rewritten
    // with them.
    for (auto& [p, v] : moment_equalities_in) {
        VELMORA_TRY(rewritten, memo.rewrite(p));
        moment_equalities.emplace_back(std::move(rewritten), v);
    }
    for (auto& [p, v] : moment_inequalities_in) {
        VELMORA_TRY(rewritten, memo.rewrite(p));
        moment_inequalities.emplace_back(std::move(rewritten), v);
    }

    // 7. Objective.
    VELMORA_LOG(Level::Debug, kRelaxationTarget, "Rewriting objective.");
    {
        VELMORA_TRY(rewritten, memo.rewrite(objective_in));
        objective = std::move(rewritten);
    }

    // 8. Hermiticity, without tolerance.
    VELMORA_LOG(Level::Debug, kRelaxationTarget, "Checking if objective is hermitian.");
    // At Trace level both shortcuts are skipped and the full difference is always computed.
    // Otherwise nothing more is done when self_adjoint_terms_cancel returns true. Failing that,
    // adjoint_terms_pair_up may settle it. Only if neither does is objective minus its adjoint
    // rewritten, and it must vanish exactly.
    if (log::enabled(Level::Trace) || !self_adjoint_terms_cancel(objective)) {
        bool paired = false;
        if (!log::enabled(Level::Trace)) {
            VELMORA_TRY(pairs, adjoint_terms_pair_up(objective, memo));
            paired = pairs;
        }
        if (!paired) {
            VELMORA_TRY(difference, memo.rewrite(Poly::sub(objective, objective.adjoint())));
            if (!difference.empty()) return make_error(text::fill(messages::kNotHermitian, difference.display()));
        }
    }

    const std::uint64_t max_rows = capacity::max_rows();
    for (const auto& [k, set] : variable_sets) {
        // 9. Generating set, level by level: products of L variables, first factor slowest, rewritten, kept when new.
        VELMORA_LOG(Level::Debug, kRelaxationTarget, "Generating indexing set for moment matrix identifier {}.", k);
        // Letters come in the set's ascending order; that order fixes the order of the products.
        const std::vector<Op> letters(set.begin(), set.end());
        // Before any work: without rules or projectors the count of monomials is the number of rows exactly; with
        // them it bounds the rows from above only, and the rows are counted as they are found.
        const RowLimit limit{max_rows, k, level, generating_estimate<M>(letters.size(), level)};
        const bool counted_exactly =
            !memo.active() && std::none_of(letters.begin(), letters.end(), [](Op v) { return v.is_projector(); });
        // Only an exact count may fail before any work. The min keeps the estimate below 2^64
        // (about 1.845e19) so the cast to uint64 stays defined.
        if (counted_exactly && limit.estimate > static_cast<double>(max_rows))
            limit.fail(static_cast<std::uint64_t>(std::min(limit.estimate, 1.8e19)), true);
        MomentMatrixBuilder<S, M> builder(memo);
        std::vector<std::vector<M>> levels;
        // On words unless each monomial is to be logged.
        if (builder.prepare_words(letters, k) && !log::enabled(Level::Trace)) {
            VELMORA_TRY(words, builder.generate_words(letters, level, limit));
            if (words) levels = std::move(*words);
        }
        if (levels.empty()) {
            // On monomials.
            levels.push_back({M::identity(k)});
            MonomialTable<M> seen;
            // The identity is seeded as seen, so a product that rewrites to the identity is not
            // added again at a later length.
            seen.insert(M::identity(k), index_hash(M::identity(k)), 0);
            // The interrupt flag is polled once every kInterruptInterval products instead of on
            // every one.
            std::uint32_t countdown = kInterruptInterval;
            std::uint64_t rows = 1;
            // Commuting letters give the same product in every order, so only the first order of each multiset of
            // letters can bring a new monomial: walking the multisets alone finds the same monomials in the same
            // order, in time linear in them. (Each product is logged at Trace, so then every order is walked.)
            const bool multisets = M::is_commutative && !log::enabled(Level::Trace);
            for (unsigned length = 1; length <= level; ++length) {
                VELMORA_LOG(Level::Debug, kRelaxationTarget, "Generating monomials of length {}.", length);
                std::vector<M> current;
                // Depth-first over the tuples, reusing each prefix's product: the same products in the same order.
                std::vector<std::size_t> digits(length, 0);
                std::vector<M> prefixes(length);
                // Only the prefixes from depth onwards are rebuilt, each from the one before it.
                // The advance call below is handed depth. Example: letters {a, b} at length 2 give
                // ab after aa by remultiplying only the second factor.
                std::size_t depth = 0; // prefixes[0 .. depth) are valid
                while (true) {
                    for (; depth < length; ++depth) {
                        const Op u = letters[digits[depth]];
                        if (depth == 0) {
                            prefixes[0] = M(u);
                        } else {
                            VELMORA_TRY(product, M::multiply(prefixes[depth - 1], u));
                            prefixes[depth] = std::move(product);
                        }
                    }
                    if (--countdown == 0) {
                        countdown = kInterruptInterval;
                        if (interrupt::requested()) return make_error(interrupt::kInterrupted);
                    }
                    const M& monomial = prefixes[length - 1];
                    VELMORA_LOG(Level::Trace, kRelaxationTarget, "New monomial: {}.", monomial.display());
                    VELMORA_TRY(r, memo.rewrite(monomial));
                    VELMORA_LOG(Level::Trace, kRelaxationTarget, "Rewritten monomial: {}.", r.display());
                    const std::uint64_t h = index_hash(r);
                    // seen spans all lengths, so a rewritten product already kept at a shorter
                    // length is dropped. Its value 0 is unused; the table serves as a set.
                    if (seen.find(r, h) < 0) {
                        VELMORA_LOG(Level::Trace, kRelaxationTarget,
                                    "Adding the rewritten monomial to the indexing set "
                                    "at level {}.",
                                    length);
                        // Rows are counted only when a new monomial is kept, which makes the limit
                        // exact even when rules or projectors shrink the set.
                        limit.check(++rows);
                        current.push_back(r);
                        seen.insert(std::move(r), h, 0);
                    }
                    if (!(multisets ? next_multiset(digits, letters.size(), depth)
                                    : next_tuple(digits, letters.size(), depth)))
                        break;
                }
                // Each level is sorted on its own. The generating set is the levels joined in
                // order, identity first.
                std::sort(current.begin(), current.end());
                levels.push_back(std::move(current));
            }
        }
        std::vector<M> generating_set;
        std::size_t generating_size = 0;
        for (const auto& l : levels) generating_size += l.size();
        generating_set.reserve(generating_size);
        for (const auto& l : levels) generating_set.insert(generating_set.end(), l.begin(), l.end());

        // 10. Moment matrix.
        if (auto r = builder.build(generating_set); !r) return r;
        // The builder is told whether matrix k has operator constraints, so localising matrices
        // will follow.
        const bool localised = equalities.contains(k) || inequalities.contains(k);
        VELMORA_TRY(matrix, builder.finish(localised));

        // 11. Localising matrices.
        auto localise = [&](const std::map<std::uint8_t, std::vector<Poly>>& constraints,
                            const std::map<std::uint8_t, std::vector<std::size_t>>& indices, const char* kind,
                            std::vector<Matrix>& out) -> Result<void> {
            auto found = constraints.find(k);
            if (found == constraints.end()) return {};
            const auto& index_list = indices.at(k);
            for (std::size_t c = 0; c < found->second.size(); ++c) {
                const Poly& p = found->second[c];
                const unsigned degree = p.degree();
                // A constraint of degree above twice the level cannot be localised. Otherwise t =
                // floor((2L − d) / 2). Example: level 2 with degree 3 gives t = 0, with degree 2
                // gives t = 1.
                if (degree > 2u * level)
                    return make_error(text::fill(messages::kLocalisingDegree, index_list[c], kind, degree, level));
                const auto t = static_cast<std::uint8_t>((2u * level - degree) / 2);
                VELMORA_TRY(localising, build_localising(p, t, levels, builder, matrix, memo));
                out.push_back(std::move(localising));
            }
            return {};
        };
        std::vector<Matrix> localising_equalities, localising_inequalities;
        VELMORA_LOG(Level::Debug, kRelaxationTarget, "Computing localizing matrices for equality constraints.");
        if (auto r = localise(equalities, equality_indices, "equality", localising_equalities); !r) return r;
        VELMORA_LOG(Level::Debug, kRelaxationTarget, "Computing localizing matrices for inequality constraints.");
        if (auto r = localise(inequalities, inequality_indices, "inequality", localising_inequalities); !r) return r;
        // Both localising maps get an entry for every id, empty when it has no constraints.
        localising_moment_matrices_equalities.emplace(k, std::move(localising_equalities));
        localising_moment_matrices_inequalities.emplace(k, std::move(localising_inequalities));
        // The matrix is moved only after localise has finished reading it.
        moment_matrices.emplace(k, std::move(matrix));
        generating_sets.emplace(k, std::move(generating_set));
    }

    // 12.
    VELMORA_LOG(Level::Info, kRelaxationTarget, "Finished setting relaxation.");
    return {};
}

template <class M, class S>
Result<MomentMatrix<S, M>> get_localising_moment_matrix(const Polynomial<M, S>& p, std::uint8_t t,
                                                        const std::vector<std::vector<M>>& levels,
                                                        const MomentMatrix<S, M>& moment_matrix,
                                                        RewritingStrategy strategy, const Rewriter<M>& rewriter) {
    // The moment matrix's entries are re-entered into a builder so both paths share one algorithm.
    RewriteMemo<M> memo(strategy, rewriter);
    MomentMatrixBuilder<S, M> builder(memo);
    builder.adopt(moment_matrix);
    return build_localising(p, t, levels, builder, moment_matrix, memo);
}

// Instantiates the free function for each of the four monomial and scalar pairs that the class is
// instantiated for.
#define VELMORA_LOCALISING(M, S)                                                                                       \
    template Result<MomentMatrix<S, M>> get_localising_moment_matrix(                                                  \
        const Polynomial<M, S>&, std::uint8_t, const std::vector<std::vector<M>>&, const MomentMatrix<S, M>&,          \
        RewritingStrategy, const Rewriter<M>&);
VELMORA_LOCALISING(CommutativeMonomial, double)
VELMORA_LOCALISING(CommutativeMonomial, Complex)
VELMORA_LOCALISING(NonCommutativeMonomial, double)
VELMORA_LOCALISING(NonCommutativeMonomial, Complex)
#undef VELMORA_LOCALISING

template class SdpRelaxation<CommutativeMonomial, double>;
// The relaxation class is instantiated for both monomial kinds with real and with complex scalars.
template class SdpRelaxation<CommutativeMonomial, Complex>;
template class SdpRelaxation<NonCommutativeMonomial, double>;
template class SdpRelaxation<NonCommutativeMonomial, Complex>;

} // namespace velmora::relaxations
