// Relaxation construction. The ordered maps of the data model are reached by hashing: monomials are indexed in
// open-addressing tables, positions are appended to flat vectors and ordered once per matrix at the end, with
// every coefficient accumulated in the order the ordered-map algorithm prescribes.
#include "relaxations/sdp_relaxation.hpp"

#include <algorithm>
#include <bit>
#include <set>

#include "common/interrupt.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace velmora::relaxations {

using log::Level;
using polynomials::Polynomial;
using polynomials::Rewriter;
using polynomials::RewritingStrategy;
using polynomials::utils::ScalarTraits;

namespace {

/// Inner-loop steps between two checks for an interruption request.
constexpr std::uint32_t kInterruptInterval = 4096;

/// Monomials owned in insertion order, found by hash; each carries a 32-bit value.
template <class M>
class MonomialTable {
public:
    MonomialTable() : m_slots(16, 0) {}

    std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(m_keys.size()); }
    const M& key(std::uint32_t at) const noexcept { return m_keys[at]; }
    M& key(std::uint32_t at) noexcept { return m_keys[at]; }
    std::uint32_t& value(std::uint32_t at) noexcept { return m_values[at]; }

    /// The position of m, or -1.
    std::int64_t find(const M& m, std::uint64_t h) const noexcept {
        const std::size_t mask = m_slots.size() - 1;
        const std::uint64_t tag = h >> 32;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = m_slots[i];
            if (slot == 0) return -1;
            const std::uint32_t at = static_cast<std::uint32_t>(slot) - 1;
            if ((slot >> 32) == tag && m_keys[at] == m) return at;
        }
    }

    /// Adds m (absent) with its value; returns its position.
    std::uint32_t insert(M m, std::uint64_t h, std::uint32_t value) {
        if (m_keys.size() >= UINT32_MAX - 1) throw std::bad_alloc();
        if ((m_keys.size() + 1) * 2 > m_slots.size()) grow();
        const auto at = static_cast<std::uint32_t>(m_keys.size());
        m_keys.push_back(std::move(m));
        m_values.push_back(value);
        m_hashes.push_back(h);
        place(h, at);
        return at;
    }

private:
    void place(std::uint64_t h, std::uint32_t at) noexcept {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = h & mask;
        while (m_slots[i] != 0) i = (i + 1) & mask;
        m_slots[i] = (h >> 32) << 32 | (std::uint64_t{at} + 1);
    }
    void grow() {
        m_slots.assign(m_slots.size() * 2, 0);
        for (std::uint32_t at = 0; at < m_keys.size(); ++at) place(m_hashes[at], at);
    }

    std::vector<std::uint64_t> m_slots;
    std::vector<M> m_keys;
    std::vector<std::uint32_t> m_values;
    std::vector<std::uint64_t> m_hashes;
};

/// Rewriting under the relaxation's rules and strategy, memoised: the result depends only on the monomial.
template <class M>
class RewriteMemo {
public:
    RewriteMemo(RewritingStrategy strategy, const Rewriter<M>& rewriter)
        : m_active(strategy != RewritingStrategy::None && !rewriter.ordered_rules().empty()), m_strategy(strategy),
          m_rewriter(rewriter) {}

    Result<M> rewrite(const M& m) {
        if (!m_active) return m;
        const std::uint64_t h = index_hash(m);
        const std::int64_t at = m_table.find(m, h);
        if (at >= 0) {
            const std::uint32_t v = m_table.value(static_cast<std::uint32_t>(at));
            if (v & kError) return make_error(m_errors[v & ~kError]);
            return m_results[v];
        }
        auto r = polynomials::rewrite(m, m_strategy, m_rewriter);
        if (!r) {
            // An interruption is not a property of the monomial.
            if (r.error() == interrupt::kInterrupted) return r;
            m_table.insert(m, h, kError | static_cast<std::uint32_t>(m_errors.size()));
            m_errors.push_back(r.error());
            return r;
        }
        m_table.insert(m, h, static_cast<std::uint32_t>(m_results.size()));
        m_results.push_back(r.value());
        return r;
    }

    /// The polynomial rewrite, term by term through the memo, summed and logged as the plain rewrite is.
    template <class S>
    Result<Polynomial<M, S>> rewrite(const Polynomial<M, S>& p) {
        using Poly = Polynomial<M, S>;
        if (p.empty()) return Poly{};
        VELMORA_LOG(Level::Trace, polynomials::kPolynomialTarget, "Rewriting polynomial {}.", p.display());
        Poly sum;
        bool first = true;
        for (const auto& [m, c] : p.terms()) {
            VELMORA_TRY(rewritten, rewrite(m));
            auto one = Poly::of(std::move(rewritten), c);
            if (first) sum = std::move(one), first = false;
            else sum = Poly::add(sum, one);
        }
        VELMORA_LOG(Level::Trace, polynomials::kPolynomialTarget, "Rewrote polynomial into {}.", sum.display());
        return sum;
    }

private:
    static constexpr std::uint32_t kError = 0x80000000u;
    bool m_active;
    RewritingStrategy m_strategy;
    const Rewriter<M>& m_rewriter;
    MonomialTable<M> m_table;
    std::vector<M> m_results;
    std::vector<std::string> m_errors;
};

/// Where a monomial stands relative to the moment matrix under construction: an entry key, or a monomial
/// whose rewritten adjoint is an entry key (an alias, reached through the adjoint).
struct Resolution {
    std::uint32_t entry;
    bool alias;
};

/// The moment matrix of one identifier while it is built, and afterwards the canonical lookups of its
/// localising matrices. Keys and aliases share one table; entries are numbered in creation order.
template <class S, class M>
class MomentMatrixBuilder {
public:
    using Matrix = MomentMatrix<S, M>;
    static constexpr bool is_complex = ScalarTraits<S>::is_complex;
    static constexpr std::uint32_t kUnknown = UINT32_MAX;
    static constexpr std::uint32_t kNone = UINT32_MAX - 1;

    explicit MomentMatrixBuilder(RewriteMemo<M>& memo) : m_memo(memo) {}

    /// Step 10 of the construction: every (i, j) with i <= j of the generating set.
    Result<void> build(const std::vector<M>& generating_set) {
        const std::size_t n = generating_set.size();
        if (n >= UINT32_MAX) throw std::bad_alloc();
        m_size = n;
        std::vector<M> adjoints;
        adjoints.reserve(n);
        for (const M& m : generating_set) adjoints.push_back(m.adjoint());
        m_records.reserve(n * (n + 1));
        std::uint32_t countdown = kInterruptInterval;
        for (std::uint32_t i = 0; i < n; ++i) {
            for (std::uint32_t j = i; j < n; ++j) {
                if (--countdown == 0) {
                    countdown = kInterruptInterval;
                    if (interrupt::requested()) return make_error(interrupt::kInterrupted);
                }
                std::uint32_t code;
                if (i == 0) {
                    VELMORA_TRY(found, resolve_or_create(generating_set[j]));
                    code = found;
                } else {
                    VELMORA_TRY(product, M::multiply(adjoints[i], generating_set[j]));
                    VELMORA_TRY(e, m_memo.rewrite(product));
                    VELMORA_TRY(found, resolve_or_create(std::move(e)));
                    code = found;
                }
                write(code, i, j);
            }
        }
        return {};
    }

    /// The finished matrix: entries sorted by key, positions sorted and deduplicated (a position written twice
    /// holds 1 once).
    Matrix finish() {
        const std::uint32_t count = entry_count();
        std::vector<std::uint64_t> starts(std::size_t{count} * 2 + 1, 0);
        for (const auto& r : m_records) ++starts[list_of(r.list) + 1];
        for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
        std::vector<std::uint64_t> cells(m_records.size());
        {
            std::vector<std::uint64_t> next(starts.begin(), starts.end() - 1);
            for (const auto& r : m_records) cells[next[list_of(r.list)]++] = std::uint64_t{r.row} << 32 | r.col;
        }
        m_records.clear();
        m_records.shrink_to_fit();
        typename Matrix::Storage storage;
        storage.size = m_size;
        storage.entries.resize(count);
        storage.rows.reserve(cells.size());
        storage.cols.reserve(cells.size());
        for (std::uint32_t rank = 0; rank < count; ++rank) {
            auto& entry = storage.entries[rank];
            const std::uint32_t id = m_by_rank[rank];
            entry.key = std::move(m_table.key(m_entry_keys[id]));
            entry.has_adjoint = m_has_adjoint[id];
            entry.begin = storage.rows.size();
            for (int list = 0; list < 2; ++list) {
                auto first = cells.begin() + static_cast<std::ptrdiff_t>(starts[std::size_t{rank} * 2 + list]);
                auto last = cells.begin() + static_cast<std::ptrdiff_t>(starts[std::size_t{rank} * 2 + list + 1]);
                std::sort(first, last);
                last = std::unique(first, last);
                const auto kept = static_cast<std::uint32_t>(last - first);
                (list == 0 ? entry.positions_count : entry.adjoint_count) = kept;
                for (auto it = first; it != last; ++it) {
                    storage.rows.push_back(static_cast<std::uint32_t>(*it >> 32));
                    storage.cols.push_back(static_cast<std::uint32_t>(*it));
                }
            }
        }
        storage.data.assign(storage.rows.size(), one());
        return Matrix(std::move(storage));
    }

    std::uint32_t entry_count() const noexcept { return static_cast<std::uint32_t>(m_entry_keys.size()); }
    bool entry_is_real(std::uint32_t id) const noexcept { return !m_has_adjoint[id]; }
    const M& entry_key(std::uint32_t id) const noexcept { return m_table.key(m_entry_keys[id]); }
    /// Entry ids in key order (valid after rank_entries()).
    std::uint32_t rank_of(std::uint32_t id) const noexcept { return m_rank[id]; }

    /// The entry that m is a key of, or kNone.
    std::uint32_t key_entry(const M& m) {
        const std::int64_t at = m_table.find(m, index_hash(m));
        if (at < 0) return kNone;
        const std::uint32_t code = m_table.value(static_cast<std::uint32_t>(at));
        return (code & 1u) ? kNone : code >> 1;
    }

    /// The entry key that the rewritten adjoint of m is, or kNone; the rewriting error when it fails.
    Result<std::uint32_t> adjoint_entry(const M& m) {
        const std::uint64_t h = index_hash(m);
        const std::int64_t at = m_table.find(m, h);
        if (at >= 0) {
            const std::uint32_t code = m_table.value(static_cast<std::uint32_t>(at));
            if (code & 1u) return code >> 1;
            // A key: its rewritten adjoint is cached per entry.
            const std::uint32_t id = code >> 1;
            if (m_adjoint_of[id] == kUnknown) {
                VELMORA_TRY(a, m_memo.rewrite(m.adjoint()));
                m_adjoint_of[id] = key_entry(a);
            }
            return m_adjoint_of[id];
        }
        VELMORA_TRY(a, m_memo.rewrite(m.adjoint()));
        const std::uint32_t target = key_entry(a);
        // Not a key, and the rewritten adjoint is one: remembered as an alias (keys are never added later).
        if (target != kNone) m_table.insert(m, h, target << 1 | 1u);
        return target;
    }

private:
    struct Record {
        std::uint32_t list; // entry << 1 | 1 for the adjoint positions
        std::uint32_t row;
        std::uint32_t col;
    };

    static S one() noexcept {
        if constexpr (is_complex) return Complex{1.0, 0.0};
        else return 1.0;
    }

    std::uint32_t list_of(std::uint32_t list) const noexcept { return m_rank[list >> 1] << 1 | (list & 1u); }

    /// get_mut: the entry of e (directly or through its rewritten adjoint), or a new entry keyed e.
    /// Returns entry << 1 | alias.
    Result<std::uint32_t> resolve_or_create(M e) {
        const std::uint64_t h = index_hash(e);
        const std::int64_t at = m_table.find(e, h);
        if (at >= 0) return m_table.value(static_cast<std::uint32_t>(at));
        VELMORA_TRY(a, m_memo.rewrite(e.adjoint()));
        const std::uint32_t target = key_entry(a);
        if (target != kNone) {
            m_table.insert(std::move(e), h, target << 1 | 1u);
            return target << 1 | 1u;
        }
        const std::uint32_t id = entry_count();
        if (id >= (UINT32_MAX >> 2)) throw std::bad_alloc();
        const bool self_adjoint = a == e;
        bool has_adjoint = false;
        if constexpr (is_complex) has_adjoint = !self_adjoint;
        m_has_adjoint.push_back(has_adjoint);
        // Another key's rewritten adjoint may become a key later: looked up when first needed.
        m_adjoint_of.push_back(self_adjoint ? id : kUnknown);
        m_entry_keys.push_back(m_table.insert(std::move(e), h, id << 1));
        return id << 1;
    }

    /// The writes of one (i, j): primary (i, j), and (j, i) in the secondary matrix or the primary.
    void write(std::uint32_t code, std::uint32_t i, std::uint32_t j) {
        const std::uint32_t id = code >> 1;
        const bool alias = code & 1u;
        const bool has_adjoint = m_has_adjoint[id];
        const std::uint32_t primary = id << 1 | ((alias && has_adjoint) ? 1u : 0u);
        const std::uint32_t secondary = has_adjoint ? (primary ^ 1u) : primary;
        m_records.push_back(Record{primary, i, j});
        if (i != j || secondary != primary) m_records.push_back(Record{secondary, j, i});
    }

public:
    /// Orders the entries by key; lookups keep working until finish().
    void rank_entries() {
        const std::uint32_t count = entry_count();
        m_by_rank.resize(count);
        for (std::uint32_t id = 0; id < count; ++id) m_by_rank[id] = id;
        std::sort(m_by_rank.begin(), m_by_rank.end(),
                  [this](std::uint32_t a, std::uint32_t b) { return entry_key(a) < entry_key(b); });
        m_rank.resize(count);
        for (std::uint32_t rank = 0; rank < count; ++rank) m_rank[m_by_rank[rank]] = rank;
    }

    /// Takes the entries of a finished matrix (already in key order) for canonical lookups.
    void adopt(const Matrix& matrix) {
        for (const auto& entry : matrix.entries()) {
            const std::uint32_t id = entry_count();
            m_has_adjoint.push_back(entry.has_adjoint);
            m_adjoint_of.push_back(kUnknown);
            m_entry_keys.push_back(m_table.insert(entry.key, index_hash(entry.key), id << 1));
            m_by_rank.push_back(id);
            m_rank.push_back(id);
        }
        m_size = matrix.size();
    }

private:
    RewriteMemo<M>& m_memo;
    std::size_t m_size = 0;
    MonomialTable<M> m_table;
    std::vector<std::uint32_t> m_entry_keys; // table position of each entry's key
    std::vector<bool> m_has_adjoint;
    std::vector<std::uint32_t> m_adjoint_of; // entry of the rewritten adjoint of each key, cached
    std::vector<Record> m_records;
    std::vector<std::uint32_t> m_by_rank;
    std::vector<std::uint32_t> m_rank;
};

/// The localising matrix of one polynomial, its entries keyed by moment matrix entries.
template <class S, class M>
Result<MomentMatrix<S, M>> build_localising(const Polynomial<M, S>& p, std::uint8_t t,
                                            const std::vector<std::vector<M>>& levels,
                                            MomentMatrixBuilder<S, M>& moment_matrix, RewriteMemo<M>& memo) {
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
    struct Record {
        std::uint32_t list; // local entry << 1 | 1 for the adjoint positions
        std::uint32_t row;
        std::uint32_t col;
        bool init; // set by the entry's creation (exactly c), not added to a previous value
        S value;
    };
    std::vector<Record> records;

    std::uint32_t countdown = kInterruptInterval;
    for (std::uint32_t i = 0; i < n; ++i) {
        const M a = monomials[i].adjoint();
        for (std::uint32_t j = i; j < n; ++j) {
            if (--countdown == 0) {
                countdown = kInterruptInterval;
                if (interrupt::requested()) return make_error(interrupt::kInterrupted);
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
                const S mirrored = Traits::conj(c);
                // get_mut on the local matrix: e itself, then its rewritten adjoint.
                const std::uint32_t direct = moment_matrix.key_entry(e);
                if (direct != kNone && local_of[direct] != kNone) {
                    const std::uint32_t local = local_of[direct];
                    records.push_back(Record{local << 1, i, j, false, c});
                    if (i != j)
                        records.push_back(
                            Record{has_adjoint[local] ? (local << 1 | 1u) : local << 1, j, i, false, mirrored});
                    continue;
                }
                VELMORA_TRY(target, moment_matrix.adjoint_entry(e));
                if (target != kNone && local_of[target] != kNone) {
                    const std::uint32_t local = local_of[target];
                    const std::uint32_t primary = has_adjoint[local] ? (local << 1 | 1u) : local << 1;
                    records.push_back(Record{primary, i, j, false, c});
                    if (i != j) records.push_back(Record{local << 1, j, i, false, mirrored});
                    continue;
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
            }
        }
    }

    // Entries in key order; records grouped by list (stable, so each position keeps its order of additions).
    const auto count = static_cast<std::uint32_t>(moment_of.size());
    std::vector<std::uint32_t> by_rank(count);
    for (std::uint32_t k = 0; k < count; ++k) by_rank[k] = k;
    std::sort(by_rank.begin(), by_rank.end(), [&](std::uint32_t a, std::uint32_t b) {
        return moment_matrix.rank_of(moment_of[a]) < moment_matrix.rank_of(moment_of[b]);
    });
    std::vector<std::uint32_t> rank(count);
    for (std::uint32_t r = 0; r < count; ++r) rank[by_rank[r]] = r;
    auto list_of = [&](std::uint32_t list) { return rank[list >> 1] << 1 | (list & 1u); };
    std::vector<std::uint64_t> starts(std::size_t{count} * 2 + 1, 0);
    for (const auto& r : records) ++starts[list_of(r.list) + 1];
    for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
    std::vector<std::uint32_t> order(records.size());
    {
        std::vector<std::uint64_t> next(starts.begin(), starts.end() - 1);
        for (std::uint32_t k = 0; k < records.size(); ++k) order[next[list_of(records[k].list)]++] = k;
    }

    typename MomentMatrix<S, M>::Storage storage;
    storage.size = n;
    storage.entries.resize(count);
    const S zero{};
    for (std::uint32_t r = 0; r < count; ++r) {
        auto& entry = storage.entries[r];
        entry.key = moment_matrix.entry_key(moment_of[by_rank[r]]);
        entry.has_adjoint = has_adjoint[by_rank[r]];
        entry.begin = storage.rows.size();
        for (int list = 0; list < 2; ++list) {
            auto first = order.begin() + static_cast<std::ptrdiff_t>(starts[std::size_t{r} * 2 + list]);
            auto last = order.begin() + static_cast<std::ptrdiff_t>(starts[std::size_t{r} * 2 + list + 1]);
            std::stable_sort(first, last, [&](std::uint32_t x, std::uint32_t y) {
                return std::pair(records[x].row, records[x].col) < std::pair(records[y].row, records[y].col);
            });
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

/// The monomial of one operator (exponent 1, or the one-letter word).
template <class M>
M monomial_of(typename M::Op op) {
    return M(op);
}

} // namespace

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
    variables = {};

    // 2. Substitutions.
    m_substitutions = std::move(substitutions);
    m_rewriter = Rewriter<M>(m_substitutions);
    RewriteMemo<M> memo(substitution_strategy, m_rewriter);

    // 3, 4. Operator constraints, grouped by identifier; each remembers its input index for messages.
    std::map<std::uint8_t, std::vector<std::size_t>> equality_indices, inequality_indices;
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
    {
        VELMORA_TRY(difference, memo.rewrite(Poly::sub(objective, objective.adjoint())));
        if (!difference.empty()) return make_error(text::fill(messages::kNotHermitian, difference.display()));
    }

    for (const auto& [k, set] : variable_sets) {
        // 9. Generating set, level by level: products of L variables, first factor slowest, rewritten, kept when new.
        VELMORA_LOG(Level::Debug, kRelaxationTarget, "Generating indexing set for moment matrix identifier {}.", k);
        const std::vector<Op> letters(set.begin(), set.end());
        std::vector<std::vector<M>> levels{{M::identity(k)}};
        MonomialTable<M> seen;
        seen.insert(M::identity(k), index_hash(M::identity(k)), 0);
        std::uint32_t countdown = kInterruptInterval;
        for (unsigned length = 1; length <= level; ++length) {
            VELMORA_LOG(Level::Debug, kRelaxationTarget, "Generating monomials of length {}.", length);
            std::vector<M> current;
            // Depth-first over the tuples, reusing each prefix's product: the same products in the same order.
            std::vector<std::size_t> digits(length, 0);
            std::vector<M> prefixes(length);
            std::size_t depth = 0; // prefixes[0 .. depth) are valid
            while (true) {
                for (; depth < length; ++depth) {
                    const Op u = letters[digits[depth]];
                    if (depth == 0) {
                        prefixes[0] = monomial_of<M>(u);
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
                if (seen.find(r, h) < 0) {
                    VELMORA_LOG(Level::Trace, kRelaxationTarget,
                                "Adding the rewritten monomial to the indexing set "
                                "at level {}.",
                                length);
                    current.push_back(r);
                    seen.insert(std::move(r), h, 0);
                }
                // Next tuple: the last digit that can advance does, the ones after it restart.
                std::size_t d = length;
                while (d > 0 && digits[d - 1] + 1 == letters.size()) --d;
                if (d == 0) break;
                ++digits[d - 1];
                for (std::size_t e = d; e < length; ++e) digits[e] = 0;
                depth = d - 1;
            }
            std::sort(current.begin(), current.end());
            levels.push_back(std::move(current));
        }
        std::vector<M> generating_set;
        for (const auto& l : levels) generating_set.insert(generating_set.end(), l.begin(), l.end());

        // 10. Moment matrix.
        MomentMatrixBuilder<S, M> builder(memo);
        if (auto r = builder.build(generating_set); !r) return r;
        builder.rank_entries();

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
                if (degree > 2u * level)
                    return make_error(text::fill(messages::kLocalisingDegree, index_list[c], kind, degree, level));
                const auto t = static_cast<std::uint8_t>((2u * level - degree) / 2);
                VELMORA_TRY(localising, build_localising(p, t, levels, builder, memo));
                out.push_back(std::move(localising));
            }
            return {};
        };
        std::vector<Matrix> localising_equalities, localising_inequalities;
        VELMORA_LOG(Level::Debug, kRelaxationTarget, "Computing localizing matrices for equality constraints.");
        if (auto r = localise(equalities, equality_indices, "equality", localising_equalities); !r) return r;
        VELMORA_LOG(Level::Debug, kRelaxationTarget, "Computing localizing matrices for inequality constraints.");
        if (auto r = localise(inequalities, inequality_indices, "inequality", localising_inequalities); !r) return r;
        Matrix matrix = builder.finish();
        localising_moment_matrices_equalities.emplace(k, std::move(localising_equalities));
        localising_moment_matrices_inequalities.emplace(k, std::move(localising_inequalities));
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
    return build_localising(p, t, levels, builder, memo);
}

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
template class SdpRelaxation<CommutativeMonomial, Complex>;
template class SdpRelaxation<NonCommutativeMonomial, double>;
template class SdpRelaxation<NonCommutativeMonomial, Complex>;

} // namespace velmora::relaxations
