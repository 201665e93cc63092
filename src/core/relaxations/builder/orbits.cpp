// Orbits by one breadth-first pass over the identities in both directions, from each moment not yet reached.
#include "relaxations/builder/orbits.hpp"

#include <algorithm>
#include <cmath>

#include "common/interrupt.hpp"
#include "common/text.hpp"

namespace velmora::relaxations::builder {

Result<Orbits> moment_orbits(std::size_t count, const MomentIdentities& identities,
                             std::span<const std::uint8_t> real) {
    const std::size_t n = identities.from.size();
    // Both directions: <a> = g op(<b>) gives <b> = op(1 / g) op(<a>); an arc u -> v carries h with <v> = h op(<u>).
    std::vector<std::size_t> start(count + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        for (const std::int64_t m : {identities.from[k], identities.to[k]}) {
            if (m < 0 || static_cast<std::size_t>(m) >= count) {
                return make_error(text::fill(messages::kEdgeOutOfRange, m, count));
            }
            ++start[static_cast<std::size_t>(m) + 1];
        }
    }
    for (std::size_t m = 0; m < count; ++m) start[m + 1] += start[m];
    struct Arc {
        std::uint32_t to;
        bool conj;
        Scalar h;
    };
    std::vector<Arc> arcs(2 * n);
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t k = 0; k < n; ++k) {
        const auto a = static_cast<std::size_t>(identities.from[k]);
        const auto b = static_cast<std::size_t>(identities.to[k]);
        const bool op = identities.conj[k] != 0;
        const Scalar g = identities.gamma[k];
        const Scalar inverse = Scalar{1.0} / g;
        arcs[fill[a]++] = Arc{static_cast<std::uint32_t>(b), op, op ? std::conj(inverse) : inverse};
        arcs[fill[b]++] = Arc{static_cast<std::uint32_t>(a), op, g};
    }
    Orbits out;
    out.orbit.assign(count, -1);
    out.alpha.assign(count, Scalar{0.0});
    out.conj.assign(count, 0);
    std::vector<std::uint32_t> stack;
    std::size_t steps = 0;
    for (std::size_t first = 0; first < count; ++first) {
        if (out.orbit[first] >= 0) continue;
        const auto c = static_cast<std::int64_t>(out.representatives.size());
        out.representatives.push_back(static_cast<std::int64_t>(first));
        out.vanishes.push_back(0);
        const bool real_orbit = real[first] != 0;
        out.orbit[first] = c;
        out.alpha[first] = Scalar{1.0};
        stack.assign(1, static_cast<std::uint32_t>(first));
        while (!stack.empty()) {
            const std::uint32_t u = stack.back();
            stack.pop_back();
            for (std::size_t k = start[u]; k < start[u + 1]; ++k) {
                if ((++steps & 0xffff) == 0 && interrupt::requested()) return make_error(interrupt::kInterrupted);
                const Arc& arc = arcs[k];
                const Scalar beta = arc.h * (arc.conj ? std::conj(out.alpha[u]) : out.alpha[u]);
                const bool flag = (out.conj[u] != 0) != arc.conj && !real_orbit;
                const std::uint32_t v = arc.to;
                if (out.orbit[v] < 0) {
                    out.orbit[v] = c;
                    out.alpha[v] = beta;
                    out.conj[v] = flag ? 1 : 0;
                    stack.push_back(v);
                    continue;
                }
                const bool same_kind = (out.conj[v] != 0) == flag;
                // |alpha - beta| <= 1e-9 max(1, |beta|), in squares: no square root on the hot path.
                if (same_kind && std::norm(out.alpha[v] - beta) <= 1e-18 * std::max(1.0, std::norm(beta))) continue;
                if (same_kind) {
                    out.vanishes[static_cast<std::size_t>(c)] = 1;
                } else {
                    // alpha[v] op_v(<r>) = beta op(<r>), one side conjugated.
                    out.relation_orbit.push_back(c);
                    out.relation_plain.push_back(flag ? out.alpha[v] : -beta);
                    out.relation_conjugate.push_back(flag ? -beta : out.alpha[v]);
                }
            }
        }
    }
    return out;
}

} // namespace velmora::relaxations::builder
