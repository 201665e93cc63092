// Generating sets by extension of normal words, and blocks entry by entry over the shared moment table.
#include "relaxations/builder/blocks.hpp"

#include <algorithm>
#include <cmath>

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

Result<BlockArrays> build_block(Algebra& algebra, MomentTable& table, std::uint8_t party,
                                const std::vector<Word>& words, const std::optional<Poly>& localising) {
    BlockArrays out;
    out.size = static_cast<std::uint32_t>(words.size());
    const std::size_t n = words.size();
    const std::size_t expected = n * (n + 1) / 2 * (localising ? localising->size() : 1);
    out.rows.reserve(expected);
    out.cols.reserve(expected);
    out.moments.reserve(expected);
    out.coefs.reserve(expected);
    out.conj.reserve(expected);
    const Poly one{Term{Scalar{1.0}, Word{}}};
    const Poly& middle = localising ? *localising : one;
    // One entry's terms as moments: (moment, conj, coefficient), duplicates merged by a sort of small integers.
    struct Item {
        std::uint32_t moment;
        std::uint8_t conj;
        Scalar coef;
    };
    std::vector<Item> items;
    // In a large table, a row's terms in normal form before any look-up: the look-ups then run with the slots
    // of the next few terms already on their way from memory. A small table is looked up term by term.
    struct Pending {
        std::uint32_t col;
        std::uint32_t begin; ///< its letters: row_letters[begin, begin + length)
        std::size_t length;
        std::uint64_t hash;
        Scalar coef;
    };
    // Terms ahead whose slot, then (half as far ahead) whose key, is prefetched.
    constexpr std::size_t kAhead = 16;
    constexpr std::size_t kKeyAhead = kAhead / 2;
    std::vector<Pending> pending;
    std::vector<char16_t> row_letters;
    Poly lefts;
    Poly sums;
    Word buffer;
    std::size_t done = 0;
    bool batched = false;
    auto take = [&](std::size_t j, const Word& w, Scalar c) -> Result<void> {
        if (batched) {
            const auto begin = static_cast<std::uint32_t>(row_letters.size());
            row_letters.insert(row_letters.end(), w.begin(), w.end());
            pending.push_back(Pending{static_cast<std::uint32_t>(j), begin, w.size(), MomentTable::hash(party, w), c});
            return {};
        }
        VELMORA_TRY(ref, table.find_or_add(party, w));
        items.push_back(Item{ref.index, static_cast<std::uint8_t>(ref.conj ? 1 : 0), c * ref.scale});
        return {};
    };
    // The entry's terms as moments, duplicates merged by a sort of small integers.
    auto emit = [&](std::size_t i, std::size_t j) {
        if (items.size() > 1) {
            std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
                return a.moment != b.moment ? a.moment < b.moment : a.conj < b.conj;
            });
            std::size_t kept = 0;
            for (std::size_t k = 0; k < items.size();) {
                Item merged = items[k];
                std::size_t l = k + 1;
                for (; l < items.size() && items[l].moment == merged.moment && items[l].conj == merged.conj; ++l) {
                    merged.coef += items[l].coef;
                }
                items[kept++] = merged;
                k = l;
            }
            items.resize(kept);
        }
        for (const Item& item : items) {
            if (item.coef == Scalar{}) continue;
            out.rows.push_back(static_cast<std::int64_t>(i));
            out.cols.push_back(static_cast<std::int64_t>(j));
            out.moments.push_back(item.moment);
            out.coefs.push_back(item.coef);
            out.conj.push_back(item.conj);
        }
        items.clear();
    };
    for (std::size_t i = 0; i < n; ++i) {
        // Row i's left factors, normal once: every entry of the row is then one product at a junction.
        lefts.clear();
        for (const Term& t : middle) {
            if (auto r = algebra.normal_form_into(algebra.adjoint_product(words[i], t.word), t.coef, lefts); !r) {
                return std::move(r).take_error();
            }
        }
        if (lefts.size() > 1) canonicalise(lefts);
        batched = table.large();
        pending.clear();
        row_letters.clear();
        // A failure ends the row's reductions; the terms before it are still looked up, as they would have been
        // one by one. `row` holds the row's outcome so far: success until a reduction fails.
        Result<void> row;
        for (std::size_t j = i; j < n && row; ++j) {
            if ((++done & 0x3ff) == 0 && interrupt::requested()) {
                row = make_error(messages::kInterrupted);
                break;
            }
            for (const Term& left : lefts) {
                if (algebra.commutative()) {
                    buffer.resize(left.word.size() + words[j].size());
                    std::merge(left.word.begin(), left.word.end(), words[j].begin(), words[j].end(), buffer.begin());
                } else {
                    buffer.assign(left.word);
                    buffer.append(words[j]);
                }
                const std::size_t from = algebra.junction(left.word.size());
                if (!algebra.has_sums()) {
                    Scalar c = left.coef;
                    auto kept = algebra.reduce_in_place(buffer, c, from);
                    if (!kept) {
                        row = std::move(kept).take_error();
                        break;
                    }
                    if (*kept) {
                        if (auto r = take(j, buffer, c); !r) return std::move(r).take_error();
                    }
                    continue;
                }
                sums.clear();
                if (auto r = algebra.normal_form_into(std::move(buffer), left.coef, sums, from); !r) {
                    row = std::move(r);
                    break;
                }
                for (const Term& t : sums) {
                    if (auto r = take(j, t.word, t.coef); !r) return std::move(r).take_error();
                }
            }
            if (!batched && row) emit(i, j);
        }
        for (std::size_t k = 0; k < std::min(kAhead, pending.size()); ++k) table.prefetch_slot(pending[k].hash);
        for (std::size_t k = 0; k < pending.size(); ++k) {
            if (k + kAhead < pending.size()) table.prefetch_slot(pending[k + kAhead].hash);
            if (k + kKeyAhead < pending.size()) table.prefetch_key(pending[k + kKeyAhead].hash);
            const Pending& p = pending[k];
            if (k > 0 && p.col != pending[k - 1].col) emit(i, pending[k - 1].col);
            VELMORA_TRY(ref, table.find_or_add(party, {row_letters.data() + p.begin, p.length}, p.hash));
            items.push_back(Item{ref.index, static_cast<std::uint8_t>(ref.conj ? 1 : 0), p.coef * ref.scale});
        }
        if (!pending.empty()) emit(i, pending.back().col);
        if (!row) return std::move(row).take_error();
    }
    return out;
}

Result<MomentForm> moment_form(Algebra& algebra, const MomentTable& table, const std::vector<PartyTerm>& terms) {
    MomentForm out;
    for (const PartyTerm& term : terms) {
        VELMORA_TRY(normal, algebra.normal_form(term.word));
        for (const Term& t : normal) {
            const std::optional<MomentRef> ref = table.find(term.party, t.word);
            if (!ref) {
                return make_error(text::fill(messages::kNotInTable, algebra.display(t.word), term.party));
            }
            out.moments.push_back(ref->index);
            out.coefs.push_back(term.coef * t.coef * ref->scale);
            out.conj.push_back(ref->conj ? 1 : 0);
        }
    }
    return out;
}

Result<MomentImages> moment_images(Algebra& algebra, const MomentTable& table, const LetterImages& images) {
    const std::size_t letters = algebra.letter_count();
    if (images.offsets.size() != letters + 1 || images.offsets.back() != images.letters.size() ||
        images.coefs.size() != images.letters.size()) {
        return make_error(text::fill(messages::kLetterImages, letters));
    }
    for (std::size_t l = 0; l < letters; ++l) {
        if (images.offsets[l] > images.offsets[l + 1]) return make_error(text::fill(messages::kLetterImages, letters));
    }
    for (const std::int32_t l : images.letters) {
        if (l < LetterImages::kIdentity || l >= static_cast<std::int32_t>(letters)) {
            return make_error(text::fill(messages::kLetterImages, letters));
        }
    }
    MomentImages out;
    const std::size_t count = table.size();
    out.offsets.reserve(count + 1);
    out.offsets.push_back(0);
    out.elsewhere.assign(count, 0);
    Poly expanded, next, normal, sums;
    struct Found {
        std::int64_t moment;
        std::uint8_t conj;
        Scalar coef;
    };
    std::vector<Found> found;
    // A signed or phased permutation of the letters (the common case): each word's image is one word.
    bool permutation = true;
    for (std::size_t l = 0; l < letters; ++l) {
        permutation = permutation && images.offsets[l + 1] == images.offsets[l] + 1 &&
                      images.letters[images.offsets[l]] != LetterImages::kIdentity;
    }
    Word image;
    for (std::size_t g = 0; g < count; ++g) {
        if (permutation) {
            if ((g & 0xfff) == 0xfff && interrupt::requested()) return make_error(messages::kInterrupted);
            const std::u16string_view w = table.word(g);
            image.resize(w.size());
            Scalar c{1.0};
            for (std::size_t i = 0; i < w.size(); ++i) {
                image[i] = static_cast<Letter>(images.letters[images.offsets[w[i]]]);
                c *= images.coefs[images.offsets[w[i]]];
            }
            if (algebra.commutative()) std::sort(image.begin(), image.end());
            bool kept = true;
            bool one_word = true;
            if (!algebra.has_sums()) {
                VELMORA_TRY(reduced, algebra.reduce_in_place(image, c));
                kept = reduced;
            } else {
                VELMORA_TRY(rewritten, algebra.normal_form(image));
                kept = !rewritten.empty();
                one_word = rewritten.size() <= 1;
                if (rewritten.size() == 1) {
                    c *= rewritten[0].coef;
                    image = std::move(rewritten[0].word);
                }
            }
            if (one_word) {
                if (kept) {
                    if (const std::optional<MomentRef> ref = table.find(table.parties()[g], image)) {
                        out.moments.push_back(ref->index);
                        out.conj.push_back(ref->conj ? 1 : 0);
                        out.coefs.push_back(c * ref->scale);
                    } else {
                        out.elsewhere[g] = 1;
                    }
                }
                out.offsets.push_back(static_cast<std::int64_t>(out.moments.size()));
                continue;
            }
        }
        if ((g & 0xfff) == 0xfff && interrupt::requested()) return make_error(messages::kInterrupted);
        const Word w(table.word(g));
        const std::uint8_t party = table.parties()[g];
        // The product of the letters' images, term by term.
        expanded.assign(1, Term{Scalar{1.0}, Word{}});
        for (const Letter l : w) {
            next.clear();
            for (const Term& t : expanded) {
                for (std::size_t k = images.offsets[l]; k < images.offsets[l + 1]; ++k) {
                    Term product{t.coef * images.coefs[k], t.word};
                    if (images.letters[k] != LetterImages::kIdentity) {
                        product.word.push_back(static_cast<Letter>(images.letters[k]));
                    }
                    next.push_back(std::move(product));
                }
            }
            expanded.swap(next);
        }
        normal.clear();
        for (Term& t : expanded) {
            if (algebra.commutative()) std::sort(t.word.begin(), t.word.end());
            if (!algebra.has_sums()) {
                Scalar c = t.coef;
                VELMORA_TRY(kept, algebra.reduce_in_place(t.word, c));
                if (kept) normal.push_back(Term{c, std::move(t.word)});
            } else {
                sums.clear();
                if (auto r = algebra.normal_form_into(std::move(t.word), t.coef, sums); !r)
                    return std::move(r).take_error();
                for (Term& s : sums) normal.push_back(std::move(s));
            }
        }
        canonicalise(normal);
        // Each word's moment; a word and its adjoint may land on one moment, so equal moments are added up.
        found.clear();
        bool missing = false;
        for (const Term& t : normal) {
            const std::optional<MomentRef> ref = table.find(party, t.word);
            if (!ref) {
                missing = true;
                break;
            }
            found.push_back(Found{ref->index, static_cast<std::uint8_t>(ref->conj ? 1 : 0), t.coef * ref->scale});
        }
        if (missing) {
            out.elsewhere[g] = 1;
            out.offsets.push_back(static_cast<std::int64_t>(out.moments.size()));
            continue;
        }
        std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
            return a.moment != b.moment ? a.moment < b.moment : a.conj < b.conj;
        });
        double scale = 0.0;
        for (const Found& f : found) scale = std::max(scale, std::abs(f.coef));
        for (std::size_t i = 0; i < found.size();) {
            Scalar sum = found[i].coef;
            std::size_t j = i + 1;
            for (; j < found.size() && found[j].moment == found[i].moment && found[j].conj == found[i].conj; ++j) {
                sum += found[j].coef;
            }
            if (std::abs(sum) > 1e-12 * scale) {
                out.moments.push_back(found[i].moment);
                out.conj.push_back(found[i].conj);
                out.coefs.push_back(sum);
            }
            i = j;
        }
        out.offsets.push_back(static_cast<std::int64_t>(out.moments.size()));
    }
    return out;
}

} // namespace velmora::relaxations::builder
