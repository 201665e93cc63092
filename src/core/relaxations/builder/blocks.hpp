// Generating sets and blocks: a block is a list of generating words and an optional localising polynomial,
// built into (row, col, moment, coefficient) arrays over the shared moment table.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "relaxations/builder/algebra.hpp"
#include "relaxations/builder/moment_table.hpp"

namespace velmora::relaxations::builder {

namespace messages {
inline constexpr const char* kLetterImages = "the images of the letters must give one list of terms per letter, "
                                             "each a letter number below {} or -1 for the identity";
inline constexpr const char* kTooManyWords =
    "the generating set of moment matrix {} at level {} would have more than {} words; choose a lower level or "
    "a smaller generating set";
inline constexpr const char* kNotInTable =
    "the monomial {} of moment matrix {} does not occur in any block of the relaxation";
} // namespace messages

/// The upper triangle (row <= col) of a block: element (r, c) is the sum over its entries of
/// coef * (conj ? conj(y_moment) : y_moment).
struct BlockArrays {
    std::uint32_t size = 0;
    std::vector<std::int64_t> rows;
    std::vector<std::int64_t> cols;
    std::vector<std::int64_t> moments;
    std::vector<Scalar> coefs;
    std::vector<std::uint8_t> conj;
};

/// A polynomial whose terms each belong to a moment matrix id.
struct PartyTerm {
    Scalar coef;
    std::uint8_t party = 0;
    Word word;
};

/// A linear form in the moments, entries as in BlockArrays.
struct MomentForm {
    std::vector<std::int64_t> moments;
    std::vector<Scalar> coefs;
    std::vector<std::uint8_t> conj;
};

/// A map of letters to linear combinations of letters and the identity: letter l maps to the sum over k in
/// [offsets[l], offsets[l + 1]) of coefs[k] * letters[k], the letter kIdentity standing for 1.
struct LetterImages {
    static constexpr std::int32_t kIdentity = -1;
    std::vector<std::size_t> offsets;
    std::vector<std::int32_t> letters;
    std::vector<Scalar> coefs;
};

/// The image of every moment of the table as a linear form in its moments: row g (terms offsets[g] to
/// offsets[g + 1]) is sum_k coefs[k] * (conj[k] ? conj(y) : y) of moment moments[k]; an empty row is an image that
/// vanishes, and `elsewhere[g]` marks an image with a word whose moment the table does not hold (its row empty).
struct MomentImages {
    std::vector<std::int64_t> offsets;
    std::vector<std::int64_t> moments;
    std::vector<Scalar> coefs;
    std::vector<std::uint8_t> conj;
    std::vector<std::uint8_t> elsewhere;
};

/// The image of every moment under the map of letters (an algebra automorphism: the caller checks that it keeps
/// the rules), each word's image expanded and brought to normal form. Fails for a letter out of range, or when
/// interrupted.
Result<MomentImages> moment_images(Algebra& algebra, const MomentTable& table, const LetterImages& images);

/// Words in normal form of moment matrix `party` up to `level` letters, in shortlex order; fails past
/// `max_words` words (before the memory is taken) or when interrupted.
Result<std::vector<Word>> generating_words(const Algebra& algebra, std::uint8_t party, unsigned level,
                                           std::size_t max_words);

/// The block of `words` (all of moment matrix `party`): entry (i, j) is the normal form of w_i† w_j, or of
/// w_i† L w_j for a localising polynomial L (terms of `party`).
Result<BlockArrays> build_block(Algebra& algebra, MomentTable& table, std::uint8_t party,
                                const std::vector<Word>& words, const std::optional<Poly>& localising);

/// The normal form of a polynomial as a linear form in moments already in the table; the error names the
/// first monomial that is not.
Result<MomentForm> moment_form(Algebra& algebra, const MomentTable& table, const std::vector<PartyTerm>& terms);

} // namespace velmora::relaxations::builder
