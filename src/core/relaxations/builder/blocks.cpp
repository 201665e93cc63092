// Generating sets by extension of normal words, and blocks entry by entry over the shared moment table.
#include "relaxations/builder/blocks.hpp"

#include "common/interrupt.hpp"
#include "common/text.hpp"

namespace velmora::relaxations::builder {

Result<std::vector<Word>> generating_words(const Algebra& algebra, std::uint8_t party, unsigned level,
                                           std::size_t max_words) {
    std::vector<Letter> letters;
    for (std::size_t l = 0; l < algebra.letter_count(); ++l) {
        const auto letter = static_cast<Letter>(l);
        if (algebra.party(letter) == party && algebra.irreducible(Word(1, letter))) letters.push_back(letter);
    }
    std::vector<Word> words{Word{}};
    std::size_t begin = 0;
    std::size_t steps = 0;
    for (unsigned length = 1; length <= level; ++length) {
        const std::size_t end = words.size();
        for (std::size_t i = begin; i < end; ++i) {
            // Commutative words are sorted, so each is extended only by letters from its last one on.
            const Letter from = algebra.commutative() && !words[i].empty() ? words[i].back() : Letter{0};
            for (Letter a : letters) {
                if (a < from) continue;
                if ((++steps & 0xfff) == 0 && interrupt::requested()) return make_error(messages::kInterrupted);
                Word next = words[i];
                next.push_back(a);
                if (!algebra.irreducible_extension(next)) continue;
                if (words.size() >= max_words) {
                    return make_error(text::fill(messages::kTooManyWords, party, level, max_words));
                }
                words.push_back(std::move(next));
            }
        }
        if (words.size() == end) break; // nothing longer is normal
        begin = end;
    }
    return words;
}

Result<BlockArrays> build_block(Algebra& algebra, MomentTable& table, std::uint8_t party, const std::vector<Word>& words,
                                const std::optional<Poly>& localising) {
    BlockArrays out;
    out.size = static_cast<std::uint32_t>(words.size());
    const std::size_t n = words.size();
    const std::size_t expected = n * (n + 1) / 2 * (localising ? localising->size() : 1);
    out.rows.reserve(expected);
    out.cols.reserve(expected);
    out.moments.reserve(expected);
    out.coefs.reserve(expected);
    out.conj.reserve(expected);
    Poly entry;
    std::size_t done = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Word left = algebra.adjoint(words[i]);
        for (std::size_t j = i; j < n; ++j) {
            if ((++done & 0x3ff) == 0 && interrupt::requested()) return make_error(messages::kInterrupted);
            entry.clear();
            if (!localising) {
                if (auto r = algebra.normal_form_into(algebra.product(left, words[j]), Scalar{1.0}, entry); !r) {
                    return std::move(r).take_error();
                }
            } else {
                for (const Term& t : *localising) {
                    const Word w = algebra.product(algebra.product(left, t.word), words[j]);
                    if (auto r = algebra.normal_form_into(w, t.coef, entry); !r) return std::move(r).take_error();
                }
                canonicalise(entry);
            }
            for (const Term& t : entry) {
                VELMORA_TRY(ref, table.find_or_add(party, t.word));
                out.rows.push_back(static_cast<std::int64_t>(i));
                out.cols.push_back(static_cast<std::int64_t>(j));
                out.moments.push_back(ref.index);
                out.coefs.push_back(t.coef * ref.scale);
                out.conj.push_back(ref.conj ? 1 : 0);
            }
        }
    }
    return out;
}

Result<MomentForm> moment_form(Algebra& algebra, const MomentTable& table, const std::vector<PartyTerm>& terms) {
    MomentForm out;
    for (const PartyTerm& term : terms) {
        VELMORA_TRY(normal, algebra.normal_form(term.word));
        for (const Term& t : normal) {
            const MomentRef* ref = table.find(term.party, t.word);
            if (ref == nullptr) {
                return make_error(text::fill(messages::kNotInTable, algebra.display(t.word), term.party));
            }
            out.moments.push_back(ref->index);
            out.coefs.push_back(term.coef * t.coef * ref->scale);
            out.conj.push_back(ref->conj ? 1 : 0);
        }
    }
    return out;
}

} // namespace velmora::relaxations::builder
