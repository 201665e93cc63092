// What every step of the relaxation construction uses: the standard headers, the core's common headers, and
// the names of the algebra it works on.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>

#include "common/capacity.hpp"
#include "common/interrupt.hpp"
#include "common/interruptible_sort.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "relaxations/sdp_relaxation.hpp"
#include "relaxations/word_rewriter.hpp"

namespace velmora::relaxations::construction {

using log::Level;
using polynomials::Polynomial;
using polynomials::Rewriter;
using polynomials::RewritingStrategy;
using polynomials::utils::ScalarTraits;

} // namespace velmora::relaxations::construction
