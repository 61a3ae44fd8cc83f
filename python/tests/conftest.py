"""Shared builders: random matrices in each storage kind, with a scipy oracle."""
import numpy as np
import pytest
import scipy.sparse as sp

import tessary_sparse as ts

DTYPES = [np.float32, np.float64, np.complex64, np.complex128]
# How the matrix is filled decides its storage: more than a quarter filled gives dense
# storage; row insertions give compressed (or dense) rows, column insertions columns.
STORAGES = ["csr", "csc", "dense_rows", "dense_cols"]


def tolerance(dtype, n):
    """Absolute tolerance per unit of magnitude for sums of n products."""
    return 8 * np.finfo(dtype).eps * max(n, 1)


def random_values(rng, dtype, size):
    values = rng.standard_normal(size)
    if np.dtype(dtype).kind == "c":
        values = values + 1j * rng.standard_normal(size)
    return values.astype(dtype)


def random_scipy(rng, shape, dtype, density):
    mask = sp.random(*shape, density=density, format="csr", random_state=rng)
    mask.data = random_values(rng, dtype, mask.nnz)
    return mask.astype(dtype)


def fill(matrix, s, by):
    """Insert the entries of scipy matrix s row by row or column by column."""
    if by == "rows":
        s = s.tocsr()
        for i in range(s.shape[0]):
            lo, hi = s.indptr[i], s.indptr[i + 1]
            if hi > lo:
                matrix.insert_row(i, s.indices[lo:hi], s.data[lo:hi])
    else:
        s = s.tocsc()
        for j in range(s.shape[1]):
            lo, hi = s.indptr[j], s.indptr[j + 1]
            if hi > lo:
                matrix.insert_col(j, s.indices[lo:hi], s.data[lo:hi])


def build(s, storage, triangle=None):
    """A Matrix holding scipy matrix s in the given storage kind."""
    matrix = ts.Matrix(s.shape, s.dtype, triangle=triangle)
    fill(matrix, s, "rows" if storage in ("csr", "dense_rows") else "cols")
    matrix.commit()
    return matrix


def make(rng, storage, shape, dtype):
    density = 0.6 if storage.startswith("dense") else 0.15
    s = random_scipy(rng, shape, dtype, density)
    return build(s, storage), s


@pytest.fixture
def rng():
    return np.random.default_rng(20261225)


def close(got, want, dtype, n, scale=1.0):
    np.testing.assert_allclose(got, want, rtol=0, atol=tolerance(dtype, n) * max(scale, 1.0))
