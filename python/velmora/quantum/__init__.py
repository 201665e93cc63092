"""Ready-made operator algebras of quantum physics, as variables, rules and polynomials for ``velmora.Problem``.

- ``bell_scenario(outcomes)``: projective measurements of separated parties in Collins-Gisin form;
- ``pauli(n)``: Pauli operators on n sites, and ``ring_symmetries(X, Y, Z)``, the generators of a ring's symmetries;
- ``spin_chain(n, couplings, fields)``: a translation-invariant spin chain stated by its unit cell, with its
  contiguous generating sets, symmetries and stationarity conditions;
- ``fermions(n)``: fermionic annihilation operators of n modes;
- ``majorana(n)``: n Majorana operators.

Each gives plain operators and a dict of rules (``substitutions``); nothing here builds a relaxation itself.
"""

from velmora.quantum._bell import BellScenario, bell_scenario
from velmora.quantum._chain import SpinChain, spin_chain
from velmora.quantum._fermions import fermions
from velmora.quantum._majorana import majorana
from velmora.quantum._pauli import pauli, ring_symmetries

__all__ = ["BellScenario", "SpinChain", "bell_scenario", "fermions", "majorana", "pauli", "ring_symmetries",
           "spin_chain"]
