// Localising matrices: the entries of one polynomial keyed by the moment matrix's entries.
// One step of the construction in sdp_relaxation.cpp, which alone includes it.
#pragma once

#include "relaxations/construction/common.hpp"
#include "relaxations/construction/moment_matrix_builder.hpp"

namespace velmora::relaxations::construction {

/// The localising matrix of one polynomial, its entries keyed by moment matrix entries.
template <class S, class M>
Result<MomentMatrix<S, M>>
build_localising(const Polynomial<M, S>& p, std::uint8_t t, const std::vector<std::vector<M>>& levels,
                 MomentMatrixBuilder<S, M>& moment_matrix, const MomentMatrix<S, M>& finished, RewriteMemo<M>& memo) {
    using Traits = ScalarTraits<S>;
    using Poly = Polynomial<M, S>;
    std::vector<M> monomials;
    for (std::size_t level = 0; level < levels.size() && level <= t; ++level)
        monomials.insert(monomials.end(), levels[level].begin(), levels[level].end());
    const std::size_t n = monomials.size();

    constexpr std::uint32_t kNone = MomentMatrixBuilder<S, M>::kNone;
    std::vector<std::uint32_t> local_of(moment_matrix.entry_count(), kNone); // moment entry -> local entry
    std::vector<std::uint32_t> moment_of;                                    // local entry -> moment entry
    std::vector<bool> has_adjoint;
    // At most one local entry per moment entry: as much room as local_of takes already.
    moment_of.reserve(moment_matrix.entry_count());
    has_adjoint.reserve(moment_matrix.entry_count());
    struct Record {
        std::uint32_t list; // local entry << 1 | 1 for the adjoint positions
        std::uint32_t row;
        std::uint32_t col;
        bool init; // set by the entry's creation (exactly c), not added to a previous value
        S value;
    };
    std::vector<Record> records;
    records.reserve(std::min<std::size_t>(n * (n + 1) * std::max<std::size_t>(p.size(), 1), std::size_t{1} << 24));

    // One term of the rewritten polynomial at (i, j): get_mut on the local matrix (e itself, then its rewritten
    // adjoint), adding c at (i, j) and its conjugate at (j, i).
    auto add_term = [&](const M& e, std::uint32_t direct, S c, std::uint32_t i, std::uint32_t j) -> Result<void> {
        const S mirrored = Traits::conj(c);
        if (direct != kNone && local_of[direct] != kNone) {
            const std::uint32_t local = local_of[direct];
            records.push_back(Record{local << 1, i, j, false, c});
            if (i != j)
                records.push_back(Record{has_adjoint[local] ? (local << 1 | 1u) : local << 1, j, i, false, mirrored});
            return {};
        }
        VELMORA_TRY(target, moment_matrix.adjoint_entry(e, direct));
        if (target != kNone && local_of[target] != kNone) {
            const std::uint32_t local = local_of[target];
            const std::uint32_t primary = has_adjoint[local] ? (local << 1 | 1u) : local << 1;
            records.push_back(Record{primary, i, j, false, c});
            if (i != j) records.push_back(Record{local << 1, j, i, false, mirrored});
            return {};
        }
        // A new entry, keyed by the canonical monomial of e in the moment matrix.
        const bool through_adjoint = direct == kNone;
        const std::uint32_t moment = through_adjoint ? target : direct;
        if (moment == kNone) return make_error(text::fill(messages::kLocalisingNotFound, e.display()));
        const auto local = static_cast<std::uint32_t>(moment_of.size());
        const bool real = moment_matrix.entry_is_real(moment);
        local_of[moment] = local;
        moment_of.push_back(moment);
        has_adjoint.push_back(!real);
        const std::uint32_t pos = local << 1, adj = local << 1 | 1u;
        if (real) {
            records.push_back(Record{pos, i, j, true, c});
            if (i != j) records.push_back(Record{pos, j, i, true, mirrored});
        } else if (through_adjoint) {
            records.push_back(Record{adj, i, j, true, c});
            if (i != j) records.push_back(Record{pos, j, i, true, mirrored});
        } else {
            records.push_back(Record{pos, i, j, true, c});
            if (i != j) records.push_back(Record{adj, j, i, true, mirrored});
        }
        return {};
    };

    // The polynomial a_i† p m_j term by term, without building polynomials: when the terms' monomials stay
    // distinct through the products and the rewrite, the rewritten polynomial holds each of them with its
    // coefficient (plus +0 when there are several terms: the left-to-right sum adds zero to each). Terms that
    // touch different moment entries are independent; otherwise they go in the polynomial's (monomial) order.
    // Anything else (a failure, a collision) takes the polynomial path, which says exactly what happens.
    const auto& terms = p.terms();
    const std::size_t count_terms = terms.size();
    const bool by_terms = !log::enabled(Level::Trace) && count_terms > 0;
    std::vector<M> lefts, rewritten(count_terms);
    lefts.reserve(count_terms);
    std::vector<std::uint32_t> directs(count_terms), term_order(count_terms);
    std::vector<std::uint32_t> stamp(by_terms ? moment_matrix.entry_count() : 0, 0);
    std::uint32_t serial = 0;
    // Commutative products that nothing rewrites are merged into `products` (stride items a term) and looked up
    // as they are; a term's monomial is built only when it is needed (`built`).
    bool merged_products = false;
    if constexpr (M::is_commutative) merged_products = !memo.active();
    std::size_t longest = 0, longest_term = 0;
    for (const M& m : monomials) longest = std::max<std::size_t>(longest, m.size());
    for (const auto& [m, c] : terms) longest_term = std::max<std::size_t>(longest_term, m.size());
    const std::size_t stride = 2 * longest + longest_term;
    std::vector<std::uint64_t> products(merged_products ? stride * count_terms : 0);
    std::vector<std::uint32_t> sizes(count_terms);
    std::vector<char> built(count_terms);
    auto build_term = [&](std::size_t t, std::uint8_t id) {
        if (built[t]) return;
        typename M::Items items;
        items.append(products.data() + t * stride, sizes[t]);
        rewritten[t] = M(std::move(items), id);
        built[t] = 1;
    };
    auto by_term = [&](std::uint32_t i, std::uint32_t j) -> Result<bool> {
        const std::uint8_t id = monomials[j].moment_matrix_id();
        for (std::size_t t = 0; t < count_terms; ++t) {
            if (merged_products) {
                std::uint64_t* out = products.data() + t * stride;
                const auto& left = lefts[t].items();
                const auto& right = monomials[j].items();
                if (lefts[t].moment_matrix_id() != id) return false;
                const std::int64_t size = merge_items(left.data(), left.size(), right.data(), right.size(), out);
                if (size < 0) return false;
                sizes[t] = static_cast<std::uint32_t>(size);
                built[t] = 0;
                directs[t] = moment_matrix.key_entry_items(
                    out, sizes[t], id, M::table_hash_of(id, sizes[t], [&](std::uint32_t k) { return out[k]; }));
                continue;
            }
            auto product = M::multiply(lefts[t], monomials[j]);
            if (!product) return false;
            if (!memo.active()) {
                rewritten[t] = std::move(product).value();
            } else {
                auto r = memo.rewrite(product.value());
                if (!r) {
                    if (r.error() == interrupt::kInterrupted) return std::move(r).take_error();
                    return false;
                }
                rewritten[t] = std::move(r).value();
            }
            directs[t] = moment_matrix.key_entry(rewritten[t]);
        }
        if (++serial == 0) std::fill(stamp.begin(), stamp.end(), 0), serial = 1;
        bool independent = true;
        for (std::size_t t = 0; t < count_terms; ++t) {
            const std::uint32_t direct = directs[t];
            std::uint32_t entry = direct;
            if (direct == kNone || local_of[direct] == kNone) {
                if (merged_products) build_term(t, id);
                auto target = moment_matrix.adjoint_entry(rewritten[t], direct);
                if (!target) return false;
                if (direct == kNone) entry = target.value();
                else if (target.value() != kNone) {
                    if (stamp[target.value()] == serial) independent = false;
                    stamp[target.value()] = serial;
                }
            }
            if (entry == kNone) return false;
            if (stamp[entry] == serial) independent = false;
            stamp[entry] = serial;
        }
        for (std::size_t t = 0; t < count_terms; ++t) term_order[t] = static_cast<std::uint32_t>(t);
        if (!independent) {
            if (merged_products)
                for (std::size_t t = 0; t < count_terms; ++t) build_term(t, id);
            std::sort(term_order.begin(), term_order.end(),
                      [&](std::uint32_t x, std::uint32_t y) { return rewritten[x] < rewritten[y]; });
            for (std::size_t k = 1; k < count_terms; ++k)
                if (rewritten[term_order[k]] == rewritten[term_order[k - 1]]) return false;
        }
        // Decided: from here on nothing declines. (A term whose monomial was not built has its entry's local
        // entry already, so add_term does not read the monomial.)
        for (std::uint32_t t : term_order) {
            const S c = count_terms > 1 ? Traits::add(terms[t].second, S{}) : terms[t].second;
            if (auto r = add_term(rewritten[t], directs[t], c, i, j); !r) return std::move(r).take_error();
        }
        return true;
    };

    // Where each pair (i, j)'s records begin, pairs in row-major order of the upper triangle.
    std::vector<std::size_t> pair_begin;
    pair_begin.reserve(n * (n + 1) / 2 + 1);
    std::uint32_t countdown = kInterruptInterval;
    for (std::uint32_t i = 0; i < n; ++i) {
        const M a = monomials[i].adjoint();
        bool row_by_terms = by_terms;
        if (row_by_terms) {
            lefts.clear();
            for (const auto& [m, c] : terms) {
                auto left = M::multiply(a, m);
                if (!left) {
                    row_by_terms = false;
                    break;
                }
                lefts.push_back(std::move(left).value());
            }
        }
        for (std::uint32_t j = i; j < n; ++j) {
            if (--countdown == 0) {
                countdown = kInterruptInterval;
                if (interrupt::requested()) return make_error(interrupt::kInterrupted);
            }
            pair_begin.push_back(records.size());
            if (row_by_terms) {
                // A declined attempt has written nothing (the look-ups it cached are facts, not records).
                VELMORA_TRY(done, by_term(i, j));
                if (done) continue;
            }
            VELMORA_LOG(Level::Trace, kRelaxationTarget,
                        "Rewriting {} * {} * {}, before inserting it to the "
                        "localizing matrix.",
                        a.display(), p.display(), monomials[j].display());
            VELMORA_TRY(left, Poly::multiply_left(a, p));
            VELMORA_TRY(product, left.multiply_right(monomials[j]));
            VELMORA_TRY(q, memo.rewrite(product));
            VELMORA_LOG(Level::Trace, kRelaxationTarget, "Adding the rewritten polynomial {} to the localizing matrix.",
                        q.display());
            for (const auto& [e, c] : q.terms()) {
                if (auto r = add_term(e, moment_matrix.key_entry(e), c, i, j); !r) return std::move(r).take_error();
            }
        }
    }

    // Entries in key order; records grouped by list, each position keeping its order of additions.
    const auto count = static_cast<std::uint32_t>(moment_of.size());
    // The moment matrix's ranks are a permutation: its entries are visited in rank order, no comparisons.
    std::vector<std::uint32_t> by_rank;
    by_rank.reserve(count);
    {
        std::vector<std::uint32_t> local_at(moment_matrix.entry_count(), kNone);
        for (std::uint32_t k = 0; k < count; ++k) local_at[moment_matrix.rank_of(moment_of[k])] = k;
        for (std::uint32_t local : local_at)
            if (local != kNone) by_rank.push_back(local);
    }
    std::vector<std::uint32_t> rank(count);
    for (std::uint32_t r = 0; r < count; ++r) rank[by_rank[r]] = r;
    auto list_of = [&](std::uint32_t list) { return rank[list >> 1] << 1 | (list & 1u); };
    std::vector<std::uint64_t> starts(std::size_t{count} * 2 + 1, 0);
    for (const auto& r : records) ++starts[list_of(r.list) + 1];
    for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
    // Row-major over the whole matrix: position (r, c) holds only records of the pair (min, max), so each list
    // receives its records in (row, col) order, a position's records in the order they were added.
    if (records.size() >= UINT32_MAX) throw std::bad_alloc();
    pair_begin.push_back(records.size());
    std::vector<std::uint32_t> order(records.size());
    {
        std::vector<std::uint64_t> next(starts.begin(), starts.end() - 1);
        std::vector<std::size_t> row_start(n);
        for (std::size_t i = 0, at = 0; i < n; at += n - i, ++i) row_start[i] = at;
        for (std::uint32_t r = 0; r < n; ++r) {
            for (std::uint32_t c = 0; c < n; ++c) {
                const std::size_t pair = r <= c ? row_start[r] + (c - r) : row_start[c] + (r - c);
                for (std::size_t k = pair_begin[pair]; k < pair_begin[pair + 1]; ++k)
                    if (records[k].row == r && records[k].col == c)
                        order[next[list_of(records[k].list)]++] = static_cast<std::uint32_t>(k);
            }
        }
    }

    typename MomentMatrix<S, M>::Storage storage;
    storage.size = n;
    storage.keys = finished.key_arena();
    storage.entries.resize(count);
    storage.rows.reserve(records.size());
    storage.cols.reserve(records.size());
    storage.data.reserve(records.size());
    const S zero{};
    for (std::uint32_t r = 0; r < count; ++r) {
        auto& entry = storage.entries[r];
        const auto& key = finished.entries()[moment_matrix.rank_of(moment_of[by_rank[r]])];
        entry.key_begin = key.key_begin;
        entry.key_length = key.key_length;
        entry.key_id = key.key_id;
        entry.has_adjoint = has_adjoint[by_rank[r]];
        entry.begin = storage.rows.size();
        for (int list = 0; list < 2; ++list) {
            auto first = order.begin() + static_cast<std::ptrdiff_t>(starts[std::size_t{r} * 2 + list]);
            auto last = order.begin() + static_cast<std::ptrdiff_t>(starts[std::size_t{r} * 2 + list + 1]);
            std::uint32_t kept = 0;
            for (auto it = first; it != last;) {
                const Record& head = records[*it];
                S value = head.init ? head.value : Traits::add(zero, head.value);
                for (++it; it != last && records[*it].row == head.row && records[*it].col == head.col; ++it)
                    value = Traits::add(value, records[*it].value);
                storage.rows.push_back(head.row);
                storage.cols.push_back(head.col);
                storage.data.push_back(value);
                ++kept;
            }
            (list == 0 ? entry.positions_count : entry.adjoint_count) = kept;
        }
    }
    return MomentMatrix<S, M>(std::move(storage));
}

} // namespace velmora::relaxations::construction
