"""Products, accumulation and triangular solves against scipy and numpy."""
import numpy as np
import pytest
import scipy.linalg as sla
import scipy.sparse as sp

import tessary_sparse as ts
from conftest import DTYPES, STORAGES, build, close, make, random_scipy, random_values

OPS = ["N", "T", "H", "C"]


def apply(op, a):
    return {"N": a, "T": a.T, "H": a.conj().T, "C": a.conj()}[op]


def view(op, matrix):
    return {"N": matrix, "T": matrix.T, "H": matrix.H, "C": matrix.conj()}[op]


# Dense operands in the forms a caller may hand over: (name, maker from a C-order array).
def _strided(a):
    big = np.zeros((a.shape[0] * 2,) + a.shape[1:], a.dtype)
    big[::2] = a
    return big[::2]


def _wide(a):
    big = np.zeros((a.shape[0] + 3, a.shape[1] + 2), a.dtype, order="F")
    big[1:-2, 2:] = a
    return big[1:-2, 2:]


VECTOR_FORMS = {
    "contiguous": lambda v: v.copy(),
    "strided": _strided,
    "reversed": lambda v: v[::-1].copy()[::-1],
    "broadcast": None,  # a zero stride, made in the test
}
MATRIX_FORMS = {
    "C": lambda a: np.ascontiguousarray(a),
    "F": lambda a: np.asfortranarray(a),
    "F-in-larger": _wide,
    "row-strided": _strided,
    "reversed": lambda a: a[::-1, ::-1].copy()[::-1, ::-1],
}


def each_product(forms):
    """Every dtype, storage kind, op(A) and operand form."""
    def apply_marks(test):
        for name, values in (("form", list(forms)), ("op", OPS), ("storage", STORAGES),
                             ("dtype", DTYPES)):
            test = pytest.mark.parametrize(name, values)(test)
        return test
    return apply_marks


@each_product(VECTOR_FORMS)
def test_matrix_vector(rng, dtype, storage, op, form):
    matrix, s = make(rng, storage, (13, 9), dtype)
    a = apply(op, s.toarray())
    if form == "broadcast":
        x = np.broadcast_to(np.asarray(random_values(rng, dtype, 1)[0]), (a.shape[1],))
    else:
        x = VECTOR_FORMS[form](random_values(rng, dtype, a.shape[1]))
    close(view(op, matrix) @ x, a @ x, dtype, a.shape[1], np.abs(a).sum(1).max())
    # Accumulation into a strided output, with a scale.
    alpha = 0.5 - 0.25j if np.dtype(dtype).kind == "c" else -1.5
    start = random_values(rng, dtype, a.shape[0])
    out = VECTOR_FORMS["strided" if form == "broadcast" else form](start)
    got = view(op, matrix).accumulate(x, out, alpha)
    assert got is out
    close(out, start + alpha * (a @ x), dtype, a.shape[1], 4 * np.abs(a).sum(1).max())


@each_product(MATRIX_FORMS)
def test_matrix_matrix(rng, dtype, storage, op, form):
    matrix, s = make(rng, storage, (11, 7), dtype)
    a = apply(op, s.toarray())
    b = MATRIX_FORMS[form](random_values(rng, dtype, (a.shape[1], 5)))
    scale = np.abs(a).sum(1).max() * np.abs(b).max()
    close(view(op, matrix) @ b, a @ b, dtype, a.shape[1], scale)
    # Output in the other layout than the operand, accumulated with a scale.
    start = random_values(rng, dtype, (a.shape[0], 5))
    out = np.array(start, order="C" if form == "F" else "F")
    view(op, matrix).accumulate(b, out, 2.0)
    close(out, start + 2.0 * (a @ b), dtype, a.shape[1], 2 * scale)
    # Left multiplication: x @ op(A).
    c = random_values(rng, dtype, (3, a.shape[0]))
    close(c @ view(op, matrix), c @ a, dtype, a.shape[0], np.abs(a).sum(0).max() * 4)


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("storage", STORAGES)
@pytest.mark.parametrize("triangle", ["lower", "upper"])
@pytest.mark.parametrize("op", OPS)
@pytest.mark.parametrize("rhs", ["vector", "C", "F", "strided"])
def test_triangular_solve(rng, dtype, storage, triangle, op, rhs):
    n = 12
    dense = random_values(rng, dtype, (n, n))
    dense[rng.random((n, n)) < (0.7 if storage.startswith("dense") else 0.2)] *= 0
    dense = np.tril(dense) if triangle == "lower" else np.triu(dense)
    np.fill_diagonal(dense, 4 + np.arange(n))
    matrix = build(sp.csr_matrix(dense), storage, triangle=triangle)
    a = apply(op, dense)
    b = {"vector": lambda v: v[:, 0].copy(), "C": np.ascontiguousarray, "F": np.asfortranarray,
         "strided": lambda v: _strided(v.T).T}[rhs](random_values(rng, dtype, (n, 3)))
    alpha = 2.0 + 1.0j if np.dtype(dtype).kind == "c" else 2.0
    want = np.linalg.solve(alpha * a, b)
    got = view(op, matrix).solve_triangular(b, alpha=alpha)
    close(got, want, dtype, n, 4 * np.abs(want).max())
    assert not np.shares_memory(got, b)
    target = np.array(b)
    assert view(op, matrix).solve_triangular(target, alpha, overwrite_b=True) is target
    close(target, want, dtype, n, 4 * np.abs(want).max())


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("left", STORAGES)
@pytest.mark.parametrize("right", STORAGES)
@pytest.mark.parametrize("op", ["N", "T"])
def test_sparse_times_sparse(rng, dtype, left, right, op):
    a, sa = make(rng, left, (9, 8) if op == "N" else (8, 9), dtype)
    b, sb = make(rng, right, (8, 6), dtype)
    want = apply(op, sa.toarray()) @ sb.toarray()
    close(view(op, a) @ b, want, dtype, 8, np.abs(want).max() + 1)
    for order in ("C", "F"):                     # both layouts of the dense result
        out = np.ones(want.shape, dtype, order=order)
        assert view(op, a).accumulate(b, out, 2) is out
        close(out, 1 + 2 * want, dtype, 8, 2 * np.abs(want).max() + 1)
    # A.T @ B.T through (B @ A).T; a square matrix times itself (one handle, both sides).
    c, sc = make(rng, right, (6, sa.shape[0]), dtype)
    want = (sc.toarray() @ sa.toarray()).T
    close(a.T @ c.T, want, dtype, sa.shape[0], np.abs(want).max() + 1)
    d, sd = make(rng, left, (7, 7), dtype)
    want = apply(op, sd.toarray()) @ sd.toarray()
    close(view(op, d) @ d, want, dtype, 7, np.abs(want).max() + 1)


def test_sparse_product_refusals(rng):
    a, _ = make(rng, "csr", (4, 4), np.float64)
    b, _ = make(rng, "csr", (4, 4), np.float32)
    with pytest.raises(TypeError, match="dtype"):
        a @ b
    with pytest.raises(ValueError, match="transposed"):
        a @ a.T


@pytest.mark.parametrize("dtype", DTYPES)
def test_outer_product(rng, dtype):
    x = random_values(rng, dtype, 6)
    y = ts.SparseVector(random_values(rng, dtype, 3), [7, 1, 4], 9)
    with ts.Matrix.outer(x[::-1], y, alpha=3) as c:
        want = 3 * np.outer(x[::-1], y.to_dense())
        assert c.shape == (6, 9) and c.nnz == 18
        close(c.to_dense(), want, dtype, 1, np.abs(want).max())


@pytest.mark.parametrize("shape", [(0, 5), (5, 0), (0, 0)])
def test_empty_dimensions(shape):
    a = ts.Matrix(shape, np.complex64)
    m, n = shape
    assert (a @ np.ones(n)).shape == (m,) and (a.H @ np.ones((m, 2))).shape == (n, 2)
    assert a.to_scipy("csc").shape == shape and a.to_dense().shape == shape
    assert a.norm(2) == 0 and a.trace() == 0


def test_matrix_without_entries():
    a = ts.Matrix((3, 4))
    assert np.array_equal(a @ np.ones(4), np.zeros(3))
    assert np.array_equal(a.T @ np.ones((3, 2)), np.zeros((4, 2)))
    assert a.nnz == 0 and a.norm("fro") == 0 and a.trace() == 0
    assert a.to_scipy().nnz == 0


@pytest.mark.parametrize("storage", STORAGES)
def test_output_overlapping_the_operand(rng, storage):
    a, s = make(rng, storage, (8, 8), np.float64)
    x = rng.standard_normal(8)
    want = x + s @ x
    a.accumulate(x, x)                       # x += A @ x reads the old x throughout
    close(x, want, np.float64, 8, 8)
    X = rng.standard_normal((8, 3))
    want = X + s @ X
    a.accumulate(X, X)
    close(X, want, np.float64, 8, 8)
