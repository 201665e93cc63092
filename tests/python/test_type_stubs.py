"""Type stubs: they are installed with the package, and their result types agree with the run time.

The tables below are checked twice: mypy (run by scripts/test.sh on this file) proves each ``assert_type``
against the stubs, and pytest checks the same values' classes at run time. A ``type: ignore[operator]``
marks an expression the stubs must reject; mypy's unused-ignore warning fails if they ever accept it.
"""

import importlib.machinery
import sys
from fractions import Fraction
from pathlib import Path
from types import ModuleType
from typing import Literal, assert_type

import pytest

import velmora
import velmora._accelerate as accelerate
from velmora import polynomials, relaxations
from velmora.polynomials import commutative_polynomials, noncommutative_polynomials
from velmora.polynomials.commutative_polynomials import (
    CommutativeMonomial as Mon,
    CommutativeOperator as Op,
    ComplexCoefficientsCommutativePolynomial as CP,
    RealCoefficientsCommutativePolynomial as RP,
)
from velmora.polynomials.noncommutative_polynomials import (
    ComplexCoefficientsNonCommutativePolynomial as NCP,
    NonCommutativeMonomial as NMon,
    NonCommutativeOperator as NOp,
    RealCoefficientsNonCommutativePolynomial as NRP,
)
from velmora.relaxations import (
    ComplexCoefficientsCommutativeConstraint as CC,
    ComplexCoefficientsNonCommutativeConstraint as NCC,
    ComplexValuedCommutativeMomentMatrix as CMatrix,
    ComplexValuedCommutativeSdpRelaxation as CRelaxation,
    ComplexValuedNonCommutativeSdpRelaxation as NCRelaxation,
    RealCoefficientsCommutativeConstraint as RC,
    RealCoefficientsNonCommutativeConstraint as NRC,
    RealValuedCommutativeMomentMatrix as RMatrix,
    RealValuedCommutativeSdpRelaxation as RRelaxation,
    RealValuedNonCommutativeSdpRelaxation as NRRelaxation,
    get_relaxation,
)

PACKAGE = Path(velmora.__file__).parent
NATIVE = "velmora._accelerate"


def check(rows: list[tuple[object, type | tuple[type, ...]]]) -> None:
    for index, (value, expected) in enumerate(rows):
        assert isinstance(value, expected), (index, type(value), expected)


# --- Packaging ------------------------------------------------------------------------------------


def stub_path(module: str) -> Path | None:
    """The installed stub of a native module: a module file, or a package's __init__.pyi."""
    base = PACKAGE.joinpath(*module.split(".")[1:])
    for candidate in (base.with_suffix(".pyi"), base / "__init__.pyi"):
        if candidate.is_file():
            return candidate
    return None


def test_package_is_marked_typed() -> None:
    assert (PACKAGE / "py.typed").is_file()


def test_every_native_module_has_exactly_one_stub() -> None:
    native = sorted(name for name in sys.modules if name == NATIVE or name.startswith(NATIVE + "."))
    assert len(native) == 11
    paths = {name: stub_path(name) for name in native}
    assert [name for name, path in paths.items() if path is None] == []
    assert sorted(path for path in paths.values() if path) == sorted(PACKAGE.glob("_accelerate/**/*.pyi"))


def test_extension_is_imported_rather_than_the_stub_directory() -> None:
    # A directory without __init__.py loses to a module file of the same name in the same folder.
    origin = accelerate.__spec__.origin
    assert origin is not None and origin.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))
    assert Path(origin).parent == PACKAGE


@pytest.mark.parametrize(
    ("public", "native"),
    [
        (commutative_polynomials, ["_operators", "_monomials", "_polynomials"]),
        (noncommutative_polynomials, ["_operators", "_monomials", "_polynomials"]),
        (relaxations, [""]),
    ],
    ids=lambda value: getattr(value, "__name__", ""),
)
def test_public_modules_list_every_native_name(public: ModuleType, native: list[str]) -> None:
    prefix = NATIVE + "." + public.__name__.removeprefix("velmora.")
    modules = [sys.modules[f"{prefix}.{name}" if name else prefix] for name in native]
    names = [name for module in modules for name in module.__all__]
    assert public.__all__ == names
    assert all(getattr(public, name) is getattr(module, name) for module in modules for name in module.__all__)


# --- Result types ---------------------------------------------------------------------------------


def test_commutative_result_types() -> None:
    x, y = commutative_polynomials.generate_commutative_variables("x", 2)
    m, rp, c = x * y, 2 * x - 1, 1j * x
    check(
        [
            (assert_type(x + y, RP), RP),
            (assert_type(x + m, RP), RP),
            (assert_type(m - rp, RP), RP),
            (assert_type(x + c, CP), CP),
            (assert_type(x + 1, RP), RP),
            (assert_type(x + True, RP), RP),
            (assert_type(m - 0.5, RP), RP),
            (assert_type(x + 1j, CP), CP),
            (assert_type(1 + x, RP), RP),
            (assert_type(5 - m, RP), RP),
            (assert_type(1j - x, CP), CP),
            (assert_type(Fraction(1, 2) + x, RP | CP), RP),
            (assert_type(x * y, Mon), Mon),
            (assert_type(x * m, Mon), Mon),
            (assert_type(m * m, Mon), Mon),
            (assert_type(x * rp, RP), RP),
            (assert_type(x * c, CP), CP),
            (assert_type(2 * x, RP), RP),
            (assert_type(m * 2.5, RP), RP),
            (assert_type(1j * m, CP), CP),
            (assert_type(x / 2, RP), RP),
            (assert_type(m / 2j, CP), CP),
            (assert_type(x**2, Mon), Mon),
            (assert_type(m**0, Mon), Mon),
            (assert_type(-x, RP), RP),
            (assert_type(-m, RP), RP),
            (assert_type(rp + rp, RP), RP),
            (assert_type(rp * x, RP), RP),
            (assert_type(rp * m, RP), RP),
            (assert_type(rp - c, CP), CP),
            (assert_type(rp * 1j, CP), CP),
            (assert_type(3 * rp, RP), RP),
            (assert_type(1j + rp, CP), CP),
            (assert_type(rp / 4, RP), RP),
            (assert_type(rp**3, RP), RP),
            (assert_type(-rp, RP), RP),
            (assert_type(c + x, CP), CP),
            (assert_type(c * rp, CP), CP),
            (assert_type(2 - c, CP), CP),
            (assert_type(c / 2, CP), CP),
            (assert_type(c**2, CP), CP),
            (assert_type(-c, CP), CP),
            (assert_type(x.adjoint(), Op), Op),
            (assert_type(m.adjoint(), Mon), Mon),
            (assert_type(rp.chop(), RP), RP),
            (assert_type(c.adjoint(), CP), CP),
        ]
    )
    assert_type(rp.is_real, Literal[True])
    assert_type(c.is_real, Literal[False])
    assert_type(rp.as_dict(), dict[Mon, float])
    assert_type(c.by_moment_matrix_id(), dict[int, CP])
    assert_type(len(m), int)
    assert_type(x != y, bool)


def test_noncommutative_result_types() -> None:
    a, b = noncommutative_polynomials.generate_noncommutative_variables("A", 2, hermitian=True)
    m, rp, c = a * b, a - 1, 1j * a
    check(
        [
            (assert_type(a + b, NRP), NRP),
            (assert_type(a * b, NMon), NMon),
            (assert_type(b * m, NMon), NMon),
            (assert_type(m + 1j, NCP), NCP),
            (assert_type(2 * m, NRP), NRP),
            (assert_type(a * rp, NRP), NRP),
            (assert_type(rp * c, NCP), NCP),
            (assert_type(1 - rp, NRP), NRP),
            (assert_type(c / 2, NCP), NCP),
            (assert_type(a**2, NMon), NMon),
            (assert_type(-m, NRP), NRP),
            (assert_type(rp**2, NRP), NRP),
            (assert_type(m.adjoint(), NMon), NMon),
        ]
    )


def test_comparisons_build_constraints_of_the_promoted_kind() -> None:
    (x,) = commutative_polynomials.generate_commutative_variables("x", 1)
    (a,) = noncommutative_polynomials.generate_noncommutative_variables("A", 1)
    check(
        [
            (assert_type(x >= 1, RC), RC),
            (assert_type(1 <= x, RC), RC),
            (assert_type(x * x == 0, RC), RC),
            (assert_type(x <= 1j, CC), CC),
            (assert_type(1j * x >= x, CC), CC),
            (assert_type(a == 1, NRC), NRC),
            (assert_type(a * a >= 1j * a, NCC), NCC),
        ]
    )
    constraint = x >= 1
    check([(assert_type(constraint.lhs, RP | float), RP), (assert_type(constraint.rhs, RP | float), float)])


def test_operations_python_refuses_are_refused_by_the_stubs() -> None:
    (x,) = commutative_polynomials.generate_commutative_variables("x", 1)
    (a,) = noncommutative_polynomials.generate_noncommutative_variables("A", 1)
    with pytest.raises(TypeError):
        2 / x  # type: ignore[operator]
    with pytest.raises(TypeError):
        2**x  # type: ignore[operator]
    with pytest.raises(TypeError):
        x**1.5  # type: ignore[operator]
    with pytest.raises(TypeError):
        x < x  # type: ignore[operator]
    with pytest.raises(TypeError):
        x + a  # type: ignore[operator]
    with pytest.raises(TypeError):
        commutative_polynomials.generate_commutative_variables("x", 1, hermitian=True)  # type: ignore[call-overload]


def test_generators_and_relaxations() -> None:
    variables, identity = commutative_polynomials.generate_commutative_variables(
        "x", 2, real=True, return_identity=True
    )
    x, y = variables
    nc = noncommutative_polynomials.generate_noncommutative_variables("A", 1, moment_matrix_id=1, hermitian=True)
    real = get_relaxation(variables, 1, x * y, operator_constraints=[x >= 0])
    complex_valued = get_relaxation(variables, 1, x + 0j)
    matrix = real.moment_matrices[0]
    check(
        [
            (assert_type(identity, Mon), Mon),
            (assert_type(real, RRelaxation), RRelaxation),
            (assert_type(complex_valued, CRelaxation), CRelaxation),
            (assert_type(get_relaxation(variables, 1, x, moment_constraints=[x == 1j]), CRelaxation), CRelaxation),
            (assert_type(get_relaxation(nc, 1, nc[0]), NRRelaxation), NRRelaxation),
            (assert_type(get_relaxation(nc, 1, nc[0] + 0j), NCRelaxation), NCRelaxation),
            (assert_type(matrix, RMatrix), RMatrix),
            (assert_type(complex_valued.moment_matrices[0], CMatrix), CMatrix),
            (assert_type(real.objective, RP), RP),
            (assert_type(real.rewrite(x), Mon), Mon),
            (assert_type(real.rewrite(1), Mon), Mon),
            (assert_type(real.rewrite(x + 1), RP), RP),
            (assert_type(real.generating_sets[0][0], Mon), Mon),
            (assert_type(real.moment_equalities[0][1], float), float),
            (assert_type(matrix.get_canonical(x * y)[0], Mon), Mon),
            (assert_type(matrix.as_row_col_data_arrays()[0][0], Mon), Mon),
            (assert_type(matrix.as_row_col_data_arrays()[5], memoryview), memoryview),
        ]
    )
    rows, cols, data = assert_type(matrix[x], tuple[list[int], list[int], list[float]])
    assert len(rows) == len(cols) == len(data) > 0
    real_part, imaginary_part = assert_type(
        real.split_into_real_and_imaginary_parts(real.objective), tuple[dict[Mon, tuple[float, None]], None]
    )
    assert imaginary_part is None and real_part
    assert_type(polynomials.RewritingStrategy.Greedy, polynomials.RewritingStrategy)
