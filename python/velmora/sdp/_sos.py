"""The sum-of-squares decomposition a dual solution certifies.

With s = -1 for a maximisation (+1 otherwise), the dual's stationarity equation reads, as polynomials modulo the
relaxation's rules,

    s (objective - bound) = sum_k sum_j g_kj^+ c_k g_kj + sum (multipliers of the equality constraints) + (moment
                            constraint terms) + residual,

where c_k is 1 for a moment matrix and the constraint polynomial for a localising matrix, and g_kj = sqrt(l_j)
sum_w (v_j)_w w runs over the eigenpairs (l_j, v_j) of the block's Gram matrix, negative eigenvalues set to 0.
The residual is measured on the moments (the coefficients of the identity after the rules), where both relaxation
kinds define equality.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

import numpy as np

from ._dual import residual


@dataclass
class SosBlock:
    """The squares of one block: ``gram`` (Hermitian, over ``words``) = sum_j factors[j]^+ factors[j] in the
    sense that g_j = sum_w factors[j, w] * w; ``constraint`` is the localising polynomial (None for a moment
    matrix). ``clipped`` is the most negative eigenvalue set to 0."""

    origin: str
    words: list[Any]
    constraint: Any
    gram: np.ndarray
    factors: np.ndarray
    clipped: float

    def polynomials(self) -> list[Any]:
        """The g_j as polynomial objects."""
        out = []
        for row in self.factors:
            terms = [(complex(c), w) for c, w in zip(row, self.words) if abs(c) > 0]
            poly = None
            for c, w in terms:
                term = w * (c if c.imag else c.real)
                poly = term if poly is None else poly + term
            out.append(poly)
        return out


@dataclass
class SosDecomposition:
    """``bound`` (the dual value) and the squares of every PSD block; ``residual`` is the largest coefficient of
    s (objective - bound) - sum of the squares - the constraint terms, on the moments. ``equality_multipliers`` and
    ``inequality_multipliers`` weight the SDP's equality and inequality rows (rules, normalisation, constraints)."""

    bound: float
    sign: float
    blocks: list[SosBlock]
    equality_multipliers: np.ndarray
    inequality_multipliers: np.ndarray
    residual: float
    _residual_vector: np.ndarray = field(repr=False, default_factory=lambda: np.zeros(0))


def _block_words(relaxation: Any, sdp: Any) -> list[tuple[list[Any], Any]]:
    """(generating monomials, constraint) of each PSD block of the assembled SDP, in its order."""
    if hasattr(relaxation, "_alphabet"):
        out = []
        for block in relaxation.blocks:
            if block.is_equality or not block.size:
                continue
            out.append((list(block.words), block.constraint))
        return out
    out = []
    for k in relaxation.moment_matrices:
        out.append((list(relaxation.generating_sets[k]), None))
    inequalities = relaxation.inequalities
    for k, matrices in relaxation.localising_moment_matrices_inequalities.items():
        generating = relaxation.generating_sets[k]
        for i, matrix in enumerate(matrices):
            out.append((list(generating[:matrix.size]), inequalities[k][i]))
    return out


def decompose(result: Any) -> SosDecomposition:
    dual = result.dual
    if dual is None:
        raise ValueError(f"no dual solution to decompose: the solve ended with status {result.status!r}")
    sdp = result._assembled("the sum-of-squares decomposition")
    words_of = _block_words(sdp.table.relaxation, sdp)
    blocks = []
    rebuilt = []
    for block, z, (words, constraint) in zip(sdp.blocks, dual.blocks, words_of):
        z = np.triu(z) + np.triu(z, 1).T
        n = len(words) if not sdp.is_complex else block.dim // 2
        words = words[:n]
        if sdp.is_complex:
            gram = (z[:n, :n] + z[n:, n:]) + 1j * (z[n:, :n] - z[:n, n:])
        else:
            gram = z
        values, vectors = np.linalg.eigh(gram)
        clipped = float(min(values.min(initial=0.0), 0.0))
        keep = values > 0
        factors = (vectors[:, keep] * np.sqrt(values[keep])).T
        blocks.append(SosBlock(block.origin, words, constraint, gram, factors, clipped))
        clean = (vectors[:, keep] * values[keep]) @ vectors[:, keep].conj().T
        if sdp.is_complex:
            half_re, half_im = clean.real / 2, clean.imag / 2
            rebuilt.append(np.block([[half_re, -half_im], [half_im, half_re]]))
        else:
            rebuilt.append(clean.real)
    vector = residual(sdp, dual.sign, rebuilt, dual.equalities, dual.inequalities)
    return SosDecomposition(dual.value, dual.sign, blocks, dual.equalities, dual.inequalities,
                            float(np.abs(vector).max(initial=0.0)), vector)
