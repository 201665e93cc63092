// Normal forms of words under rules with polynomial right-hand sides.
#include "relaxations/builder/algebra.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "common/interrupt.hpp"
#include "common/number_format.hpp"
#include "common/text.hpp"

namespace velmora::relaxations::builder {

namespace {
/// Rewriting steps one normal form may take before the rules are taken not to terminate, and the depth of
/// nested sums (each a rule with several terms on the right).
constexpr std::size_t kStepLimit = 1'000'000;
// Bounds how deeply reduce may recurse through sum branches; m_depth counts the current nesting.
constexpr std::size_t kDepthLimit = 2'000;

// Relative tolerance: e.g. a = 1e6 and b = 1e6 + 1e-7 give scale 1e6 and bound 1e-6, so they count
// as close. Near zero the bound is an absolute 1e-12.
bool close(Scalar a, Scalar b) noexcept {
    const double scale = std::max({1.0, std::abs(a), std::abs(b)});
    return std::abs(a - b) <= 1e-12 * scale;
}

// Compares terms position by position, so it means equality only for polynomials that are both
// canonicalised.
bool same(const Poly& a, const Poly& b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].word != b[i].word || !close(a[i].coef, b[i].coef)) return false;
    }
    return true;
}
} // namespace

// Sorts terms by shortlex order of their words, sums the coefficients of equal words and drops
// exact zero sums. Example: {2*ab, 1*b, -2*ab} sorts to b, ab, ab and gives {1*b}. A single term
// with a zero coefficient is removed too.
void canonicalise(Poly& p) {
    if (p.size() > 1) {
        std::sort(p.begin(), p.end(), [](const Term& a, const Term& b) { return shortlex_less(a.word, b.word); });
        std::size_t out = 0;
        for (std::size_t i = 0; i < p.size();) {
            Scalar sum = p[i].coef;
            std::size_t j = i + 1;
            for (; j < p.size() && p[j].word == p[i].word; ++j) sum += p[j].coef;
            if (sum != Scalar{}) {
                // Moves only when positions differ, which avoids a self-move of the word.
                if (out != i) p[out].word = std::move(p[i].word);
                p[out].coef = sum;
                ++out;
            }
            i = j;
        }
        p.resize(out);
    } else if (p.size() == 1 && p[0].coef == Scalar{}) {
        p.clear();
    }
}

// Per-letter tables are sized by the adjoint table, which gives the letter count. m_single starts
// at kNone for every letter.
Algebra::Algebra(bool commutative, std::vector<Letter> adjoint, std::vector<std::uint8_t> party,
                 std::vector<std::string> names)
    : m_commutative(commutative), m_adjoint(std::move(adjoint)), m_party(std::move(party)), m_names(std::move(names)),
      m_by_first(m_adjoint.size()), m_single(m_adjoint.size(), kNone), m_long_by_first(m_adjoint.size()) {
    // A dense pair table while it stays small (1024 letters: 4 MiB); a hash map beyond.
    if (m_adjoint.size() <= 1024) m_pair.assign(m_adjoint.size() * m_adjoint.size(), kNone);
}

// Commutative words are sorted, which makes each word an ascending multiset. The replacement is
// canonicalised before any check. A repeated pattern is accepted silently only if its replacement
// is the same within tolerance. Each successful call clears the memo, since cached normal forms
// may no longer hold under the new rule.
Result<void> Algebra::add_rule(Word pattern, Poly replacement) {
    if (m_commutative) {
        std::sort(pattern.begin(), pattern.end());
        for (Term& t : replacement) std::sort(t.word.begin(), t.word.end());
    }
    canonicalise(replacement);
    if (pattern.empty()) {
        return make_error(text::fill(messages::kRuleEmptyPattern, display(pattern), display(replacement)));
    }
    // All letters of the pattern and of every replacement word must share this party. In the
    // commutative case pattern[0] is the smallest letter after sorting.
    const std::uint8_t id = m_party[pattern[0]];
    auto other_party = [&](const Word& w) {
        return std::any_of(w.begin(), w.end(), [&](Letter l) { return m_party[l] != id; });
    };
    bool mixed = other_party(pattern);
    for (const Term& t : replacement) mixed = mixed || other_party(t.word);
    if (mixed) return make_error(text::fill(messages::kRuleParty, display(pattern), display(replacement)));
    if (auto it = m_pattern_index.find(pattern); it != m_pattern_index.end()) {
        if (same(m_rules[it->second].replacement, replacement)) return {};
        return make_error(text::fill(messages::kRuleDuplicate, display(pattern)));
    }
    // Commutative rules are filed under their smallest letter, which lets find_match test them
    // only from that letter's first occurrence.
    const Letter first = m_commutative ? *std::min_element(pattern.begin(), pattern.end()) : pattern[0];
    const auto index = static_cast<std::uint32_t>(m_rules.size());
    m_by_first[first].push_back(index);
    if (!m_commutative) {
        if (pattern.size() == 1) {
            m_single[pattern[0]] = index;
            m_has_single = true;
        } else if (pattern.size() == 2) {
            if (!m_pair.empty()) {
                m_pair[static_cast<std::size_t>(pattern[0]) * m_adjoint.size() + pattern[1]] = index;
            } else {
                // Letters are 16-bit, since words are char16_t strings, so this key is unique for
                // each ordered pair.
                m_pair_map.emplace(static_cast<std::uint32_t>(pattern[0]) << 16 | pattern[1], index);
            }
        } else {
            m_long_by_first[pattern[0]].push_back(index);
            m_has_long = true;
        }
    }
    // Step caches what advance needs: the first term's coefficient (zero when the replacement is
    // empty), the offset of its letters in m_step_letters, the pattern length, and a term count
    // capped at 2 (0 annihilates, 1 is a plain splice, 2 means a sum). The replacement length
    // stays 0 unless there is exactly one term.
    Step step{replacement.empty() ? Scalar{} : replacement[0].coef, static_cast<std::uint32_t>(m_step_letters.size()),
              static_cast<std::uint32_t>(pattern.size()), 0,
              static_cast<std::uint8_t>(std::min<std::size_t>(replacement.size(), 2))};
    if (replacement.size() == 1) {
        step.replacement_length = static_cast<std::uint32_t>(replacement[0].word.size());
        m_step_letters.insert(m_step_letters.end(), replacement[0].word.begin(), replacement[0].word.end());
    }
    m_steps.push_back(step);
    // next_match's fast path is only valid when no pattern is longer than two letters and the
    // dense pair table exists.
    m_short_patterns = !m_commutative && !m_has_long && !m_pair.empty();
    m_pattern_index.emplace(pattern, m_rules.size());
    m_longest_pattern = std::max(m_longest_pattern, pattern.size());
    m_has_sums = m_has_sums || replacement.size() > 1;
    m_rules.push_back(Rule{std::move(pattern), std::move(replacement)});
    m_memo.clear();
    return {};
}

// For each rule p -> q, checks that adj(p) and adj(q) have the same normal form. If adj(p) is
// itself irreducible with coefficient 1, the rule adj(p) -> nf(adj(q)) is added. Any other
// mismatch is an error. m_rules.size() is re-read on every iteration, so rules added in a pass are
// checked in that same pass. Returns the added rules.
Result<std::vector<Algebra::Rule>> Algebra::complete_adjoints() {
    std::vector<Rule> added;
    // A rule added here is itself checked in the same pass (it is consistent by construction unless an earlier
    // rule's check now reads differently, which the second pass catches).
    for (int pass = 0; pass < 2; ++pass) {
        bool changed = false;
        for (std::size_t i = 0; i < m_rules.size(); ++i) {
            const Word pattern_adjoint = adjoint(m_rules[i].pattern);
            const Poly replacement_adjoint = adjoint(m_rules[i].replacement);
            VELMORA_TRY(lhs, normal_form(pattern_adjoint));
            VELMORA_TRY(rhs, normal_form(replacement_adjoint));
            if (same(lhs, rhs)) continue;
            // adj(p) reduces to itself, so a rule from it cannot conflict with an existing one.
            if (lhs.size() == 1 && lhs[0].word == pattern_adjoint && lhs[0].coef == Scalar{1.0}) {
                Rule rule{pattern_adjoint, rhs};
                if (auto r = add_rule(rule.pattern, rule.replacement); !r) return std::move(r).take_error();
                added.push_back(std::move(rule));
                changed = true;
                continue;
            }
            const Rule& r = m_rules[i];
            return make_error(text::fill(messages::kAdjointInconsistent, display(r.pattern), display(r.replacement),
                                         display(pattern_adjoint), display(lhs), display(rhs), display(pattern_adjoint),
                                         display(pattern_adjoint), display(rhs)));
        }
        if (!changed) break;
    }
    m_memo.clear();
    return added;
}

// Commutative: each distinct letter is tried once, at its first occurrence, because the sorted
// suffix from there holds every letter not below it. std::includes then tests the pattern multiset
// against that suffix, and `from` is not used. Non-commutative: the scan runs from `from`,
// leftmost position first.
bool Algebra::find_match(const Word& w, std::size_t from, Match& m) const noexcept {
    if (m_rules.empty()) return false;
    const std::size_t n = w.size();
    if (m_commutative) {
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0 && w[i] == w[i - 1]) continue;
            for (std::uint32_t r : m_by_first[w[i]]) {
                const Word& p = m_rules[r].pattern;
                if (p.size() <= n - i &&
                    std::includes(w.begin() + static_cast<std::ptrdiff_t>(i), w.end(), p.begin(), p.end())) {
                    m = {r, i};
                    return true;
                }
            }
        }
        return false;
    }
    // Leftmost position first; at a position, the one-letter rule, the two-letter rule, then longer ones.
    const Letter* x = w.data();
    const std::uint32_t* single = m_has_single ? m_single.data() : nullptr;
    const std::uint32_t* pair = m_pair.empty() ? nullptr : m_pair.data();
    const std::size_t letters = m_adjoint.size();
    for (std::size_t at = from; at < n; ++at) {
        const Letter a = x[at];
        if (single != nullptr && single[a] != kNone) {
            m = {single[a], at};
            return true;
        }
        if (at + 1 < n) {
            // pair_rule looks the pair up when the dense table was not built, i.e. above 1024
            // letters.
            const std::uint32_t r = pair != nullptr ? pair[a * letters + x[at + 1]] : pair_rule(a, x[at + 1]);
            if (r != kNone) {
                m = {r, at};
                return true;
            }
        }
        if (!m_has_long) continue;
        for (std::uint32_t r : m_long_by_first[a]) {
            const Word& p = m_rules[r].pattern;
            if (p.size() <= n - at && w.compare(at, p.size(), p) == 0) {
                m = {r, at};
                return true;
            }
        }
    }
    return false;
}

// Taken only when m_short_patterns holds, which guarantees pair is non-null and no long rules
// exist. It gives the same match as find_match.
inline bool Algebra::next_match(const Word& w, std::size_t from, Match& m) const noexcept {
    if (!m_short_patterns) return find_match(w, from, m);
    // As find_match: leftmost position first; at a position, the one-letter rule, then the two-letter rule.
    const Letter* x = w.data();
    const std::size_t n = w.size();
    const std::uint32_t* single = m_has_single ? m_single.data() : nullptr;
    const std::uint32_t* pair = m_pair.data();
    const std::size_t letters = m_adjoint.size();
    for (std::size_t at = from; at < n; ++at) {
        std::uint32_t r = single != nullptr ? single[x[at]] : kNone;
        if (r == kNone && at + 1 < n) r = pair[x[at] * letters + x[at + 1]];
        if (r != kNone) {
            m = {r, at};
            return true;
        }
    }
    return false;
}

// Commutative splice: set_difference on sorted multisets removes one occurrence of each pattern
// letter, and merge keeps the result sorted. Example: aabc with pattern ab and replacement c gives
// rest ac, then acc. The replacement must be sorted, which add_rule ensures.
Word Algebra::splice(const Word& w, const Match& m, const Word& replacement) const {
    const Word& p = m_rules[m.rule].pattern;
    if (!m_commutative) {
        Word out;
        out.reserve(w.size() - p.size() + replacement.size());
        out.append(w, 0, m.at).append(replacement).append(w, m.at + p.size());
        return out;
    }
    Word rest;
    rest.reserve(w.size());
    std::set_difference(w.begin(), w.end(), p.begin(), p.end(), std::back_inserter(rest));
    Word out(rest.size() + replacement.size(), Letter{});
    std::merge(rest.begin(), rest.end(), replacement.begin(), replacement.end(), out.begin());
    return out;
}

bool Algebra::irreducible(const Word& w) const noexcept {
    Match m;
    return !find_match(w, 0, m);
}

// `w` is taken to be an irreducible word extended by one letter. In the commutative case the new
// letter can complete any sub-multiset, so the whole word is searched.
bool Algebra::irreducible_extension(const Word& w) const noexcept {
    if (w.empty() || m_rules.empty()) return true;
    const std::size_t n = w.size();
    if (m_commutative) {
        Match m;
        return !find_match(w, 0, m);
    }
    // Only a pattern ending at the new last letter can newly apply.
    Match m;
    return !find_match(w, junction(n - 1), m);
}

// Applies one-term rules until none matches (Normal), an empty right-hand side annihilates the
// word (Zero), or a sum rule matches (Sum). On Sum, `m` is left describing that match for reduce.
// `steps` accumulates across calls that share it, and the interrupt flag is polled every 4096
// steps. The length check runs before the word changes.
Result<Algebra::Stop> Algebra::advance(Word& w, Scalar& c, std::size_t& from, std::size_t& steps, Match& m) {
    for (;;) {
        if (!next_match(w, from, m)) return Stop::Normal;
        const Step& step = m_steps[m.rule];
        if (++steps > kStepLimit) {
            const Rule& rule = m_rules[m.rule];
            return make_error(text::fill(messages::kNeverTerminates, display(w), kStepLimit, display(rule.pattern),
                                         display(rule.replacement)));
        }
        if ((steps & 0xfff) == 0 && interrupt::requested()) return make_error(messages::kInterrupted);
        if (step.terms == 0) return Stop::Zero;
        if (step.terms > 1) return Stop::Sum;
        const std::size_t length = step.pattern_length;
        const std::size_t size = step.replacement_length;
        if (w.size() - length + size > kMaxWordLength) {
            const Rule& rule = m_rules[m.rule];
            return make_error(
                text::fill(messages::kTooLong, display(w), display(rule.pattern), display(rule.replacement)));
        }
        if (m_commutative) {
            w = splice(w, m, m_rules[m.rule].replacement[0].word);
        } else {
            const Letter* replacement = m_step_letters.data() + step.begin;
            // Most steps swap two letters or drop one: done in place, without a general replace.
            std::copy_n(replacement, std::min(size, length), w.begin() + static_cast<std::ptrdiff_t>(m.at));
            if (size < length) {
                w.erase(m.at + size, length - size);
            } else if (size > length) {
                w.insert(m.at + length, replacement + length, size - length);
            }
            // Nothing before the splice can match unless it reaches into the replacement.
            from = m.at + 1 > m_longest_pattern ? m.at + 1 - m_longest_pattern : 0;
        }
        c *= step.coef;
    }
}

// Appends c times the normal form of `w` to `out`, without canonicalising it. On a sum match, each
// replacement term's word is spliced in and reduced recursively with coefficient 1 from position
// 0. The result is canonicalised, memoised under that branch word, and then scaled by c times the
// term's coefficient. `summed` tells the caller that a branch occurred. On Normal, `w` is moved
// out.
Result<void> Algebra::reduce(Word& w, Scalar c, Poly& out, std::size_t& steps, std::size_t from, bool& summed) {
    Match m;
    VELMORA_TRY(stop, advance(w, c, from, steps, m));
    if (stop == Stop::Normal) out.push_back(Term{c, std::move(w)});
    if (stop != Stop::Sum) return {};
    summed = true;
    const Rule& rule = m_rules[m.rule];
    for (const Term& t : rule.replacement) {
        Word next = splice(w, m, t.word);
        if (next.size() > kMaxWordLength) {
            return make_error(
                text::fill(messages::kTooLong, display(w), display(rule.pattern), display(rule.replacement)));
        }
        // Sums branch: each branch is a word of its own, memoised, so shared sub-words are reduced once.
        auto it = m_memo.find(next);
        if (it == m_memo.end()) {
            // The depth error reuses the non-termination message. m_depth is restored before any
            // error below is returned.
            if (m_depth >= kDepthLimit) {
                return make_error(text::fill(messages::kNeverTerminates, display(next), kStepLimit,
                                             display(rule.pattern), display(rule.replacement)));
            }
            Poly sub;
            Word key = next;
            ++m_depth;
            bool inner = false;
            auto r = reduce(next, Scalar{1.0}, sub, steps, 0, inner);
            --m_depth;
            if (!r) return r;
            canonicalise(sub);
            it = m_memo.emplace(std::move(key), std::move(sub)).first;
        }
        const Scalar f = c * t.coef;
        for (const Term& s : it->second) out.push_back(Term{f * s.coef, s.word});
    }
    return {};
}

// Meant for rule sets whose matches are never sums, as the debug check asserts. It counts its own
// steps and returns false when the word was annihilated.
Result<bool> Algebra::reduce_in_place(Word& w, Scalar& c, std::size_t from) {
    std::size_t steps = 0;
    Match m;
    VELMORA_TRY(stop, advance(w, c, from, steps, m));
    VELMORA_DEBUG_CHECK(stop != Stop::Sum);
    return stop == Stop::Normal;
}

// Without sum rules, reduce runs directly with no memo. Otherwise the memo is keyed by the
// starting word, and a new result is stored only when a branch occurred. `out` is appended to and
// not canonicalised; the normal_form wrappers do that.
Result<void> Algebra::normal_form_into(Word&& w, Scalar c, Poly& out, std::size_t from) {
    std::size_t steps = 0;
    bool summed = false;
    // Without rules whose right-hand side is a sum, a chain of one-term rules is cheaper to redo than to store.
    if (!m_has_sums) return reduce(w, c, out, steps, from, summed);
    if (auto it = m_memo.find(w); it != m_memo.end()) {
        for (const Term& s : it->second) out.push_back(Term{c * s.coef, s.word});
        return {};
    }
    Word key = w;
    Poly sub;
    if (auto r = reduce(w, Scalar{1.0}, sub, steps, from, summed); !r) return r;
    if (sub.size() > 1) canonicalise(sub);
    for (const Term& s : sub) out.push_back(Term{c * s.coef, s.word});
    if (summed) m_memo.emplace(std::move(key), std::move(sub));
    return {};
}

Result<void> Algebra::normal_form_into(const Word& w, Scalar c, Poly& out, std::size_t from) {
    return normal_form_into(Word(w), c, out, from);
}

Result<Poly> Algebra::normal_form(const Word& w) {
    Poly out;
    if (auto r = normal_form_into(w, Scalar{1.0}, out); !r) return std::move(r).take_error();
    canonicalise(out);
    return out;
}

// The terms' normal forms are summed before a single canonicalise, so cancellations between
// different input terms vanish.
Result<Poly> Algebra::normal_form(const Poly& p) {
    Poly out;
    for (const Term& t : p) {
        if (auto r = normal_form_into(t.word, t.coef, out); !r) return std::move(r).take_error();
    }
    canonicalise(out);
    return out;
}

Word Algebra::adjoint(const Word& w) const {
    Word out;
    adjoint_into(w, out);
    return out;
}

// Non-commutative: letters are mapped through the adjoint table in reverse order, e.g. ab becomes
// adj(b) adj(a). Commutative: the mapped letters are re-sorted to keep the word a sorted multiset.
void Algebra::adjoint_into(std::u16string_view w, Word& out) const {
    out.resize(w.size());
    if (m_commutative) {
        std::transform(w.begin(), w.end(), out.begin(), [&](Letter l) { return m_adjoint[l]; });
        std::sort(out.begin(), out.end());
    } else {
        std::transform(w.rbegin(), w.rend(), out.begin(), [&](Letter l) { return m_adjoint[l]; });
    }
}

// Coefficients are conjugated. Re-canonicalising is needed because the adjoint words no longer
// follow the input's order.
Poly Algebra::adjoint(const Poly& p) const {
    Poly out;
    out.reserve(p.size());
    for (const Term& t : p) out.push_back(Term{std::conj(t.coef), adjoint(t.word)});
    canonicalise(out);
    return out;
}

Word Algebra::product(const Word& a, const Word& b) const {
    if (!m_commutative) return a + b;
    Word out(a.size() + b.size(), Letter{});
    std::merge(a.begin(), a.end(), b.begin(), b.end(), out.begin());
    return out;
}

// Non-commutative: builds adj(a) followed by b in one buffer, without a temporary adjoint word.
Word Algebra::adjoint_product(const Word& a, const Word& b) const {
    if (m_commutative) return product(adjoint(a), b);
    Word out(a.size() + b.size(), Letter{});
    std::transform(a.rbegin(), a.rend(), out.begin(), [&](Letter l) { return m_adjoint[l]; });
    std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(a.size()));
    return out;
}

// Letter names are joined with no separator, and an empty word prints as 1. Commutative runs of
// one letter print as a power (a, a, b gives a^2 then b's name), while non-commutative repeats
// print letter by letter. A letter with no name prints as ?.
std::string Algebra::display(const Word& w) const {
    if (w.empty()) return "1";
    std::string out;
    for (std::size_t i = 0; i < w.size();) {
        std::size_t j = i + 1;
        if (m_commutative) {
            while (j < w.size() && w[j] == w[i]) ++j;
        }
        out.append(w[i] < m_names.size() ? m_names[w[i]] : std::string("?"));
        if (j - i > 1) {
            out.push_back('^');
            out.append(std::to_string(j - i));
        }
        i = j;
    }
    return out;
}

// Terms are joined by " + ". A coefficient with zero imaginary part prints as a real number, and
// any other is printed complex inside parentheses. The word follows after '*' and is omitted for
// the empty word. An empty polynomial prints as 0.
std::string Algebra::display(const Poly& p) const {
    if (p.empty()) return "0";
    std::string out;
    for (const Term& t : p) {
        if (!out.empty()) out.append(" + ");
        if (t.coef.imag() == 0.0) {
            text::append_real(out, t.coef.real());
        } else {
            out.push_back('(');
            text::append_complex(out, Complex{t.coef.real(), t.coef.imag()});
            out.push_back(')');
        }
        if (!t.word.empty()) {
            out.push_back('*');
            out.append(display(t.word));
        }
    }
    return out;
}

} // namespace velmora::relaxations::builder
