"""Moment matrix objects: size, subscripts, membership, canonical forms and the row/col/data export."""

import gc
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import COMMUTATIVE, NONCOMMUTATIVE, RELAXATION_VARIANTS
from velmora.relaxations import get_relaxation


def positions(triple):
    rows, cols, _ = triple
    return list(zip(rows, cols))


def by_display(export):
    """The export keyed by display, positions only: {key: (positions, adjoint positions or None)}."""
    return {
        str(key): (positions(direct), None if adjoint is None else positions(adjoint))
        for key, (direct, adjoint) in export.items()
    }


# Two self-adjoint variables a, b at level 1: generating set (identity, a, b).
# (key expression, positions of its moment); the mirrored positions share the entry unless it is complex.
TWO_SELF_ADJOINT = [
    ("one", [(0, 0)]),
    ("a", [(0, 1), (1, 0)]),
    ("b", [(0, 2), (2, 0)]),
    ("a * a", [(1, 1)]),
    ("a * b", [(1, 2), (2, 1)]),
    ("b * b", [(2, 2)]),
]
ENTRY_ORDER = {
    "commutative": ["1", "x_(0)", "x_(0)x_(1)", "x_(0)^2", "x_(1)", "x_(1)^2"],
    "noncommutative": ["I_0", "A(0)", "A(0)A(0)", "A(0)A(1)", "A(1)", "A(1)A(1)"],
}


@pytest.fixture(scope="module")
def two(relaxation_variant):
    """(variant, namespace of one/a/b, relaxation) for two self-adjoint variables at level 1."""
    v = relaxation_variant
    (a, b), one = v.self_adjoint(2, return_identity=True)
    relaxation = v.relax([a, b], 1, a * b + b * a)
    return v, dict(one=one, a=a, b=b), relaxation


def test_two_self_adjoint_variables_at_level_one(two):
    v, names, relaxation = two
    matrix = relaxation.moment_matrices[0]
    assert type(matrix) is v.matrix_class
    assert matrix.size == 3
    export = matrix.as_row_col_data_format()
    assert [str(key) for key in export] == ENTRY_ORDER[v.family.name]
    expected = {}
    for expression, places in TWO_SELF_ADJOINT:
        key = str(eval(expression, {}, names))
        # A product of two different Hermitian operators is not its own adjoint: the complex variant keeps
        # the conjugate moment's position apart.
        if key == "A(0)A(1)" and not v.is_real:
            expected[key] = (places[:1], places[1:])
        else:
            expected[key] = (places, None)
    assert by_display(export) == expected
    for direct, adjoint in export.values():
        for triple in (direct, adjoint) if adjoint is not None else (direct,):
            assert all(type(d) is v.scalar_type and d == 1 for d in triple[2])


@pytest.mark.parametrize("expression, places", TWO_SELF_ADJOINT, ids=[e for e, _ in TWO_SELF_ADJOINT])
def test_subscript_gives_the_positions_of_the_moment_itself(two, expression, places):
    v, names, relaxation = two
    matrix = relaxation.moment_matrices[0]
    key = eval(expression, {}, names)
    if expression == "a * b" and not v.is_real and not v.family.commutative:
        assert positions(matrix[key]) == places[:1]
        assert positions(matrix[names["b"] * names["a"]]) == places[1:]
    else:
        assert positions(matrix[key]) == places
    assert key in matrix


# A non-real variable z at level 1 in a complex relaxation: generating set (identity, z, z†).
# (key, positions, adjoint positions); commutative z z† and z† z are one monomial, non-commutative ones are not.
NON_REAL = {
    "commutative": {
        "1": ([(0, 0)], None),
        "z_(0)": ([(0, 1), (2, 0)], [(0, 2), (1, 0)]),
        "z_(0)z_(0)^*": ([(1, 1), (2, 2)], None),
        "z_(0)^*^2": ([(1, 2)], [(2, 1)]),
    },
    "noncommutative": {
        "I_0": ([(0, 0)], None),
        "C(0)": ([(0, 1), (2, 0)], [(0, 2), (1, 0)]),
        "C(0)C(0)^\u2020": ([(2, 2)], None),
        "C(0)^\u2020C(0)": ([(1, 1)], None),
        "C(0)^\u2020C(0)^\u2020": ([(1, 2)], [(2, 1)]),
    },
}


@pytest.fixture(scope="module", params=[COMMUTATIVE, NONCOMMUTATIVE], ids=lambda f: f.name)
def non_real(request):
    family = request.param
    (z,), one = family.generate(family.labels["z"], 1, return_identity=True)
    relaxation = get_relaxation([z], 1, (z * z.adjoint()) * (1 + 0j))
    return family, z, one, relaxation.moment_matrices[0]


def test_non_real_variable_keeps_conjugate_positions_apart(non_real):
    family, z, one, matrix = non_real
    assert by_display(matrix.as_row_col_data_format()) == NON_REAL[family.name]


def test_subscripts_of_a_monomial_and_its_adjoint_are_mirror_images(non_real):
    family, z, one, matrix = non_real
    direct, conjugate = positions(matrix[z]), positions(matrix[z.adjoint()])
    assert direct != conjugate
    assert sorted((c, r) for r, c in direct) == conjugate


def test_get_canonical(non_real):
    family, z, one, matrix = non_real
    zd = z.adjoint()
    as_monomial = z * one
    canonical, through_adjoint, is_real = matrix.get_canonical(zd * one)
    assert (str(canonical), through_adjoint, is_real) == (str(z), True, False)
    assert type(canonical) is family.monomial
    assert [str(x) if i == 0 else x for i, x in enumerate(matrix.get_canonical(monomial=as_monomial))] == [
        str(z),
        False,
        False,
    ]
    assert matrix.get_canonical(one)[1:] == (False, True)
    missing = z * z * z * one
    with pytest.raises(ValueError) as excinfo:
        matrix.get_canonical(missing)
    assert str(excinfo.value) == f"Couldn't find monomial {missing} or its adjoint in the moment matrix."


@pytest.mark.parametrize("argument", ["operator", "number", "polynomial"])
def test_get_canonical_takes_only_monomials(non_real, argument):
    family, z, one, matrix = non_real
    value = {"operator": z, "number": 1, "polynomial": z + 0}[argument]
    with pytest.raises(TypeError, match="argument 'monomial'"):
        matrix.get_canonical(value)


@pytest.mark.parametrize("v", [v for v in RELAXATION_VARIANTS if v.is_real], ids=lambda v: v.name)
def test_real_variants_have_only_real_entries(v):
    (z,) = v.family.generate(v.family.labels["z"], 1)
    matrix = v.relax([z], 2, z * z.adjoint() + z.adjoint() * z).moment_matrices[0]
    export = matrix.as_row_col_data_format()
    assert all(adjoint is None for _, adjoint in export.values())
    assert all(matrix.get_canonical(key)[2] for key in export)


def test_missing_keys(two):
    v, names, relaxation = two
    matrix = relaxation.moment_matrices[0]
    (other,) = v.family.generate("w", 1, moment_matrix_id=1)
    a = names["a"]
    for key in (other, a * a * a):
        with pytest.raises(KeyError) as excinfo:
            matrix[key]
        assert excinfo.value.args == (f"Couldn't find monomial {key} in the moment matrix.",)
        assert key not in matrix
    assert positions(matrix[1]) == [(0, 0)] and 1 in matrix


@pytest.mark.parametrize("key", ["a", 2, 0, 1j, None], ids=repr)
def test_subscript_coerces_its_key(two, key):
    v, names, relaxation = two
    matrix = relaxation.moment_matrices[0]
    with pytest.raises(TypeError) as excinfo:
        matrix[key]
    assert str(excinfo.value) == f"Couldn't convert to {v.family.monomial.__name__}"
    assert key not in matrix


def test_other_family_keys_are_refused(two):
    v, names, relaxation = two
    other = NONCOMMUTATIVE if v.family is COMMUTATIVE else COMMUTATIVE
    (foreign,) = other.generate("q", 1)
    assert foreign not in relaxation.moment_matrices[0]


def test_matrix_is_a_mapping_without_length_iteration_or_text_of_its_own(two):
    v, names, relaxation = two
    matrix = relaxation.moment_matrices[0]
    assert type(matrix).__flags__ & (1 << 6)  # Py_TPFLAGS_MAPPING
    match matrix:
        case {}:
            matched = True
        case _:
            matched = False
    assert matched
    with pytest.raises(TypeError):
        len(matrix)
    with pytest.raises(TypeError):
        iter(matrix)
    assert repr(matrix).startswith(f"<velmora.relaxations.{type(matrix).__name__} object at ")
    assert matrix == matrix and matrix != relaxation.moment_matrices[0]
    assert hash(matrix) == object.__hash__(matrix)


def test_export_is_new_every_call(two):
    v, names, relaxation = two
    matrix = relaxation.moment_matrices[0]
    first = matrix.as_row_col_data_format()
    first.clear()
    second = matrix.as_row_col_data_format()
    assert len(second) == 6
    rows, _, _ = second[next(iter(second))][0]
    rows.append(99)
    assert positions(matrix[names["one"]]) == [(0, 0)]


# --- structure on random small problems -----------------------------------------------------------


@st.composite
def problems(draw):
    v = draw(st.sampled_from(RELAXATION_VARIANTS))
    family = v.family
    count = draw(st.integers(1, 2))
    kind = draw(st.sampled_from(["plain", "plain", "self-adjoint", "projector"]))
    options = {"plain": {}, "self-adjoint": {family.flag: True}, "projector": {"projector": True}}[kind]
    variables, one = family.generate(family.labels["a"], count, return_identity=True, **options)
    level = draw(st.integers(0, 2))
    letters = st.integers(0, 2 * count - 1)
    # Words up to one letter longer than the matrix holds, so that some are missing.
    words = draw(st.lists(st.lists(letters, max_size=2 * level + 1), min_size=1, max_size=4))
    coefficients = draw(st.lists(st.integers(-3, 3).filter(bool), min_size=len(words), max_size=len(words)))
    return v, variables, one, level, words, coefficients


def monomial_of(word, variables, one):
    """The monomial of a word over the variables and their adjoints (index >= len(variables): adjoint)."""
    result = one
    for letter in word:
        op = variables[letter % len(variables)]
        result = result * (op.adjoint() if letter >= len(variables) else op)
    return result


@settings(max_examples=100, deadline=None)
@given(problems())
def test_structure_of_random_relaxations(problem):
    v, variables, one, level, words, coefficients = problem
    hermitian_sum = sum((op + op.adjoint() for op in variables), start=0 * one)
    relaxation = v.relax(variables, level, hermitian_sum)
    matrix = relaxation.moment_matrices[0]
    size = matrix.size
    assert size == len(relaxation.generating_sets[0])
    export = matrix.as_row_col_data_format()
    keys = {str(key): key for key in export}
    for direct, adjoint in export.values():
        for rows, cols, data in [direct] + ([adjoint] if adjoint is not None else []):
            assert all(0 <= r < size for r in rows) and all(0 <= c < size for c in cols)
            assert all(d == 1 for d in data)
            assert list(zip(rows, cols)) == sorted(zip(rows, cols))
        if v.is_real:
            places = positions(direct)
            assert sorted((c, r) for r, c in places) == places
    monomials = [monomial_of(word, variables, one) for word in words]
    for m in monomials:
        try:
            matrix[m]
        except KeyError:
            found = False
        else:
            found = True
        assert (m in matrix) == found == (str(m) in keys or str(m.adjoint()) in keys)

    # change_variables with numbers against the sum worked out here, term by term in monomial order.
    held = [(c, m) for c, m in zip(coefficients, monomials) if str(m) in keys or str(m.adjoint()) in keys]
    polynomial = v.polynomial(sum((c * m for c, m in held), start=0 * one))
    values = {name: complex(i + 1, 0 if v.is_real else i + 2) for i, name in enumerate(keys)}
    if v.is_real:
        values = {name: value.real for name, value in values.items()}
    mapping = {keys[name]: NumberWithConj(value) for name, value in values.items()}
    expected = None
    for m, c in polynomial.as_dict().items():
        name = str(m) if str(m) in keys else str(m.adjoint())
        value = values[name]
        if name != str(m) and export[keys[name]][1] is not None:
            value = value.conjugate()
        term = value * c
        expected = term if expected is None else expected + term
    if expected is None:
        with pytest.raises(ValueError, match="^Can't replace the Zero polynomial.$"):
            relaxation.change_variables(polynomial, mapping)
    else:
        assert relaxation.change_variables(polynomial, mapping).value == expected


class NumberWithConj:
    """A number with the `conj` method that solver variables offer."""

    def __init__(self, value):
        self.value = value

    def conj(self):
        return NumberWithConj(self.value.conjugate())

    def __mul__(self, other):
        return NumberWithConj(self.value * other)

    def __add__(self, other):
        return NumberWithConj(self.value + other.value)


# --- references -----------------------------------------------------------------------------------


def refcounts_unchanged(objects, action, repeat=100):
    gc.collect()  # cycles left by earlier tests must not be released while counting
    before = [sys.getrefcount(o) for o in objects]
    for _ in range(repeat):
        action()
    return [sys.getrefcount(o) for o in objects] == before


def test_lookups_and_exports_keep_reference_counts(two):
    v, names, relaxation = two
    matrix = relaxation.moment_matrices[0]
    a, one = names["a"], names["one"]
    key = a * a

    def lookups():
        matrix[key], key in matrix, "x" in matrix, matrix.get_canonical(key), matrix.as_row_col_data_format()
        matrix.as_row_col_data_arrays()[3].tobytes(), matrix.entry_indices([key, one]).tolist()
        for bad, error in ((a * a * a, KeyError), ("x", TypeError)):
            for lookup in (matrix.__getitem__, lambda item: matrix.entry_indices([key, item])):
                try:
                    lookup(bad)
                except error:
                    pass

    assert refcounts_unchanged([matrix, key, a, one, v.matrix_class, v.family.monomial], lookups)


# --- the array export -----------------------------------------------------------------------------


@pytest.fixture(scope="module")
def constrained(relaxation_variant):
    """(variant, relaxation) with non-real moments in the complex variants and localising matrices of both
    kinds, whose coefficients cancel to zeros (real variants) or carry negative zeros (complex ones)."""
    v = relaxation_variant
    a, b = v.family.generate(v.family.labels["a"], 2)
    c = 0.3 if v.is_real else 0.3j
    inequality = v.polynomial(1 - a.adjoint() * a - b.adjoint() * b) + c * a + (c * a).adjoint()
    equality = v.polynomial(a * b - b * a + a - a.adjoint())
    relaxation = v.relax([a, b], 2, a * b + (a * b).adjoint(), operator_constraints=[inequality >= 0, equality == 0])
    return v, relaxation


def all_matrices(relaxation):
    groups = (relaxation.localising_moment_matrices_inequalities, relaxation.localising_moment_matrices_equalities)
    return [*relaxation.moment_matrices.values(), *(m for group in groups for ms in group.values() for m in ms)]


def test_array_export_matches_the_row_col_data_export(constrained):
    np = pytest.importorskip("numpy")
    v, relaxation = constrained
    matrices = all_matrices(relaxation)
    assert len(matrices) == 3
    dtype = np.float64 if v.is_real else np.complex128
    for matrix in matrices:
        keys, has_adjoint, counts, rows, cols, data = matrix.as_row_col_data_arrays()
        assert (has_adjoint.format, counts.format, rows.format, cols.format) == ("?", "q", "q", "q")
        assert data.format == ("d" if v.is_real else "Zd") and data.readonly
        export = matrix.as_row_col_data_format()
        assert [str(key) for key in keys] == [str(key) for key in export]
        assert all(type(key) is v.family.monomial for key in keys)
        triples = [t for direct, adjoint in export.values() for t in (direct, adjoint or ([], [], []))]
        assert has_adjoint.tolist() == [adjoint is not None for _, adjoint in export.values()]
        assert counts.tolist() == [len(rows) for rows, _, _ in triples]
        assert rows.tolist() == [r for t in triples for r in t[0]]
        assert cols.tolist() == [c for t in triples for c in t[1]]
        expected = np.array([d for t in triples for d in t[2]], dtype=dtype)
        # Bit for bit: negative zeros and cancellations included.
        assert np.frombuffer(data, dtype=dtype).view(np.uint64).tolist() == expected.view(np.uint64).tolist()


def test_entry_indices_find_keys_exactly(constrained):
    v, relaxation = constrained
    matrix = relaxation.moment_matrices[0]
    keys = matrix.as_row_col_data_arrays()[0]
    indices = matrix.entry_indices(reversed(keys))
    assert indices.format == "q" and indices.tolist() == list(range(len(keys)))[::-1]
    localising = relaxation.localising_moment_matrices_inequalities[0][0].as_row_col_data_arrays()[0]
    assert [str(keys[i]) for i in matrix.entry_indices(localising).tolist()] == [str(key) for key in localising]
    # Not keys: a monomial of too high a degree, and the adjoint of a non-real key (no canonical lookup here).
    far = keys[-1] * keys[-1] * keys[-1]
    has_adjoint = matrix.as_row_col_data_arrays()[1].tolist()
    conjugates = [key.adjoint() for key, non_real in zip(keys, has_adjoint) if non_real]
    assert bool(conjugates) != v.is_real
    for missing in [far, *conjugates]:
        with pytest.raises(KeyError) as excinfo:
            matrix.entry_indices([keys[0], missing])
        assert excinfo.value.args == (f"Couldn't find monomial {missing} in the moment matrix.",)
    expected = f"argument 'monomials': 'int' object cannot be converted to '{v.family.monomial.__name__}'"
    with pytest.raises(TypeError, match=expected):
        matrix.entry_indices([keys[0], 1])


def test_exported_arrays_own_their_memory(constrained):
    np = pytest.importorskip("numpy")
    v, relaxation = constrained
    matrix = relaxation.localising_moment_matrices_inequalities[0][0]
    first = matrix.as_row_col_data_arrays()
    arrays = matrix.as_row_col_data_arrays()
    del matrix
    gc.collect()
    assert [str(key) for key in arrays[0]] == [str(key) for key in first[0]]
    assert [array.tobytes() for array in arrays[1:]] == [array.tobytes() for array in first[1:]]
    rows = np.frombuffer(arrays[3], dtype=np.int64)
    assert not rows.flags.writeable
    with pytest.raises(TypeError):
        arrays[3][0] = 1
    assert refcounts_unchanged([relaxation, *arrays[1:]], lambda: np.frombuffer(arrays[2], dtype=np.int64).sum())
