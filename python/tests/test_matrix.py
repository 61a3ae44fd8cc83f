"""Creation, insertion, conversion, inspection, permutations, norms and trace."""
import gc
import os

import numpy as np
import pytest
import scipy.sparse as sp

import tessary_sparse as ts
from tessary_sparse import _capi
from conftest import DTYPES, STORAGES, close, make, random_scipy, random_values


def magnitude(a):
    """The library's magnitude for sums: |re| + |im|."""
    return np.abs(a.real) + np.abs(a.imag) if np.iscomplexobj(a) else np.abs(a)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("fmt", ["coo", "csr", "csc", "bsr", "lil", "dok", "dia"])
def test_from_scipy_every_format(rng, dtype, fmt):
    s = random_scipy(rng, (10, 12), dtype, 0.3)
    given = s.asformat(fmt)
    if fmt == "coo":  # duplicates are summed, as scipy does
        coo = s.tocoo()
        given = sp.coo_matrix((np.concatenate([coo.data, coo.data]),
                               (np.tile(coo.row, 2), np.tile(coo.col, 2))), shape=s.shape)
        s = 2 * s
    with ts.Matrix.from_scipy(given) as a:
        assert a.dtype == dtype and a.shape == s.shape
        for out in ("csr", "csc"):
            got = a.to_scipy(out)
            assert got.format == out and got.dtype == dtype
            close(got.toarray(), s.toarray(), dtype, 2)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("storage", STORAGES)
def test_inspection(rng, dtype, storage):
    a, s = make(rng, storage, (9, 11), dtype)
    dense = s.toarray()
    assert a.nnz == s.nnz
    assert np.array_equal(a.row_counts(), np.diff(s.tocsr().indptr))
    assert np.array_equal(a.col_counts(), np.diff(s.tocsc().indptr))
    assert [a.row_nnz(i) for i in range(9)] == list(np.diff(s.tocsr().indptr))
    assert np.array_equal(a.to_dense(), dense) and np.array_equal(a.to_dense("F"), dense)
    for i in (0, 4, 8):
        cols, vals = a.row(i)
        assert np.array_equal(cols, np.nonzero(dense[i])[0])
        assert np.array_equal(vals, dense[i, cols])
    for j in (0, 10):
        rows, vals = a.col(j)
        assert np.array_equal(rows, np.nonzero(dense[:, j])[0])
        assert np.array_equal(vals, dense[rows, j])
    # to_scipy round trip, whatever storage the inspection left behind
    assert np.array_equal(a.to_scipy("csc").toarray(), dense)


@pytest.mark.parametrize("dtype", DTYPES)
def test_from_dense_and_insertion_forms(rng, dtype):
    dense = random_values(rng, dtype, (5, 6))
    dense[dense.real < 0] = 0
    assert np.array_equal(ts.Matrix.from_dense(dense).to_dense(), dense)
    a = ts.Matrix((5, 6), dtype)
    a.insert(4, 5, 7)
    a.insert_entries(np.array([0, 1], np.uint8), np.array([[2], [3]])[:, 0], 1.5)
    a.insert_row(2, np.array([5, 1, 3], np.int16), [1, 2, 3])     # unsorted: sorted here
    a.insert_col(0, np.arange(0, 5, 2, dtype=np.uint64), np.arange(3)[::-1] + 1)
    want = np.zeros((5, 6), dtype)
    want[4, 5] = 7
    want[0, 2] = want[1, 3] = 1.5
    want[2, [5, 1, 3]] = [1, 2, 3]
    want[[0, 2, 4], 0] = [3, 2, 1]
    assert np.array_equal(a.to_dense(), want)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("storage", STORAGES)
@pytest.mark.parametrize("axis", ["rows", "cols"])
def test_permutations(rng, dtype, storage, axis):
    a, s = make(rng, storage, (8, 7), dtype)
    dense = s.toarray()
    n = dense.shape[0 if axis == "rows" else 1]
    perm = rng.permutation(n)
    getattr(a, f"permute_{axis}")(perm)
    want = dense[perm] if axis == "rows" else dense[:, perm]
    assert np.array_equal(a.to_dense(), want)
    # The raw interchange form: the library's own convention.
    swaps = rng.integers(0, n, n)
    getattr(a, f"permute_{axis}")(swaps, interchanges=True)
    order = ts.interchanges_to_permutation(swaps)
    assert np.array_equal(a.to_dense(), want[order] if axis == "rows" else want[:, order])


def test_permutation_helper(rng):
    for n in (0, 1, 2, 7, 50):
        p = rng.permutation(n)
        swaps = ts.permutation_to_interchanges(p)
        assert np.all(swaps >= np.arange(n))
        assert np.array_equal(ts.interchanges_to_permutation(swaps), p)
    with pytest.raises(ValueError, match="permutation"):
        ts.permutation_to_interchanges([0, 0, 1])


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("storage", STORAGES)
def test_norms_and_trace(rng, dtype, storage):
    a, s = make(rng, storage, (9, 7), dtype)
    d = s.toarray()
    real = np.finfo(dtype).dtype
    want = {
        "fro": np.linalg.norm(d),
        "sum": magnitude(d).sum(),
        "max": np.abs(d.flat[np.argmax(magnitude(d))]),
        "l21": np.linalg.norm(d, axis=0).sum(),
        1: magnitude(d).sum(0).max(),
        np.inf: magnitude(d).sum(1).max(),
    }
    for ord, value in want.items():
        close(a.norm(ord), value, real, d.size, value)
    # The two-norm is a power-iteration estimate: never above the largest singular value.
    assert a.norm(2) <= np.linalg.norm(d, 2) * (1 + 1e-3)
    for offset in (-9, -3, 0, 2, 6, 7):
        close(a.trace(offset), np.trace(d, offset) if abs(offset) < 9 else 0, dtype, 9,
              np.abs(d).sum())


@pytest.mark.parametrize("dtype", DTYPES)
def test_operator_two_norm(rng, dtype):
    # A well separated largest singular value: the estimate converges in a few steps.
    d = np.diag(np.r_[10.0, np.ones(29)]).astype(dtype)
    d[rng.integers(0, 30, 20), rng.integers(0, 30, 20)] += random_values(rng, dtype, 20) * 0.1
    a = ts.Matrix.from_scipy(sp.csr_matrix(d))
    assert a.norm(2) == pytest.approx(np.linalg.norm(d, 2), rel=1e-3)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("uniform", [True, False])
def test_blocks(rng, dtype, uniform):
    if uniform:
        a = ts.Matrix.uniform_blocks((3, 2), (2, 3), dtype)
        rows, cols = [2, 2, 2], [3, 3]
    else:
        rows, cols = [2, 0, 3], [1, 4]
        a = ts.Matrix.blocks(rows, cols, dtype)
    r0, c0 = np.cumsum([0] + rows), np.cumsum([0] + cols)
    want = np.zeros((sum(rows), sum(cols)), dtype)
    forms = [np.ascontiguousarray, np.asfortranarray, lambda b: b[::-1, ::-1].copy()[::-1, ::-1]]
    for bi in range(len(rows)):
        for bj in range(len(cols)):
            block = random_values(rng, dtype, (rows[bi], cols[bj]))
            block[block.real < 0] = 0
            a.insert_block(bi, bj, forms[(bi + bj) % 3](block))
            want[r0[bi]:r0[bi + 1], c0[bj]:c0[bj + 1]] = block
    assert np.array_equal(a.to_dense(), want)
    assert np.array_equal(a.to_scipy().toarray(), want)
    assert a.block_row_size(r0[-1] - 1) == rows[-1] and a.block_col_size(0) == cols[0]
    for out in (np.zeros((8, 8), dtype)[1:1 + rows[-1], 2:2 + cols[1]],
                np.zeros((rows[-1], cols[1]), dtype)[::-1, ::-1]):      # written through a copy
        assert a.extract_block(len(rows) - 1, 1, out) is out
        assert np.array_equal(out, want[r0[-2]:, c0[1]:])
    close(a @ np.ones(sum(cols)), want.sum(1), dtype, sum(cols), np.abs(want).max())
    with pytest.raises(ValueError, match="block-structured"):
        a.insert(0, 0, 1.0)
    with pytest.raises(ValueError, match="block"):
        a.insert_block(0, 0, np.zeros((rows[0] + 1, cols[0])))


def test_lifetime():
    with ts.Matrix((2, 2)) as a:
        a.insert(0, 0, 1.0)
        view = a.T
    assert a.closed
    with pytest.raises(ValueError, match="closed"):
        a @ np.ones(2)
    with pytest.raises(ValueError, match="closed"):
        view @ np.ones(2)
    b = ts.Matrix((2, 2))
    finalizer = b._finalizer
    transposed = b.T
    del b
    gc.collect()
    assert finalizer.alive              # the view keeps the handle
    del transposed
    gc.collect()
    assert not finalizer.alive


def test_every_exported_function_is_declared():
    names = os.path.join(os.path.dirname(__file__), "..", "..", "cmake", "exported_names.txt")
    with open(names) as f:
        exported = {line.strip() for line in f if line.strip()}
    assert _capi.declared_names() == exported


def _raises(exc, match, call):
    with pytest.raises(exc, match=match):
        call()


def test_refusals(rng):
    a, _ = make(rng, "csr", (4, 5), np.float32)
    lower = ts.Matrix((4, 4), triangle="lower")
    lower.insert(1, 1, 2.0)
    cases = [
        (IndexError, "outside", lambda: a.insert(4, 0, 1.0)),
        (IndexError, "outside", lambda: a.insert(-1, 0, 1.0)),
        (IndexError, "outside", lambda: a.insert_entries([0, 9], [0, 0], [1, 1])),
        (TypeError, "integer", lambda: a.insert_entries([0.5], [0], [1])),
        (TypeError, "complex", lambda: a.insert(0, 0, 1j)),
        (TypeError, "complex", lambda: a @ np.ones(5, np.complex64)),
        (TypeError, "alpha", lambda: a.accumulate(np.ones(5), np.zeros(4, np.float32), 1j)),
        (TypeError, "dtype", lambda: a.accumulate(np.ones(5, np.float32), np.zeros(4))),
        (ValueError, "shapes", lambda: a @ np.ones(4, np.float32)),
        (ValueError, "twice", lambda: a.insert_row(0, [1, 1], [1, 2])),
        (ValueError, "read-only", lambda: a.accumulate(np.ones(5, np.float32),
                                                       np.broadcast_to(np.float32(0), (4,)))),
        (ValueError, "square", lambda: a.solve_triangular(np.ones(4, np.float32))),
        (ValueError, "triangle", lambda: ts.Matrix((2, 2)).solve_triangular(np.ones(2))),
        (ValueError, "lower triangle", lambda: lower.insert(0, 3, 1.0)),
        (ValueError, "triangle", lambda: ts.Matrix((2, 2), triangle="both")),
        (ValueError, "alpha", lambda: lower.solve_triangular(np.ones(4), alpha=0)),
        # Refused by the library itself: a compressed triangle without its whole diagonal.
        (ValueError, "sparse_vector_triangular_solve_dense_double returned "
                     "SPARSE_STATUS_BAD_ARGUMENT", lambda: lower.solve_triangular(np.ones(4))),
        (ValueError, "permutation", lambda: a.permute_rows([0, 1, 2])),
        (ValueError, "norm", lambda: a.norm("nuclear")),
        (TypeError, "unsupported dtype", lambda: ts.Matrix((2, 2), np.int32)),
        (ValueError, "shape", lambda: ts.Matrix((2, -1))),
        (ValueError, "not block-structured", lambda: a.extract_block(0, 0)),
    ]
    for exc, match, call in cases:
        _raises(exc, match, call)
