"""The general block builder (velmora.Problem(...).relax) beside get_relaxation on the seed families, scalar
rules beside plain rules, and export + assembly per stored position.

Per case, medians of at least 5 runs or 2 s, both sides in this process, one after the other:
- seed: get_relaxation(variables, level, objective, ...);
- builder: Problem(objective, constraints, substitutions, variables).relax(level) (the Problem made anew each
  time, as get_relaxation converts its arguments in each call);
- assemble: velmora.sdp.assemble(relaxation) of the builder's relaxation (export from the builder's arrays and
  assembly together), in ns per stored position (entries of every block's arrays).

Usage: python bench/bench_builder.py [case ...]   (cases as in bench_relaxations.py, e.g. npa_proj:m=4,level=4;
       "pauli:n=8,level=2" and "fermions:n=6,level=2" are the scalar-rule chains)
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from bench_relaxations import our_problem, parse, repeat  # noqa: E402

DEFAULT = [
    "chsh:level=2", "chsh:level=4", "npa_proj:m=3,level=3", "npa_proj:m=4,level=3", "npa_proj:m=4,level=4",
    "nc_free:n=4,level=3", "nc_free:n=5,level=4", "lasserre:n=8,level=3", "lasserre:n=12,level=3",
    "complex:n=4,level=3", "pauli:n=8,level=2", "pauli-plain:n=8,level=2", "fermions:n=6,level=2",
]


def pauli_problem(n, phase):
    """Heisenberg ring on n sites; phase=False replaces X Y -> i Z by X Y -> Z (same rule shapes, no scalars)."""
    import velmora
    from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables as ops

    x, y, z = (ops(label, n, hermitian=True) for label in "XYZ")
    i = 1j if phase else 1
    rules = {}
    for s in range(n):
        rules |= {x[s] * x[s]: 1, y[s] * y[s]: 1, z[s] * z[s]: 1, x[s] * y[s]: i * z[s], y[s] * z[s]: i * x[s],
                  z[s] * x[s]: i * y[s]}
        if not phase:
            rules |= {y[s] * x[s]: z[s], z[s] * y[s]: x[s], x[s] * z[s]: y[s]}
        for t in range(s + 1, n):
            rules |= {q[t] * p[s]: p[s] * q[t] for p in (x, y, z) for q in (x, y, z)}
    h = sum(x[s] * x[(s + 1) % n] + y[s] * y[(s + 1) % n] + z[s] * z[(s + 1) % n] for s in range(n))
    return velmora.Problem(h, substitutions=rules)


def fermion_problem(n):
    """A hopping chain of n modes with the canonical anticommutation relations."""
    import velmora
    from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables as ops

    c = ops("c", n)
    cd = [ci.adjoint() for ci in c]
    rules = {}
    for i in range(n):
        rules[c[i] * cd[i]] = 1 - cd[i] * c[i]
        rules[c[i] * c[i]] = 0
        for j in range(i + 1, n):
            rules[c[j] * c[i]] = -c[i] * c[j]
            rules[c[i] * cd[j]] = -cd[j] * c[i]
            rules[c[j] * cd[i]] = -cd[i] * c[j]
            rules[cd[j] * cd[i]] = -cd[i] * cd[j]
    h = sum(-(cd[i] * c[i + 1] + cd[i + 1] * c[i]) for i in range(n - 1))
    return velmora.Problem(h, substitutions=rules)


def builder_problem(family, p):
    import velmora

    if family in ("pauli", "pauli-plain"):
        return (lambda: pauli_problem(p["n"], family == "pauli")), None
    if family == "fermions":
        return (lambda: fermion_problem(p["n"])), None
    variables, level, objective, options = our_problem(family, p)
    return (lambda: velmora.Problem(objective, constraints=options.get("operator_constraints", ()),
                                    substitutions=options.get("substitutions"), variables=variables)), \
        (variables, level, objective, options)


def main(cases):
    import numpy as np

    from velmora import sdp
    from velmora.relaxations import get_relaxation

    print("| case | rows | #moments | positions | seed ms | builder ms | builder/seed | assemble ms | ns/position |")
    print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for spec in cases:
        family, p = parse(spec)
        problem, seed_args = builder_problem(family, p)
        level = p["level"]
        if seed_args is not None:
            variables, _, objective, options = seed_args
            seed_time, _ = repeat(lambda: get_relaxation(variables, level, objective, **options))
        else:
            seed_time = float("nan")
        # Problem(...) is timed with relax(): it unpacks and checks what get_relaxation converts in its call.
        build_time, relaxation = repeat(lambda: problem().relax(level))
        positions = sum(np.frombuffer(a[1], dtype=np.int64).size for a in relaxation._arrays)
        assemble_time, _ = repeat(lambda: sdp.assemble(relaxation))
        ratio = build_time / seed_time if seed_time == seed_time else float("nan")
        print(f"| {spec} | {relaxation.blocks[0].size} | {relaxation.moment_count} | {positions} | "
              f"{seed_time * 1e3:.3f} | {build_time * 1e3:.3f} | {ratio:.2f} | {assemble_time * 1e3:.3f} | "
              f"{assemble_time / max(positions, 1) * 1e9:.1f} |", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:] or DEFAULT)
