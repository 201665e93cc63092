"""Symmetry: relaxations reduced by a group beside the unreduced ones, to the bound.

Cases (each relaxation built and solved in a process of its own, stopped after --timeout seconds):
- ring:n=N       Heisenberg ring of N sites at level 2, Pauli units; unreduced with sign symmetry, reduced with
                 translations, reflection and the 24 rotations of X, Y, Z (48 N elements);
                 published values per spin in S.S units: -0.451816 (10), -0.449407 (12), -0.447994 (14),
                 -0.447093 (16); times 4 N in Pauli units;
- i3322:L        I3322 at level L, reduced by the relabellings that keep it;
- cglmp:L        CGLMP with 4 outcomes at level L (Collins-Gisin form), reduced by its 32 relabellings among the outcome
                 maps a -> +-a + c mod 4, setting swaps and the party swap (the shift a -> a + 1 of every outcome keeps
                 every difference a - b); the scenario's whole relabelling group (24^4 * 8 elements) is past the cap,
                 so its subgroup is not searched.
Each line: build time, solve time, moments, block sizes, the bound and the solver's status; then the ratios.

Usage: python bench/bench_symmetry.py [--timeout SECONDS] [--solver NAME] [--reduced-only] [case ...]
(--reduced-only skips the unreduced relaxation: the larger rings' do not fit in memory.)
"""

from __future__ import annotations

import json
import subprocess
import sys
import time

DEFAULT = ["ring:n=6", "ring:n=8", "i3322:2", "i3322:3", "ring:n=10"]
PUBLISHED = {10: -0.451816, 12: -0.449407, 14: -0.447994, 16: -0.447093}


def ring(n, reduced):
    import velmora
    from velmora import quantum

    x, y, z, rules = quantum.pauli(n)
    problem = velmora.Problem(sum(p[i] * p[(i + 1) % n] for i in range(n) for p in (x, y, z)), substitutions=rules)
    if not reduced:
        return problem, 2, dict(symmetry="sign"), False
    g = quantum.ring_symmetries(x, y, z)
    group = velmora.Symmetry([g["translation"], g["reflection"], g["cycle"], g["swap"]])
    return problem, 2, dict(symmetry=group), False


def i3322(level, reduced):
    from velmora import quantum

    s = quantum.bell_scenario([[2, 2, 2], [2, 2, 2]])
    a = [m[0] for m in s.operators[0]]
    b = [m[0] for m in s.operators[1]]
    expression = (a[0] * b[0] + a[0] * b[1] + a[0] * b[2] + a[1] * b[0] + a[1] * b[1] - a[1] * b[2] + a[2] * b[0]
                  - a[2] * b[1] - a[0] - 2 * b[0] - b[1])
    options = dict(symmetry=s.symmetry(expression)) if reduced else {}
    return s.problem(expression), level, options, True


def cglmp(level, reduced):
    from velmora import quantum

    d = 4
    s = quantum.bell_scenario([[d, d], [d, d]])

    def prob(a_minus_b, x, y):
        return sum(s.p((a, b), (x, y)) for a in range(d) for b in range(d) if (a - b) % d == a_minus_b % d)

    expression = 0
    for k in range(d // 2):
        weight = 1 - 2 * k / (d - 1)
        expression += weight * (prob(k, 0, 0) + prob(-k - 1, 1, 0) + prob(k, 1, 1) + prob(-k, 0, 1)
                                - prob(-k - 1, 0, 0) - prob(k, 1, 0) - prob(-k - 1, 1, 1) - prob(k + 1, 0, 1))
    if not reduced:
        return s.problem(expression), level, {}, True
    import velmora

    # Relabellings that keep CGLMP (found among outcome maps a -> +-a + c mod 4 per measurement, setting swaps and
    # the party swap; 32 elements): the outcome shift, the shift of one setting with both settings swapped, and
    # reflections with the parties or Bob's settings swapped. A relabelling: whether the parties swap, each party's
    # outcome map a -> sign * a + offset per setting, and whether each party's settings swap.
    def relabelling(swap, a_maps, b_maps, a_setting, b_setting):
        image = {}
        for party, maps, flip in ((0, a_maps, a_setting), (1, b_maps, b_setting)):
            target = 1 - party if swap else party
            for x, measurement in enumerate(s.operators[party]):
                sign, offset = maps[x]
                goal = s.operators[target][x ^ flip]
                for a, projector in enumerate(measurement):
                    b = (sign * a + offset) % d
                    image[projector] = goal[b] if b < d - 1 else 1 - sum(goal, 0)
        return image

    generators = [relabelling(False, [(1, 1), (1, 1)], [(1, 1), (1, 1)], 0, 0),
                  relabelling(False, [(1, 0), (1, 1)], [(1, 0), (1, 1)], 1, 1),
                  relabelling(True, [(-1, 0), (-1, 3)], [(-1, 0), (-1, 3)], 0, 0),
                  relabelling(False, [(-1, 0), (-1, 3)], [(-1, 0), (-1, 0)], 0, 1)]
    return s.problem(expression), level, dict(symmetry=velmora.Symmetry(generators)), True


def child(case, reduced, solver):
    import resource

    import velmora

    name, _, argument = case.partition(":")
    build = {"ring": lambda: ring(int(argument.split("=")[1]), reduced),
             "i3322": lambda: i3322(int(argument), reduced), "cglmp": lambda: cglmp(int(argument), reduced)}[name]
    problem, level, options, maximize = build()
    start = time.perf_counter()
    relaxation = problem.relax(level, **options)
    built = time.perf_counter() - start
    start = time.perf_counter()
    result = velmora.solve(relaxation, maximize=maximize, **({"solver": solver} if solver else {}))
    solved = time.perf_counter() - start
    sizes = sorted((block.size for block in relaxation.blocks), reverse=True)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps(dict(build=built, solve=solved, moments=relaxation.moment_count, blocks=len(sizes),
                          largest=sizes[0], value=result.value, status=result.status, solver=result.solver,
                          peak_mb=peak)))


def run(case, reduced, timeout, solver):
    command = [sys.executable, __file__, "--child", case, "reduced" if reduced else "full", solver or ""]
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None
    lines = done.stdout.strip().splitlines()
    if done.returncode or not lines:
        return {"error": done.stderr.strip().splitlines()[-1] if done.stderr.strip() else "no output"}
    return json.loads(lines[-1])


def main(argv):
    if argv[:1] == ["--child"]:
        child(argv[1], argv[2] == "reduced", argv[3] or None)
        return
    timeout, solver, cases, variants = 300.0, None, [], (False, True)
    arguments = iter(argv)
    for argument in arguments:
        if argument == "--timeout":
            timeout = float(next(arguments))
        elif argument == "--solver":
            solver = next(arguments)
        elif argument == "--reduced-only":
            variants = (True,)
        else:
            cases.append(argument)
    for case in cases or DEFAULT:
        print(f"{case}")
        found = {False: None}
        for reduced in variants:
            out = run(case, reduced, timeout, solver)
            label = "reduced" if reduced else "full   "
            found[reduced] = out
            if out is None:
                print(f"  {label}  not finished in {timeout:g} s")
            elif "error" in out:
                print(f"  {label}  failed: {out['error']}")
            else:
                print(f"  {label}  build {out['build']:8.3f} s  solve {out['solve']:8.3f} s  "
                      f"moments {out['moments']:6d}  blocks {out['blocks']:3d} (largest {out['largest']:4d})  value {out['value']:.7f}  "
                      f"{out['status']} ({out['solver']})  peak {out['peak_mb']:.0f} MB")
        full, reduced = found[False], found[True]
        if full and reduced and "error" not in full and "error" not in reduced:
            ratio = (full["build"] + full["solve"]) / (reduced["build"] + reduced["solve"])
            print(f"  speed-up {ratio:.2f}x, bounds differ by {abs(full['value'] - reduced['value']):.2e}, "
                  f"reduced build / solve {reduced['build'] / max(reduced['solve'], 1e-9):.2f}")
        if case.startswith("ring:") and reduced and "error" not in reduced:
            n = int(case.split("=")[1])
            if n in PUBLISHED:
                print(f"  published {4 * n * PUBLISHED[n]:.5f} (Pauli units)")
        sys.stdout.flush()


if __name__ == "__main__":
    main(sys.argv[1:])
