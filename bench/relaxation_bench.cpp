// Native construction of the benchmark families (set_relaxation complete), one row per case: dim, moments,
// entries (i <= j), median ms, ns per entry and the peak of live heap bytes during one construction.
// Usage: relaxation_bench [case ...], cases as "npa_proj:m=4,level=4" (the default grid otherwise).
// With RELAXATION_BENCH_NO_PEAK set, allocations are not counted and the peak columns read "-".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench_cases.hpp"
#include "relaxations/sdp_relaxation.hpp"

using namespace velmora;
using namespace velmora::polynomials;
using velmora::relaxations::SdpRelaxation;

// ---- live-heap accounting: every allocation of the process, so the peak covers the whole construction ----
// Off when RELAXATION_BENCH_NO_PEAK is set, for timing: the floor program allocates without it, and its header
// and counting would be charged to our construction alone. Decided once, before the first allocation.
namespace {
std::size_t g_live = 0, g_peak = 0;
bool counting() noexcept {
    static const bool on = std::getenv("RELAXATION_BENCH_NO_PEAK") == nullptr;
    return on;
}
} // namespace
void* operator new(std::size_t n) {
    if (!counting()) {
        if (void* p = std::malloc(n ? n : 1)) return p;
        throw std::bad_alloc();
    }
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    g_live += n;
    g_peak = std::max(g_peak, g_live);
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    if (!counting()) return std::free(p);
    char* base = static_cast<char*>(p) - 16;
    g_live -= *reinterpret_cast<std::size_t*>(base);
    std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using NcOp = NonCommutativeOperator;
using COp = CommutativeOperator;
using NcPoly = Polynomial<NonCommutativeMonomial, double>;

template <class T>
T value(Result<T> r) {
    if (!r.has_value()) {
        std::fprintf(stderr, "error: %s\n", r.error().c_str());
        std::exit(1);
    }
    return std::move(r).value();
}
void check(Result<void> r) {
    if (!r.has_value()) {
        std::fprintf(stderr, "error: %s\n", r.error().c_str());
        std::exit(1);
    }
}

double round3(double x) { return std::round(x * 1000.0) / 1000.0; }

struct Outcome {
    std::size_t dim = 0, moments = 0, entries = 0, positions = 0;
};

template <class M, class S>
Outcome outcome(const SdpRelaxation<M, S>& r) {
    Outcome o;
    const auto& mm = r.moment_matrices.at(0);
    o.dim = mm.size();
    o.moments = mm.entry_count();
    o.entries = o.dim * (o.dim + 1) / 2;
    for (const auto& [k, m] : r.moment_matrices) o.positions += m.position_count();
    for (const auto* group : {&r.localising_moment_matrices_equalities, &r.localising_moment_matrices_inequalities})
        for (const auto& [k, list] : *group)
            for (const auto& m : list) o.positions += m.position_count();
    return o;
}

std::vector<double> g_times; // the times of the repeated set_relaxation of the last case, ms
std::size_t g_used = 0;      // its peak of live heap bytes above what was live when it started

/// Times set_relaxation on copies of the prepared inputs (copied before the clock starts), repeated at least 5
/// times and up to 50 or 1 s.
template <class M, class S>
Outcome timed(std::uint8_t level, const std::vector<typename M::Op>& vars, const Polynomial<M, S>& objective,
              const SubstitutionRules<M>& rules, const std::vector<Polynomial<M, S>>& inequalities) {
    Outcome o;
    g_times.clear();
    const auto start_all = std::chrono::steady_clock::now();
    // A fixed count (RELAXATION_BENCH_REPS) makes instruction counts under a profiler comparable between runs.
    const char* fixed = std::getenv("RELAXATION_BENCH_REPS");
    const std::size_t reps = fixed ? std::strtoul(fixed, nullptr, 10) : 0;
    while (reps ? g_times.size() < reps
                : g_times.size() < 5 ||
                      (g_times.size() < 50 &&
                       std::chrono::duration<double>(std::chrono::steady_clock::now() - start_all).count() < 1.0)) {
        auto v = vars;
        auto ob = objective;
        auto r = rules;
        auto i = inequalities;
        SdpRelaxation<M, S> relaxation;
        const std::size_t base = g_live;
        g_peak = g_live;
        const auto t0 = std::chrono::steady_clock::now();
        check(relaxation.set_relaxation(level, std::move(v), std::move(ob), std::move(r), {}, std::move(i), {}, {}, {},
                                        {}));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        g_times.push_back(ms);
        g_used = g_peak - base;
        o = outcome(relaxation);
        if (ms > 5000) break;
    }
    return o;
}

/// Prepares one case (untimed) and builds it (timed, repeatedly); returns what it counted.
Outcome build(const bench::Spec& spec) {
    const int level = spec.params.at("level");
    if (spec.family == "chsh" || spec.family == "npa_proj" || spec.family == "nc_free") {
        using M = NonCommutativeMonomial;
        std::vector<NcOp> vars;
        SubstitutionRules<M> rules;
        NcPoly objective;
        if (spec.family == "nc_free") {
            const int n = spec.params.at("n");
            for (int i = 0; i < n; ++i) vars.emplace_back(U'X', i, 0, false, true, false);
            for (int i = 0; i < n; ++i) objective = NcPoly::add(objective, NcPoly::of(M(vars[i])));
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    objective = NcPoly::add(objective, NcPoly::of(value(M::multiply(vars[i], vars[j]))));
        } else {
            const bool proj = spec.family == "npa_proj";
            const int m = proj ? spec.params.at("m") : 2;
            std::vector<NcOp> a, b;
            for (int x = 0; x < m; ++x) a.emplace_back(U'A', x, 0, false, true, proj);
            for (int y = 0; y < m; ++y) b.emplace_back(U'B', y, 0, false, true, proj);
            vars = a;
            vars.insert(vars.end(), b.begin(), b.end());
            std::map<M, M> map;
            if (!proj)
                for (auto v : vars) map[value(M::multiply(v, v))] = M::identity(0);
            for (auto x : a)
                for (auto y : b) map[value(M::multiply(y, x))] = value(M::multiply(x, y));
            rules.assign(map.begin(), map.end());
            if (proj) {
                for (int x = 0; x < m; ++x)
                    for (int y = 0; y < m; ++y)
                        objective =
                            NcPoly::add(objective, NcPoly::of(value(M::multiply(a[x], b[y])), x + y < m ? 1.0 : -1.0));
                for (auto v : vars) objective = NcPoly::add(objective, NcPoly::of(M(v), -1.0));
            } else {
                const double c[2][2] = {{1, 1}, {1, -1}};
                for (int x = 0; x < 2; ++x)
                    for (int y = 0; y < 2; ++y)
                        objective = NcPoly::add(objective, NcPoly::of(value(M::multiply(a[x], b[y])), c[x][y]));
            }
        }
        return timed<M, double>(level, vars, objective, rules, {});
    }
    using M = CommutativeMonomial;
    const int n = spec.params.at("n");
    std::mt19937_64 rng(n);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    if (spec.family == "lasserre") {
        using P = Polynomial<M, double>;
        std::vector<COp> x;
        for (int i = 0; i < n; ++i) x.emplace_back(U'x', i, 0, false, true, false);
        // Every monomial of degree <= 4, as products of non-decreasing variable tuples.
        std::vector<M> monomials{M::identity(0)};
        std::vector<std::vector<int>> frontier{{}};
        for (int d = 1; d <= 4; ++d) {
            std::vector<std::vector<int>> next;
            for (const auto& t : frontier)
                for (int i = t.empty() ? 0 : t.back(); i < n; ++i) {
                    auto u = t;
                    u.push_back(i);
                    M m = M::identity(0);
                    for (int k : u) m = value(M::multiply(m, x[k]));
                    monomials.push_back(m);
                    next.push_back(u);
                }
            frontier = next;
        }
        // The monomials are distinct: their terms, sorted, make the polynomial (adding them one by one would cost
        // more than the construction being measured).
        std::vector<typename P::Term> terms;
        for (const auto& m : monomials) terms.emplace_back(m, round3(uniform(rng)));
        std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const P objective(std::move(terms));
        P g = P::of(M::identity(0), 1.0);
        for (auto v : x) g = P::add(g, P::of(value(M::multiply(v, v)), -1.0));
        return timed<M, double>(level, x, objective, {}, {g});
    }
    using P = Polynomial<M, Complex>;
    std::vector<COp> z;
    for (int i = 0; i < n; ++i) z.emplace_back(U'z', i, 0, false, false, false);
    P objective;
    for (int j = 0; j < n; ++j)
        for (int k = j; k < n; ++k) {
            if (j == k) {
                objective =
                    P::add(objective, P::of(value(M::multiply(z[j].adjoint(), z[k])), {round3(uniform(rng)), 0}));
                continue;
            }
            Complex h{round3(uniform(rng)), round3(uniform(rng))};
            objective = P::add(objective, P::of(value(M::multiply(z[j].adjoint(), z[k])), h));
            objective = P::add(objective, P::of(value(M::multiply(z[k].adjoint(), z[j])), {h.re, -h.im}));
        }
    for (int j = 0; j < n; ++j) {
        M m = value(M::multiply(value(M::multiply(z[j].adjoint(), z[j].adjoint())), value(M::multiply(z[j], z[j]))));
        objective = P::add(objective, P::of(m, {1, 0}));
    }
    P g1 = P::of(M::identity(0), {1, 0});
    for (auto v : z) g1 = P::add(g1, P::of(value(M::multiply(v.adjoint(), v)), {-1, 0}));
    P g2 = P::of(M::identity(0), {1, 0});
    g2 = P::add(g2, P::of(value(M::multiply(z[0], z[1].adjoint())), {0, 1}));
    g2 = P::add(g2, P::of(value(M::multiply(z[0].adjoint(), z[1])), {0, -1}));
    return timed<M, Complex>(level, z, objective, {}, {g1, g2});
}

void run(const std::string& text) {
    bench::Spec spec = bench::parse(text);
    const Outcome o = build(spec);
    std::vector<double> times = g_times;
    const std::size_t peak = g_used;
    std::sort(times.begin(), times.end());
    const double ms = times[times.size() / 2];
    std::printf("| %s | %zu | %zu | %zu | %.4g | %.1f | %zu | ", spec.name.c_str(), o.dim, o.moments, o.entries, ms,
                ms * 1e6 / static_cast<double>(o.entries), o.positions);
    if (counting())
        std::printf("%.1f | %.2f |\n", peak / 1048576.0,
                    static_cast<double>(peak) / static_cast<double>(o.positions * 16));
    else std::printf("- | - |\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> specs;
    for (int i = 1; i < argc; ++i) specs.push_back(argv[i]);
    if (specs.empty()) specs = bench::default_grid();
    std::printf(
        "| case | dim | #moments | entries | ms | ns/entry | positions | peak MiB | peak / (16 B x positions) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& s : specs) run(s);
    return 0;
}
