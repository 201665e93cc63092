// Orbits of moments from identities between them: phases carried along paths, orbits that vanish, and the
// relations where two paths disagree in conjugation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "relaxations/builder/orbits.hpp"

namespace {

using namespace velmora::relaxations::builder;

const Scalar I{0.0, 1.0};

struct Identities {
    std::vector<std::int64_t> from, to;
    std::vector<Scalar> gamma;
    std::vector<std::uint8_t> conj;
    void add(std::int64_t a, std::int64_t b, Scalar g, bool c = false) {
        from.push_back(a);
        to.push_back(b);
        gamma.push_back(g);
        conj.push_back(c ? 1 : 0);
    }
    MomentIdentities view() const { return {from, to, gamma, conj}; }
};

TEST(BuilderOrbits, PhasesFollowTheCycleFromTheFirstMoment) {
    // <1> = i <2> = i^2 <3> = i^3 <4>, and <4> = i <1> closes the cycle consistently; <0> stays alone.
    Identities e;
    for (std::int64_t m = 1; m <= 4; ++m) e.add(m, m % 4 + 1, I);
    const std::vector<std::uint8_t> real(5, 0);
    auto orbits = moment_orbits(5, e.view(), real);
    ASSERT_TRUE(orbits.has_value());
    EXPECT_EQ(orbits->orbit, (std::vector<std::int64_t>{0, 1, 1, 1, 1}));
    EXPECT_EQ(orbits->representatives, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(orbits->vanishes, (std::vector<std::uint8_t>{0, 0}));
    for (std::size_t m = 1; m <= 4; ++m) {
        // <m> = (-i)^(m - 1) <1>
        Scalar expected = 1.0;
        for (std::size_t k = 1; k < m; ++k) expected *= -I;
        EXPECT_LT(std::abs(orbits->alpha[m] - expected), 1e-12) << m;
    }
    EXPECT_TRUE(orbits->relation_orbit.empty());
}

TEST(BuilderOrbits, AMomentEqualToMinusItselfVanishes) {
    Identities e;
    e.add(0, 1, 1.0);
    e.add(1, 0, -1.0);
    e.add(2, 2, 1.0); // a moment kept by the group
    const std::vector<std::uint8_t> real(3, 1);
    auto orbits = moment_orbits(3, e.view(), real);
    ASSERT_TRUE(orbits.has_value());
    EXPECT_EQ(orbits->orbit, (std::vector<std::int64_t>{0, 0, 1}));
    EXPECT_EQ(orbits->vanishes, (std::vector<std::uint8_t>{1, 0}));
}

TEST(BuilderOrbits, AConjugatedPathGivesARelationAndNoneOnARealMoment) {
    // <0> = i conj(<0>): a relation plain <0> + conjugate conj(<0>) = 0 proportional to <0> - i conj(<0>) = 0.
    Identities e;
    e.add(0, 0, I, true);
    e.add(1, 1, 1.0, true); // a real moment equals its conjugate: no relation
    const std::vector<std::uint8_t> real{0, 1};
    auto orbits = moment_orbits(2, e.view(), real);
    ASSERT_TRUE(orbits.has_value());
    ASSERT_FALSE(orbits->relation_orbit.empty());
    for (std::size_t k = 0; k < orbits->relation_orbit.size(); ++k) {
        EXPECT_EQ(orbits->relation_orbit[k], 0);
        const Scalar plain = orbits->relation_plain[k], conjugate = orbits->relation_conjugate[k];
        EXPECT_LT(std::abs(conjugate + I * plain), 1e-12 * std::abs(plain));
    }
    EXPECT_EQ(orbits->vanishes, (std::vector<std::uint8_t>{0, 0}));
}

TEST(BuilderOrbits, RefusesAMomentOutOfRange) {
    Identities e;
    e.add(0, 3, 1.0);
    const std::vector<std::uint8_t> real(2, 1);
    auto orbits = moment_orbits(2, e.view(), real);
    ASSERT_FALSE(orbits.has_value());
    EXPECT_EQ(orbits.error(), "an identity between moments names moment 3, but there are 2 moments");
}

} // namespace
