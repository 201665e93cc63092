// Shared helpers of the native tests: builders for operators and monomials of either kind, the four
// variants as types, a collecting logger and seeded random polynomials.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "common/number_format.hpp"
#include "polynomials/monomial.hpp"
#include "polynomials/operator.hpp"
#include "polynomials/polynomial.hpp"

namespace velmora::testing {

using polynomials::CommutativeMonomial;
using polynomials::CommutativeOperator;
using polynomials::NonCommutativeMonomial;
using polynomials::NonCommutativeOperator;
using polynomials::Polynomial;

struct Flags {
    bool adjoint = false;
    bool real = false;
    bool projector = false;
};

template <class Op>
Op make_op(char32_t label, std::uint8_t index, std::uint8_t id = 0, Flags flags = {}) {
    return Op(label, index, id, flags.adjoint, flags.real || flags.projector, flags.projector);
}

/// The product of `ops` from left to right, starting from the identity of `id`.
template <class M>
M make_monomial(std::uint8_t id, std::initializer_list<typename M::Op> ops) {
    M out = M::identity(id);
    for (auto o : ops) {
        auto next = M::multiply(out, o);
        if (!next.has_value()) throw std::runtime_error(next.error());
        out = std::move(next).value();
    }
    return out;
}

template <class S>
S scalar(double re, double im = 0.0) {
    if constexpr (std::is_same_v<S, Complex>) return Complex{re, im};
    else return re;
}

/// One of the four algebra variants.
template <class M, class S>
struct Variant {
    using Mono = M;
    using Op = typename M::Op;
    using Scalar = S;
    using Poly = Polynomial<M, S>;
    static constexpr bool commutative = M::is_commutative;
    static constexpr bool complex = std::is_same_v<S, Complex>;
};

using RealCommutative = Variant<CommutativeMonomial, double>;
using ComplexCommutative = Variant<CommutativeMonomial, Complex>;
using RealNonCommutative = Variant<NonCommutativeMonomial, double>;
using ComplexNonCommutative = Variant<NonCommutativeMonomial, Complex>;
using AllVariants = ::testing::Types<RealCommutative, ComplexCommutative, RealNonCommutative, ComplexNonCommutative>;

struct VariantNames {
    template <class V>
    static std::string GetName(int) {
        return std::string(V::complex ? "Complex" : "Real") + (V::commutative ? "Commutative" : "NonCommutative");
    }
};

struct Record {
    log::Level level;
    std::string target;
    std::string message;
};

struct CollectingLogger final : log::Logger {
    std::vector<Record> records;
    void log(log::Level level, std::string_view target, std::string_view message) override {
        records.push_back({level, std::string(target), std::string(message)});
    }
};

/// Installs a collecting logger at Trace for the duration of a test.
class LoggingTest : public ::testing::Test {
protected:
    CollectingLogger logger;
    void SetUp() override {
        log::reset_for_testing();
        ASSERT_TRUE(log::set_logger(&logger, log::Level::Trace).has_value());
    }
    void TearDown() override { log::reset_for_testing(); }
};

template <class S>
std::pair<std::uint64_t, std::uint64_t> bits(S s) {
    if constexpr (std::is_same_v<S, Complex>)
        return {std::bit_cast<std::uint64_t>(s.re), std::bit_cast<std::uint64_t>(s.im)};
    else return {std::bit_cast<std::uint64_t>(s), 0};
}

/// Same monomials in the same order and bit-identical coefficients (so NaN and -0.0 are told apart).
template <class M, class S>
::testing::AssertionResult identical(const Polynomial<M, S>& a, const Polynomial<M, S>& b) {
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << a.display() << " and " << b.display() << " differ in size";
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto& [ma, ca] = a.terms()[i];
        const auto& [mb, cb] = b.terms()[i];
        if (!(ma == mb) || bits(ca) != bits(cb))
            return ::testing::AssertionFailure()
                   << "term " << i << " differs: " << a.display() << " vs " << b.display();
    }
    return ::testing::AssertionSuccess();
}

/// A small alphabet per kind (moment matrix 0): two plain operators, an adjoint and a projector, so that
/// random products collide often and exercise projector collapse.
template <class M>
std::vector<typename M::Op> alphabet() {
    using Op = typename M::Op;
    return {make_op<Op>('a', 0), make_op<Op>('b', 0), make_op<Op>('a', 0, 0, {.adjoint = true}),
            make_op<Op>('p', 1, 0, {.projector = true})};
}

template <class M>
M random_monomial(std::mt19937_64& rng, unsigned max_degree) {
    auto ops = alphabet<M>();
    M out = M::identity(0);
    unsigned degree = std::uniform_int_distribution<unsigned>(0, max_degree)(rng);
    for (unsigned i = 0; i < degree; ++i) {
        auto o = ops[std::uniform_int_distribution<std::size_t>(0, ops.size() - 1)(rng)];
        out = M::multiply(out, o).value();
    }
    return out;
}

/// Coefficients where sums cancel exactly and fractional ones round: the order of additions shows.
template <class S>
S random_coefficient(std::mt19937_64& rng, bool integers_only) {
    static const double integers[] = {1, -1, 2, -2, 3};
    static const double mixed[] = {1, -1, 2, 0.5, -0.1, 0.1, 0.3, 1.0 / 3, -0.7, 0};
    auto pick = [&] {
        if (integers_only) return integers[std::uniform_int_distribution<int>(0, 4)(rng)];
        return mixed[std::uniform_int_distribution<int>(0, 9)(rng)];
    };
    if constexpr (std::is_same_v<S, Complex>) {
        double re = pick();
        double im = std::uniform_int_distribution<int>(0, 2)(rng) == 0 ? 0.0 : pick();
        return Complex{re, im};
    } else {
        return pick();
    }
}

template <class M, class S>
Polynomial<M, S> random_polynomial(std::mt19937_64& rng, unsigned max_terms, unsigned max_degree, bool integers_only) {
    std::map<M, S> terms;
    unsigned n = std::uniform_int_distribution<unsigned>(0, max_terms)(rng);
    for (unsigned i = 0; i < n; ++i)
        terms[random_monomial<M>(rng, max_degree)] = random_coefficient<S>(rng, integers_only);
    return Polynomial<M, S>(std::vector<std::pair<M, S>>(terms.begin(), terms.end()));
}

} // namespace velmora::testing
