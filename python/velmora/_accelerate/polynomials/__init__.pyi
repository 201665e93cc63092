from typing import ClassVar, final

from . import (
    commutative_polynomials as commutative_polynomials,
    noncommutative_polynomials as noncommutative_polynomials,
)

__all__ = ["RewritingStrategy", "commutative_polynomials", "noncommutative_polynomials"]

@final
class RewritingStrategy:
    # The other instance is the class attribute named None, which Python syntax cannot declare: reach it
    # with getattr(RewritingStrategy, "None").
    Greedy: ClassVar[RewritingStrategy]
    def __int__(self) -> int: ...
