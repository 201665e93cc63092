"""KeyboardInterrupt, SystemExit and MemoryError reach the caller at once and unchanged.

Wherever a conversion's or a lookup's own error is otherwise discarded (and replaced by NotImplemented,
a TypeError or "Couldn't find monomial ..."), these three propagate; change_variables stops walking its
terms; a log handler raising one of them makes the operation that logged raise it.
"""

import logging

import pytest

FATAL = [KeyboardInterrupt, SystemExit, MemoryError]


class Raises:
    """Raises `error` from every conversion and comparison hook the system may call."""

    def __init__(self, error, calls=None):
        self.error = error
        self.calls = calls if calls is not None else []

    def _raise(self, *args):
        self.calls.append(self)
        raise self.error("from the hook")

    __float__ = __index__ = __complex__ = __mul__ = __rmul__ = __add__ = __eq__ = _raise

    __hash__ = object.__hash__


class ComplexOnly:
    """A number that only the complex conversion reads, which raises `error`."""

    def __init__(self, error):
        self.error = error

    def __complex__(self):
        raise self.error("from the hook")


@pytest.fixture(params=FATAL, ids=lambda e: e.__name__)
def error(request):
    return request.param


# calls that read their argument `s` as a scalar, the real conversion first, then the complex one
SCALAR_CALLS = {
    "x + s": lambda x, s: x + s,
    "s + x": lambda x, s: s + x,
    "x - s": lambda x, s: x - s,
    "s - x": lambda x, s: s - x,
    "x * s": lambda x, s: x * s,
    "x / s": lambda x, s: x / s,
    "x.__radd__(s)": lambda x, s: x.__radd__(s),
    "x == s": lambda x, s: x == s,
    "x >= s": lambda x, s: x >= s,
    "x != s": lambda x, s: x != s,
}
# calls that read `s` as an integer or a real number only
OTHER_CALLS = {
    "x ** s": lambda x, s: x**s,
    "chop(s)": lambda x, s: (x + 1).chop(s),
    "is_zero(delta=s)": lambda x, s: (x + 1).is_zero(delta=s),
}


@pytest.mark.parametrize("call", SCALAR_CALLS.values(), ids=SCALAR_CALLS)
@pytest.mark.parametrize("hook", [Raises, ComplexOnly])
def test_scalar_conversions_pass_fatal_errors_on(variables, error, call, hook):
    for x in (variables.a, variables.a * variables.b, variables.a + 1, variables.a + 1j):
        with pytest.raises(error, match="from the hook"):
            call(x, hook(error))


@pytest.mark.parametrize("call", OTHER_CALLS.values(), ids=OTHER_CALLS)
def test_other_conversions_pass_fatal_errors_on(variables, error, call):
    with pytest.raises(error, match="from the hook"):
        call(variables.a, Raises(error))


def test_generator_arguments_pass_fatal_errors_on(family, error):
    with pytest.raises(error, match="from the hook"):
        family.generate("x", Raises(error))


def test_lookup_passes_fatal_errors_on(variables, error, coefficients):
    class Colliding(Raises):
        """Hashes like the monomial of a, so the dictionary compares it with that monomial."""

        def __hash__(self):
            return hash(variables.a)

    polynomial = (variables.a + variables.b + 1) * coefficients.unit
    with pytest.raises(error, match="from the hook"):
        polynomial.change_variables({variables.one: 1.0, Colliding(error): 2.0, variables.b: 3.0})


def test_change_variables_stops_at_the_first_fatal_error(variables, error, coefficients):
    calls = []
    a, b, a1, b1 = variables.a, variables.b, variables.a1, variables.b1
    polynomial = (a + b + a1 + b1) * coefficients.unit
    values = [Raises(error, calls) for _ in range(4)]
    with pytest.raises(error):
        polynomial.change_variables(dict(zip([a, b, a1, b1], values)))
    assert len(calls) == 1


def test_a_fatal_error_wins_over_an_earlier_failure(variables, error):
    calls = []
    polynomial = variables.a + variables.b + 1
    # the constant is missing (an ordinary failure, remembered), then a multiplication raises
    with pytest.raises(error):
        polynomial.change_variables({variables.a: Raises(error, calls), variables.b: Raises(error, calls)})
    assert len(calls) == 1


LOGGER = "velmora.polynomials.polynomial"


class RaisingHandler(logging.Handler):
    def __init__(self, error):
        super().__init__()
        self.error = error
        self.calls = 0

    def emit(self, record):
        self.calls += 1
        raise self.error("from the handler")


@pytest.fixture
def handler(error):
    handler = RaisingHandler(error)
    logger = logging.getLogger(LOGGER)
    logger.addHandler(handler)
    yield handler
    logger.removeHandler(handler)


def test_a_fatal_error_of_a_log_handler_reaches_the_caller(variables, error, handler):
    zero = variables.a - variables.a
    # adding a scalar to the zero polynomial logs a warning
    with pytest.raises(error, match="from the handler"):
        zero + 5
    assert handler.calls == 1
    # nothing is held back for later operations
    logging.getLogger(LOGGER).removeHandler(handler)
    assert len(((variables.a - variables.a) + 5).as_dict()) == 1


def test_other_errors_of_a_log_handler_are_reported_as_unraisable(variables, monkeypatch):
    reported = []
    monkeypatch.setattr("sys.unraisablehook", reported.append)
    handler = RaisingHandler(ValueError)
    logger = logging.getLogger(LOGGER)
    logger.addHandler(handler)
    try:
        result = (variables.a - variables.a) + 5
    finally:
        logger.removeHandler(handler)
    assert list(result.as_dict().values()) == [5.0]
    assert [type(r.exc_value) for r in reported] == [ValueError]
