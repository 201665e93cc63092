// Exponentiation by squaring over a fallible product; the first failure is returned at once.
#pragma once

#include <cstdint>
#include <utility>

#include "common/result.hpp"

namespace velmora::polynomials::utils {

/// base^n with at most 2*floor(log2 n) + 1 products, in the order the algebra prescribes.
template <class T, class Product>
Result<T> fallible_exponentiation_by_squaring(const T& base, T identity, std::uint8_t exponent, Product&& product) {
    unsigned n = exponent;
    if (n == 0) return identity;
    T b = base;
    T acc = std::move(identity);
    if (n != 1) {
        while (true) {
            if (n % 2 == 1) {
                VELMORA_TRY(next, product(acc, b));
                acc = std::move(next);
                n -= 1;
            }
            VELMORA_TRY(squared, product(b, b));
            b = std::move(squared);
            if (n < 4) break;
            n /= 2;
        }
    }
    return product(b, acc);
}

} // namespace velmora::polynomials::utils
