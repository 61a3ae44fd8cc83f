"""Threaded insertion, results across thread limits, and scipy's solvers on the products."""
import hashlib
import os
import subprocess
import sys
import threading

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as spla

import tessary_sparse as ts
from conftest import DTYPES, close


def run_threads(work, workers):
    """Run work(k) for k = 0 .. workers-1 on as many threads; re-raise the first error."""
    errors = []

    def guarded(k):
        try:
            work(k)
        except Exception as error:  # pragma: no cover - reported below
            errors.append(error)

    threads = [threading.Thread(target=guarded, args=(k,)) for k in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]


def test_threaded_insertion():
    n, workers = 400, 8
    rng = np.random.default_rng(5)
    s = sp.random(n, n, density=0.05, format="lil", random_state=rng)
    s[np.arange(n), (np.arange(n) + 1) % n] = 0     # kept for the single entries below
    s = s.tocsc()
    s.eliminate_zeros()
    a = ts.Matrix((n, n))
    barrier = threading.Barrier(workers)

    def work(k):
        barrier.wait()
        for j in range(k, n, workers):     # columns, and single entries beside the diagonal
            lo, hi = s.indptr[j], s.indptr[j + 1]
            a.insert_col(j, s.indices[lo:hi], s.data[lo:hi])
            if k % 2:
                a.insert_entries([j], [(j + 1) % n], [0.5])

    run_threads(work, workers)
    want = s.toarray()
    for k in range(1, workers, 2):
        for j in range(k, n, workers):
            want[j, (j + 1) % n] = 0.5
    assert np.array_equal(a.to_dense(), want)


def test_reading_while_other_threads_insert():
    # Every product commits what is queued; products and commits of one matrix must not
    # overlap, insertions may run alongside either.
    n, workers = 300, 6
    a = ts.Matrix((n, n))
    x = np.ones(n)

    def work(k):
        for j in range(k, n, workers):
            a.insert_col(j, np.arange(0, n, 7), np.full(len(range(0, n, 7)), j + 1.0))
            assert (a @ x).shape == (n,)

    run_threads(work, workers)
    want = np.zeros(n)
    want[::7] = np.arange(1, n + 1).sum()
    assert np.array_equal(a @ x, want)


# Run in a subprocess under a thread limit: products large enough to run in parallel,
# printed as one digest per result.
_SCRIPT = r"""
import hashlib, numpy as np, scipy.sparse as sp, tessary_sparse as ts
for dtype in (np.float32, np.float64, np.complex64, np.complex128):
    rng = np.random.default_rng(3)
    n = 3000
    s = sp.random(n, n, density=0.01, format="csr", random_state=rng).astype(dtype)
    s = s + sp.diags(np.arange(1, n + 1, dtype=dtype))
    if np.dtype(dtype).kind == "c":
        s = s + 1j * sp.random(n, n, density=0.002, format="csr", random_state=rng)
    s = s.astype(dtype)
    x = rng.standard_normal(n).astype(dtype)
    X = rng.standard_normal((n, 6)).astype(dtype)
    for storage in ("rows", "cols"):
        a = ts.Matrix(s.shape, dtype, triangle=None)
        a.insert_entries(*s.nonzero(), s.data) if storage == "rows" else None
        if storage == "cols":
            c = s.tocsc()
            for j in range(n):
                a.insert_col(j, c.indices[c.indptr[j]:c.indptr[j + 1]], c.data[c.indptr[j]:c.indptr[j + 1]])
        low = ts.Matrix.from_scipy(sp.tril(s), triangle="lower")
        results = [a @ x, a.T @ x, a.H @ x, a @ X, a @ np.asfortranarray(X), a.T @ X,
                   a.T @ np.asfortranarray(X), low.solve_triangular(X), low.T.solve_triangular(np.asfortranarray(X))]
        print(dtype.__name__, storage, [hashlib.sha1(np.ascontiguousarray(r).tobytes()).hexdigest()[:12] for r in results])
"""


def _run(limit):
    env = dict(os.environ, TESSARY_MAXIMUM_THREADS=str(limit))
    done = subprocess.run([sys.executable, "-c", _SCRIPT], env=env, capture_output=True,
                          text=True, check=True, timeout=300)
    return done.stdout


@pytest.mark.skipif((os.cpu_count() or 1) < 2, reason="needs at least two cores")
def test_bitwise_equal_across_thread_limits():
    serial = _run(1)
    assert serial.count("\n") == 8
    for limit in (2, 3, os.cpu_count()):
        assert _run(limit) == serial, f"results differ between 1 and {limit} threads"


def _poisson(n):
    one = sp.diags([-1, 2, -1], [-1, 0, 1], shape=(n, n))
    return (sp.kron(one, sp.identity(n)) + sp.kron(sp.identity(n), one)).tocsr()


@pytest.mark.parametrize("dtype", [np.float64, np.complex128])
def test_cg_through_linear_operator(dtype):
    s = _poisson(30).astype(dtype)
    op = ts.aslinearoperator(ts.Matrix.from_scipy(s))
    b = np.ones(s.shape[0], dtype)
    x, info = spla.cg(op, b, tol=1e-10, atol=0, maxiter=2000)
    assert info == 0
    assert np.linalg.norm(s @ x - b) <= 1e-9 * np.linalg.norm(b)


def test_other_solvers_through_linear_operator():
    rng = np.random.default_rng(8)
    s = (_poisson(12) + sp.random(144, 144, density=0.02, random_state=rng)).tocsr()
    a = ts.Matrix.from_scipy(s)
    op = ts.aslinearoperator(a)
    b = rng.standard_normal(144)
    x, info = spla.gmres(op, b, tol=1e-10, atol=0, restart=144, maxiter=100)
    assert info == 0 and np.linalg.norm(s @ x - b) <= 1e-8 * np.linalg.norm(b)
    x = spla.lsqr(op, b, atol=1e-12, btol=1e-12)[0]
    assert np.linalg.norm(s.T @ (s @ x - b)) <= 1e-7 * np.linalg.norm(b)
    sym = ts.aslinearoperator(ts.Matrix.from_scipy(_poisson(12)))
    values = spla.eigsh(sym, k=3, which="LM", return_eigenvectors=False)
    want = np.linalg.eigvalsh(_poisson(12).toarray())[-3:]
    np.testing.assert_allclose(np.sort(values), want, rtol=1e-8)
    block = rng.standard_normal((144, 3))
    np.testing.assert_allclose(op.matmat(block), s @ block, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(op.rmatvec(b), s.T @ b, rtol=1e-12, atol=1e-12)
