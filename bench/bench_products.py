"""Products of operators and monomials from Python, side by side with a CPython float multiplication.

An operator or monomial product should cost less than 5x a float multiplication `a * b`: both go through
the same interpreter dispatch, so the ratio shows what the extension adds on top of it.
"""

import statistics
import sys
import timeit

from velmora.polynomials.commutative_polynomials import generate_commutative_variables
from velmora.polynomials.noncommutative_polynomials import generate_noncommutative_variables

NUMBER = 200_000  # statements per timing
REPEAT = 25  # timings per statement; the median is reported
TARGET = 5.0


def per_op_ns(statement, namespace):
    timer = timeit.Timer(statement, globals=namespace)
    timer.timeit(NUMBER // 10)  # warm-up
    return statistics.median(t / NUMBER * 1e9 for t in timer.repeat(repeat=REPEAT, number=NUMBER))


def main():
    x, y, z = generate_commutative_variables("x", 3)
    A, B = generate_noncommutative_variables("A", 2)
    P, Q = generate_noncommutative_variables("P", 2, projector=True)
    namespace = {
        "a": 1.2345,
        "b": 6.789,
        "x": x,
        "y": y,
        "A": A,
        "B": B,
        "P": P,
        "Q": Q,
        "mxy": x * y,
        "myz": y * z,
        "mAB": A * B,
        "mBA": B * A,
        "mPQ": P * Q,
        "mQP": Q * P,
    }

    # (what, velmora statement, float statement with the same number of multiplications)
    cases = [
        ("x * y (commutative operators)", "x * y", "a * b"),
        ("A * B * A (non-commutative operators)", "A * B * A", "a * b * a"),
        ("P * Q * P (non-commutative projectors)", "P * Q * P", "a * b * a"),
        ("(x y) * (y z) (commutative monomials)", "mxy * myz", "a * b"),
        ("(A B) * (B A) (non-commutative monomials)", "mAB * mBA", "a * b"),
        ("(P Q) * (Q P) (projector monomials, collapsing)", "mPQ * mQP", "a * b"),
    ]
    for _, statement, _ in cases:
        eval(statement, namespace)  # fail early rather than inside timeit

    print(f"Python {sys.version.split()[0]}; {REPEAT} repeats of {NUMBER:,} statements, medians in ns per statement")
    empty = per_op_ns("pass", namespace)
    print(f"(timeit loop overhead alone: {empty:.1f} ns; included in every figure below)")
    print()
    header = f"{'product':<50} {'velmora ns':>11} {'float ns':>9} {'velmora/float':>14}  target < {TARGET:g}x"
    print(header)
    print("-" * len(header))
    floats = {}
    for what, statement, float_statement in cases:
        velmora_ns = per_op_ns(statement, namespace)
        if float_statement not in floats:
            floats[float_statement] = per_op_ns(float_statement, namespace)
        float_ns = floats[float_statement]
        ratio = velmora_ns / float_ns
        verdict = "met" if ratio < TARGET else "MISSED"
        print(f"{what:<50} {velmora_ns:>11.1f} {float_ns:>9.1f} {ratio:>13.2f}x  {verdict}")


if __name__ == "__main__":
    main()
