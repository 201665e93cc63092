// The general block builder on the benchmark families, natively: the generating set, the moment matrix and, for
// the families with operator constraints, their localising matrices over the shared moment table. One row per
// case in the columns of relaxation_bench (bench_relaxation_native.py --builder runs it beside the floor).
// Usage: builder_bench [case ...], cases as "npa_proj:m=4,level=4" (the default grid otherwise).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench_cases.hpp"
#include "relaxations/builder/algebra.hpp"
#include "relaxations/builder/blocks.hpp"
#include "relaxations/builder/moment_table.hpp"

using namespace velmora::relaxations::builder;

namespace {

// Unwraps a Result. On failure it prints the error to stderr and exits with status 1, so every
// later step can assume success.
template <class T>
T value(velmora::Result<T> r) {
    if (!r.has_value()) {
        std::fprintf(stderr, "error: %s\n", r.error().c_str());
        std::exit(1);
    }
    return std::move(r).value();
}

// Inputs for the algebra of one family. adjoint[l] is the adjoint letter of l, and each rule
// rewrites a word to a polynomial. Each localising polynomial gets its own localising block, and
// real selects a real moment table.
struct Family {
    bool commutative = false;
    bool real = true;
    std::vector<Letter> adjoint;
    std::vector<std::pair<Word, Poly>> rules;
    std::vector<Poly> localising;
};

/// Letters in the operator order (index first, then label): for two parties A(0), B(0), A(1), B(1), ...
Family family(const bench::Spec& spec) {
    Family f;
    const std::string& name = spec.family;
    auto param = [&](const char* key) { return spec.params.at(key); };
    // chsh fixes m at 2. Letter 2x belongs to party A and letter 2x+1 to party B, and every letter
    // is its own adjoint.
    if (name == "chsh" || name == "npa_proj") {
        const int m = name == "chsh" ? 2 : param("m");
        f.adjoint.resize(2 * static_cast<std::size_t>(m));
        for (std::size_t l = 0; l < f.adjoint.size(); ++l) f.adjoint[l] = static_cast<Letter>(l);
        for (int x = 0; x < m; ++x) {
            const auto a = static_cast<Letter>(2 * x), b = static_cast<Letter>(2 * x + 1);
            for (Letter l : {a, b}) {
                // chsh: +-1 observables square to 1; npa_proj: projectors square to themselves.
                f.rules.push_back({Word{l, l}, {Term{1.0, name == "chsh" ? Word{} : Word{l}}}});
            }
            for (int y = 0; y < m; ++y) {
                const auto by = static_cast<Letter>(2 * y + 1);
                // B_y A_x rewrites to A_x B_y for every pair, so normal forms put A letters before
                // B letters. For chsh this gives 4 squaring rules and 4 commuting rules.
                f.rules.push_back({Word{by, a}, {Term{1.0, Word{a, by}}}});
            }
        }
    } else if (name == "nc_free") {
        for (int l = 0; l < param("n"); ++l) f.adjoint.push_back(static_cast<Letter>(l));
    } else if (name == "lasserre") {
        f.commutative = true;
        // g = 1 - sum of x_l^2, a single localising polynomial of degree 2.
        Poly g{Term{1.0, Word{}}};
        for (int l = 0; l < param("n"); ++l) {
            f.adjoint.push_back(static_cast<Letter>(l));
            g.push_back(Term{-1.0, Word{static_cast<Letter>(l), static_cast<Letter>(l)}});
        }
        f.localising.push_back(g);
    } else if (name == "complex") {
        // z(0), z(0)*, z(1), z(1)*, ...: 1 - sum z* z >= 0 and 1 + i (z0 z1* - z0* z1) >= 0.
        f.commutative = true;
        f.real = false;
        Poly g1{Term{1.0, Word{}}};
        for (int l = 0; l < param("n"); ++l) {
            // z_l sits at letter 2l and its conjugate at 2l+1, and each is pushed as the other's
            // adjoint.
            const auto z = static_cast<Letter>(2 * l), zc = static_cast<Letter>(2 * l + 1);
            f.adjoint.push_back(zc);
            f.adjoint.push_back(z);
            g1.push_back(Term{-1.0, Word{z, zc}});
        }
        const Scalar i{0.0, 1.0};
        f.localising.push_back(g1);
        // Words {0,3} and {1,2} are z0 z1* and z0* z1, which need letters up to 3 and so n >= 2,
        // as in every grid case.
        f.localising.push_back(Poly{Term{1.0, Word{}}, Term{i, Word{0, 3}}, Term{-i, Word{1, 2}}});
    } else {
        std::fprintf(stderr, "unknown family %s\n", name.c_str());
        std::exit(1);
    }
    return f;
}

struct Outcome {
    std::size_t dim = 0, moments = 0, entries = 0, positions = 0;
};

// Builds everything from scratch, so each timed run includes adding the rules, completing the
// adjoints and filling the table.
Outcome build_once(const Family& f, unsigned level) {
    const std::size_t letters = f.adjoint.size();
    Algebra algebra(f.commutative, f.adjoint, std::vector<std::uint8_t>(letters, 0),
                    std::vector<std::string>(letters, "x"));
    for (const auto& [pattern, replacement] : f.rules) {
        if (!algebra.add_rule(pattern, replacement)) {
            std::fprintf(stderr, "error: a rule was refused\n");
            std::exit(1);
        }
    }
    (void)value(algebra.complete_adjoints());
    MomentTable table(algebra, f.real);
    const std::vector<Word> words = value(generating_words(algebra, 0, level, std::size_t{1} << 24));
    Outcome o;
    const BlockArrays moment = value(build_block(algebra, table, 0, words, std::nullopt));
    o.dim = words.size();
    // Read before the localising blocks are built, so this counts only the moments of the moment
    // matrix.
    o.moments = table.size();
    // Entries with i <= j, for example dim 10 gives 55.
    o.entries = o.dim * (o.dim + 1) / 2;
    o.positions = moment.rows.size();
    for (const Poly& g : f.localising) {
        std::size_t degree = 0;
        for (const Term& t : g) degree = std::max(degree, t.word.size());
        // Level minus half the degree, rounded up. For degree 2 at level 3 this gives 2, so only
        // generating words of length <= 2 index the localising block.
        const std::size_t local_level = level - (degree + 1) / 2;
        std::vector<Word> local;
        for (const Word& w : words) {
            if (w.size() <= local_level) local.push_back(w);
        }
        // Localising blocks share the moment table, and their positions add to the moment block's.
        o.positions += value(build_block(algebra, table, 0, local, g)).rows.size();
    }
    return o;
}

void run(const std::string& text) {
    const bench::Spec spec = bench::parse(text);
    const Family f = family(spec);
    const auto level = static_cast<unsigned>(spec.params.at("level"));
    Outcome o;
    std::vector<double> times;
    double spent = 0.0;
    // Runs at least 5 times and until 0.3 s have been spent. Any single run over 20 s stops the
    // loop after that run.
    while (times.size() < 5 || spent < 0.3) {
        const auto start = std::chrono::steady_clock::now();
        o = build_once(f, level);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        spent += times.back() / 1e3;
        if (times.back() > 20e3) break;
    }
    std::sort(times.begin(), times.end());
    // For an even count this takes the upper middle value, for example index 3 of 6 times.
    const double ms = times[times.size() / 2];
    // The peak columns print "-" because this program does no heap counting.
    std::printf("| %s | %zu | %zu | %zu | %.4g | %.1f | %zu | - | - |\n", spec.name.c_str(), o.dim, o.moments,
                o.entries, ms, ms * 1e6 / static_cast<double>(o.entries), o.positions);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> specs(argv + 1, argv + argc);
    // With no arguments the default grid is run.
    if (specs.empty()) specs = bench::default_grid();
    std::printf(
        "| case | dim | #moments | entries | ms | ns/entry | positions | peak MiB | peak / (16 B x positions) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& s : specs) run(s);
    return 0;
}
