// Orbits of moments under a group of relabellings: the connected components of the identities
// <a> = gamma * op(<b>) that the generators' images state, each moment a multiple of its orbit's first moment.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "relaxations/builder/algebra.hpp"

namespace velmora::relaxations::builder {

namespace messages {
inline constexpr const char* kEdgeOutOfRange = "an identity between moments names moment {}, but there are {} moments";
} // namespace messages

/// Identities <from[k]> = gamma[k] * (conj[k] ? conj(<to[k]>) : <to[k]>) between moments.
struct MomentIdentities {
    std::span<const std::int64_t> from;
    std::span<const std::int64_t> to;
    std::span<const Scalar> gamma;
    std::span<const std::uint8_t> conj;
};

/// The orbits of `count` moments: orbit[m] numbers m's orbit (orbits in the order of their first moments, their
/// representatives) and <m> = alpha[m] * (conj[m] ? conj(<r>) : <r>) for its representative r, where conj is
/// never set when r is real. Where two paths of identities give a moment different multiples of the same kind the
/// orbit vanishes; where they differ in conjugation, plain * <r> + conjugate * conj(<r>) = 0 is a relation on it.
struct Orbits {
    std::vector<std::int64_t> orbit;
    std::vector<Scalar> alpha;
    std::vector<std::uint8_t> conj;
    std::vector<std::int64_t> representatives;
    std::vector<std::uint8_t> vanishes;
    std::vector<std::int64_t> relation_orbit;
    std::vector<Scalar> relation_plain;
    std::vector<Scalar> relation_conjugate;
};

/// The orbits of the moments under the identities; `real[m]` is true where moment m needs no imaginary part.
/// Fails for a moment index out of range, or when interrupted.
Result<Orbits> moment_orbits(std::size_t count, const MomentIdentities& identities, std::span<const std::uint8_t> real);

} // namespace velmora::relaxations::builder
