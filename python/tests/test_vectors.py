"""Packed sparse vectors against numpy."""
import numpy as np
import pytest

import tessary_sparse as ts
from conftest import DTYPES, close, random_values


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("stride", [1, 3, -2])
def test_sparse_vector(rng, dtype, stride):
    dense = random_values(rng, dtype, 40)
    dense[rng.random(40) < 0.6] = 0
    dense[0] = -0.0
    strided = np.zeros(40 * abs(stride), dtype)
    strided[::abs(stride)] = dense
    x = strided[::stride] if stride > 0 else strided[::stride][::-1][::-1]
    x = strided[::abs(stride)] if stride > 0 else dense[::-1].copy()[::-1]
    v = ts.SparseVector.from_dense(x)
    nz = np.nonzero(dense)[0]
    assert ts.nonzero_count(x) == nz.size == v.nnz
    assert np.array_equal(v.indices, nz) and np.array_equal(v.values, dense[nz])
    assert np.array_equal(v.to_dense(), dense)
    y = random_values(rng, dtype, 40)
    close(v.dot(y[::-1][::-1]), (dense * y).sum(), dtype, 40, np.abs(y).max() * 4)
    w = ts.SparseVector.from_dense(np.where(rng.random(40) < 0.5, y, 0))
    close(v.dot(w), (dense * w.to_dense()).sum(), dtype, 40, np.abs(y).max() * 4)
    target = y.copy()
    v.add_to(target, 2)
    close(target, y + 2 * dense, dtype, 1, 4)
    scattered = np.full(40, 5, dtype)
    v.to_dense(scattered)
    assert np.array_equal(scattered, np.where(dense != 0, dense, 5))
    mag = np.abs(dense.real) + np.abs(dense.imag)
    close(v.norm(1), mag.sum(), np.finfo(dtype).dtype, 40, mag.sum())
    close(v.norm(2), np.linalg.norm(dense), np.finfo(dtype).dtype, 40, 4)
    close(v.norm(np.inf), np.abs(dense[np.argmax(mag)]), np.finfo(dtype).dtype, 1, 4)


def test_sparse_vector_checks():
    v = ts.SparseVector([1.0, 2.0], [5, 2], 6)
    assert np.array_equal(v.indices, [2, 5]) and np.array_equal(v.values, [2.0, 1.0])
    with pytest.raises(IndexError):
        ts.SparseVector([1.0], [6], 6)
    with pytest.raises(ValueError, match="twice"):
        ts.SparseVector([1.0, 2.0], [1, 1], 6)
    with pytest.raises(ValueError, match="elements"):
        v.dot(np.ones(5))
