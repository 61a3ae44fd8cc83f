"""The Matrix type: a handle of the C library owned by a Python object."""
import ctypes
import functools
import threading
import weakref

import numpy as np

from . import _arrays as arr
from ._capi import (COL_MAJOR, CONJ_TRANS, INT32_MAX, NO_TRANS, NORM_INF, NORM_L21, NORM_ONE,
                    NORM_TWO, PROP_LOWER, PROP_UPPER, ROW_MAJOR, TRANS, check, lib, typed)

__all__ = ["Matrix", "permutation_to_interchanges", "interchanges_to_permutation"]

_TRANS_NAMES = {NO_TRANS: "N", TRANS: "T", CONJ_TRANS: "H"}


def _serialised(method):
    """Run a method under the matrix's lock. The library lets insertions run at any time,
    but a reading operation (which commits first) must not overlap a commit, conversion or
    permutation of the same matrix: every call that reads or rewrites the storage holds
    the lock, insertions do not."""
    @functools.wraps(method)
    def run(self, *args, **kwargs):
        with self._lock:
            return method(self, *args, **kwargs)
    return run


def _null_check(handle, call):
    if not handle:
        raise MemoryError(f"{call} returned a null handle (out of memory)")
    return handle


class _Operand:
    """op(A) for a Matrix A: A itself, its transpose, its conjugate transpose or its
    conjugate. Products and solves are defined here once for all four."""

    # 'N', 'T', 'H' or 'C' (element-wise conjugate), and the matrix it applies to.
    _op = "N"
    # numpy arrays on the left defer to __rmatmul__ instead of treating us as an object.
    __array_ufunc__ = None

    @property
    def _base(self):
        raise NotImplementedError

    @property
    def shape(self):
        rows, cols = self._base.shape
        return (rows, cols) if self._op in "NC" else (cols, rows)

    @property
    def dtype(self):
        return self._base.dtype

    @property
    def ndim(self):
        return 2

    def _view(self, op):
        if self.dtype.kind != "c":
            op = {"C": "N", "H": "T"}.get(op, op)
        return self._base if op == "N" else _TransposedView(self._base, op)

    @property
    def T(self):
        """The transpose, a view sharing the handle."""
        return self._view({"N": "T", "T": "N", "H": "C", "C": "H"}[self._op])

    @property
    def H(self):
        """The conjugate transpose, a view sharing the handle."""
        return self._view({"N": "H", "H": "N", "T": "C", "C": "T"}[self._op])

    def conj(self):
        """The element-wise conjugate, a view sharing the handle."""
        return self._view({"N": "C", "C": "N", "T": "H", "H": "T"}[self._op])

    # -- products ------------------------------------------------------------------------

    def __matmul__(self, other):
        if isinstance(other, _Operand):
            return self._sparse_product(other)
        x = arr.operand(other, self.dtype, "the right operand")
        if x.ndim not in (1, 2):
            raise ValueError(f"matmul needs a 1-D or 2-D operand, not {x.ndim}-D")
        return self.accumulate(x, self._new_output(x))

    def __rmatmul__(self, other):
        # x @ op(A) = (op(A)^T @ x^T)^T
        x = arr.operand(other, self.dtype, "the left operand")
        if x.ndim == 1:
            return self.T @ x
        if x.ndim == 2:
            return (self.T @ x.T).T
        raise ValueError(f"matmul needs a 1-D or 2-D operand, not {x.ndim}-D")

    def dot(self, other):
        """``self @ other``."""
        return self @ other

    def _new_output(self, x):
        rows = self.shape[0]
        if x.ndim == 1:
            return np.zeros(rows, self.dtype)
        # Keep the operand's layout so that both can be passed without a copy.
        order = "F" if [layout for layout, _ in arr.layouts(x)] == [COL_MAJOR] else "C"
        return np.zeros((rows, x.shape[1]), self.dtype, order=order)

    def accumulate(self, x, out, alpha=1.0):
        """Accumulate ``out += alpha * op(A) @ x`` in place.

        Parameters
        ----------
        x : array_like, shape (k,) or (k, n), or Matrix
            Dense operand; any order and any strides. Converted to the matrix's dtype
            by numpy's 'same_kind' rule (complex to real is refused). A Matrix (or its
            transpose, with A transposed too) gives the sparse x sparse product.
        out : numpy.ndarray, shape (m,) or (m, n)
            Written in place; its dtype must be the matrix's dtype. Any strides: strides
            the interface cannot take are served through a temporary copy.
        alpha : scalar, optional
            Scale of the product.

        Returns
        -------
        out : numpy.ndarray
            The updated `out`.

        Notes
        -----
        The library's products accumulate (no beta): this is the one call for
        ``y += alpha * A @ x`` without a temporary. Large products run on several threads;
        their results do not depend on the number of threads, bit for bit. Some paths
        compute ``alpha * (out / alpha + op(A) @ x)``: with an alpha that is not a power
        of two, elements of `out` that receive nothing may change in the last bit.
        """
        m, k = self.shape
        arr.check_scalar(alpha, self.dtype, "alpha")
        if not isinstance(out, np.ndarray):
            raise TypeError("out must be a numpy array")
        if out.dtype != self.dtype:
            raise TypeError(f"out has dtype {out.dtype}, the matrix {self.dtype}")
        if not out.flags.writeable:
            raise ValueError("out is read-only")
        if isinstance(x, _Operand):
            if out.ndim != 2:
                raise ValueError("the product of two matrices needs a 2-D out")
            return self._sparse_product(x, out, alpha)
        x = arr.operand(x, self.dtype, "x")
        if x.ndim == 1:
            if x.shape != (k,) or out.shape != (m,):
                raise ValueError(f"shapes {self.shape}, x {x.shape} and out {out.shape} "
                                 "do not fit a matrix-vector product")
        elif x.ndim == 2:
            if x.shape[0] != k or out.shape != (m, x.shape[1]):
                raise ValueError(f"shapes {self.shape}, x {x.shape} and out {out.shape} "
                                 "do not fit a matrix product")
        else:
            raise ValueError("x must be one- or two-dimensional")
        if np.may_share_memory(x, out):
            x = x.copy()
        if out.size == 0 or x.size == 0 or alpha == 0:
            return out
        if self._op == "C" or (self._op == "H" and x.ndim == 2):
            # conj(A) x = conj(A conj(x)), A^H X = conj(A^T conj(X)): the library has the
            # conjugate transpose only in its matrix-vector product.
            np.conjugate(out, out=out)
            try:
                self._base._product("N" if self._op == "C" else "T", np.conjugate(x), out,
                                    np.conjugate(alpha))
            finally:
                np.conjugate(out, out=out)
            return out
        self._base._product(self._op, x, out, alpha)
        return out

    def _sparse_product(self, other, out=None, alpha=1.0):
        """op(A) @ B into a dense array (accumulated into `out` when given)."""
        if other._op != "N":
            if self._op == "T" and other._op == "T":
                # A^T B^T = (B A)^T
                result = other._base._sparse_product(self._base,
                                                     None if out is None else out.T, alpha)
                return result.T
            raise ValueError("the right operand of a sparse product cannot be transposed "
                             "(only A @ B, A.T @ B and A.T @ B.T are available)")
        if self._op not in "NT":
            raise ValueError("sparse products take A or A.T on the left, not a conjugate")
        return self._base._product_sparse(self._op, other._base, out, alpha)

    # -- triangular solves ---------------------------------------------------------------

    def solve_triangular(self, b, alpha=1.0, overwrite_b=False):
        """Solve ``alpha * op(A) @ x = b`` for a triangular A.

        Parameters
        ----------
        b : array_like, shape (n,) or (n, nrhs)
            Right-hand side(s), any order and strides.
        alpha : scalar, optional
            Scale of the matrix; must not be zero.
        overwrite_b : bool, optional
            Solve in `b` itself when it is a numpy array of the matrix's dtype whose
            strides the interface takes.

        Returns
        -------
        x : numpy.ndarray
            The solution, `b` itself when it was overwritten.

        Raises
        ------
        ValueError
            If A is not square, was not created with ``triangle=``, has no entries,
            or (reported by the library) its compressed storage misses a diagonal entry.

        Notes
        -----
        The diagonal is taken from the matrix; a zero on it gives inf or NaN.
        Many right-hand sides are solved on several threads.
        """
        base = self._base
        n = base.shape[0]
        if base.shape[0] != base.shape[1]:
            raise ValueError(f"a triangular solve needs a square matrix, not {base.shape}")
        if base._triangle is None:
            raise ValueError("the matrix was not created with triangle='upper' or 'lower'")
        arr.check_scalar(alpha, self.dtype, "alpha")
        if alpha == 0:
            raise ValueError("alpha must not be zero")
        given = b
        b = arr.operand(b, self.dtype, "b")
        if b.ndim not in (1, 2) or b.shape[0] != n:
            raise ValueError(f"b of shape {b.shape} does not fit a {n} x {n} matrix")
        in_place = (overwrite_b and b is given and b.flags.writeable)
        x = b if in_place else b.copy(order="K")
        if x.size == 0:
            return x
        if base.nnz == 0:
            raise ValueError("a triangular solve needs a matrix with entries")
        conj = self._op in "HC"
        if conj:
            np.conjugate(x, out=x)
        try:
            base._solve("N" if self._op in "NC" else "T", x, np.conjugate(alpha) if conj else alpha)
        finally:
            if conj:
                np.conjugate(x, out=x)
        return x

    def __repr__(self):
        return f"<{type(self).__name__} {self.shape[0]}x{self.shape[1]} {self.dtype}, op {self._op}>"


class _TransposedView(_Operand):
    """op(A) of a Matrix A other than A itself; shares A's handle."""

    def __init__(self, matrix, op):
        self._matrix = matrix
        self._op = op

    @property
    def _base(self):
        return self._matrix


class Matrix(_Operand):
    """A sparse matrix owned by the Tessary Sparse library.

    Parameters
    ----------
    shape : tuple of int
        ``(rows, cols)``.
    dtype : dtype, optional
        float32, float64 (default), complex64 or complex128.
    triangle : {None, 'upper', 'lower'}, optional
        Marks the matrix triangular for `solve_triangular`. Entries on the other side of
        the diagonal are then refused at insertion.

    Notes
    -----
    Insertions are queued and assembled by the first operation that reads the matrix
    (or by `commit`). Any number of Python threads may insert at once (the GIL is
    released during every library call) and alongside reading operations. The library
    forbids reading a matrix while another thread commits, converts or permutes it, so
    operations that read or rewrite one matrix hold a per-matrix lock and run one at a
    time; operations on different matrices run concurrently, and large ones use the
    library's own threads.

    The handle is released by `close`, by leaving a ``with`` block, or when the object
    is garbage-collected. Views (`T`, `H`, `conj`) share the handle and keep it alive.

    Examples
    --------
    >>> import numpy as np, tessary_sparse as ts
    >>> A = ts.Matrix((2, 2))
    >>> A.insert_entries([0, 1, 1], [0, 0, 1], [2.0, 1.0, 3.0])
    >>> A @ np.ones(2)
    array([2., 4.])
    """

    def __init__(self, shape, dtype=np.float64, *, triangle=None):
        rows, cols = arr.shape2(shape)
        c = typed[arr.element_dtype(dtype)]
        handle = _null_check(c.matrix_create(rows, cols), c.name("matrix_create"))
        self._adopt(c, handle, rows, cols, None, None)
        if triangle is not None:
            self._set_triangle(triangle)

    def _adopt(self, c, handle, rows, cols, row_sizes, col_sizes):
        self._c = c
        self._h = handle
        self._shape = (rows, cols)
        self._triangle = None
        self._lock = threading.RLock()
        self._finalizer = weakref.finalize(self, lib.sparse_matrix_destroy, handle)
        if row_sizes is None:
            self._row_offsets = self._col_offsets = None
        else:
            self._row_offsets = np.concatenate(([0], np.cumsum(row_sizes, dtype=np.uint64)))
            self._col_offsets = np.concatenate(([0], np.cumsum(col_sizes, dtype=np.uint64)))

    @classmethod
    def _wrap(cls, c, handle, rows, cols):
        self = cls.__new__(cls)
        self._adopt(c, handle, rows, cols, None, None)
        return self

    def _set_triangle(self, triangle):
        if triangle not in ("upper", "lower"):
            raise ValueError(f"triangle must be 'upper' or 'lower', not {triangle!r}")
        status = lib.sparse_set_matrix_property(
            self.handle, PROP_UPPER if triangle == "upper" else PROP_LOWER)
        check(status, "sparse_set_matrix_property")
        self._triangle = triangle

    # -- block-structured creation -----------------------------------------------------

    @classmethod
    def blocks(cls, row_sizes, col_sizes, dtype=np.float64):
        """A block-structured matrix, filled block by block with `insert_block`.

        Parameters
        ----------
        row_sizes, col_sizes : int or sequence of int
            One height per block row and one width per block column (zeros allowed).
            A pair ``(count, size)`` given as ``row_sizes=size, ...`` is not accepted:
            use `uniform_blocks` for equal blocks.
        dtype : dtype, optional

        Returns
        -------
        Matrix
        """
        rows = arr.indices(row_sizes, 2**63, "row_sizes").astype(np.uint64)
        cols = arr.indices(col_sizes, 2**63, "col_sizes").astype(np.uint64)
        total_rows, total_cols = int(sum(int(s) for s in rows)), int(sum(int(s) for s in cols))
        if total_rows >= 2**63 or total_cols >= 2**63:
            raise ValueError("the block sizes add up to more than 2**63-1 rows or columns")
        c = typed[arr.element_dtype(dtype)]
        handle = _null_check(
            c.matrix_variable_block_create(len(rows), len(cols), arr.address(rows),
                                           arr.address(cols)),
            c.name("matrix_variable_block_create"))
        self = cls.__new__(cls)
        self._adopt(c, handle, total_rows, total_cols, rows, cols)
        return self

    @classmethod
    def uniform_blocks(cls, grid, block_shape, dtype=np.float64):
        """A block-structured matrix of ``grid[0] x grid[1]`` blocks of `block_shape`."""
        block_rows, block_cols = arr.shape2(grid)
        height, width = arr.shape2(block_shape)
        if block_rows * height >= 2**63 or block_cols * width >= 2**63:
            raise ValueError("the matrix would have more than 2**63-1 rows or columns")
        c = typed[arr.element_dtype(dtype)]
        handle = _null_check(c.matrix_block_create(block_rows, block_cols, height, width),
                             c.name("matrix_block_create"))
        self = cls.__new__(cls)
        self._adopt(c, handle, block_rows * height, block_cols * width,
                    np.full(block_rows, height, np.uint64), np.full(block_cols, width, np.uint64))
        return self

    # -- lifetime ------------------------------------------------------------------------

    @property
    def handle(self):
        """The C handle (an int), for calling the library directly."""
        if self._h is None:
            raise ValueError("the matrix is closed")
        return self._h

    @_serialised
    def close(self):
        """Release the handle now. Further use raises ValueError."""
        if self._h is not None:
            self._h = None
            self._finalizer()

    @property
    def closed(self):
        return self._h is None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def _base(self):
        return self

    # -- properties ----------------------------------------------------------------------

    @property
    def shape(self):
        return self._shape

    @property
    def dtype(self):
        return self._c.dtype

    @property
    def is_block_structured(self):
        return self._row_offsets is not None

    @property
    def triangle(self):
        """'upper', 'lower' or None."""
        return self._triangle

    @property
    def block_row_offsets(self):
        """First row of every block row, and the row count at the end (block matrices)."""
        return None if self._row_offsets is None else self._row_offsets.copy()

    @property
    def block_col_offsets(self):
        return None if self._col_offsets is None else self._col_offsets.copy()

    @_serialised
    def commit(self):
        """Assemble the queued insertions now (every reading operation does it first)."""
        check(lib.sparse_commit(self.handle), "sparse_commit")

    def _count(self, value, call):
        if value < 0:
            check(int(value), call)
        return int(value)

    @property
    @_serialised
    def nnz(self):
        """Stored entries (compressed storage) or non-zero elements (dense storage)."""
        return self._count(lib.sparse_get_matrix_nonzero_count(self.handle),
                           "sparse_get_matrix_nonzero_count")

    @_serialised
    def row_nnz(self, row):
        """Stored entries of one row."""
        row = arr.index(row, self._shape[0], "row")
        return self._count(lib.sparse_get_matrix_nonzero_count_for_row(self.handle, row),
                           "sparse_get_matrix_nonzero_count_for_row")

    @_serialised
    def col_nnz(self, col):
        """Stored entries of one column."""
        col = arr.index(col, self._shape[1], "column")
        return self._count(lib.sparse_get_matrix_nonzero_count_for_column(self.handle, col),
                           "sparse_get_matrix_nonzero_count_for_column")

    @_serialised
    def _orient(self, rows):
        """Bring compressed storage into row (or column) orientation, so that a sweep over
        rows (columns) costs O(nnz). The library's operator infinity norm leaves compressed
        storage in compressed rows, its operator one-norm in compressed columns; dense
        storage is left as it is."""
        self.commit()
        if self.is_block_structured or self.nnz == 0:
            return
        self._c.operator_norm(self.handle, NORM_INF if rows else NORM_ONE)

    @_serialised
    def _counts(self, rows):
        self._orient(rows)
        family = "row" if rows else "column"
        count = getattr(lib, f"sparse_get_matrix_nonzero_count_for_{family}")
        h, n = self.handle, self._shape[0 if rows else 1]
        out = np.fromiter((count(h, i) for i in range(n)), np.int64, n)
        if out.size and out.min() < 0:
            check(int(out.min()), f"sparse_get_matrix_nonzero_count_for_{family}")
        return out

    def row_counts(self):
        """Stored entries per row, as an int64 array (one library call per row)."""
        return self._counts(True)

    def col_counts(self):
        """Stored entries per column, as an int64 array (one library call per column)."""
        return self._counts(False)

    def block_row_size(self, row):
        """Height of the block row holding `row` (0 for a plain matrix)."""
        row = arr.index(row, self._shape[0], "row")
        return int(lib.sparse_get_block_dimension_for_row(self.handle, row))

    def block_col_size(self, col):
        """Width of the block column holding `col` (0 for a plain matrix)."""
        col = arr.index(col, self._shape[1], "column")
        return int(lib.sparse_get_block_dimension_for_col(self.handle, col))

    # -- insertion -----------------------------------------------------------------------

    def _plain(self, what):
        if self.is_block_structured:
            raise ValueError(f"{what} is not available for a block-structured matrix; "
                             "use insert_block")

    def _triangle_check(self, rows, cols):
        if self._triangle is None or np.size(rows) == 0:
            return
        bad = (np.asarray(cols) > np.asarray(rows)) if self._triangle == "lower" else (
            np.asarray(cols) < np.asarray(rows))
        if np.any(bad):
            raise ValueError(f"entries outside the {self._triangle} triangle of a matrix "
                             f"marked {self._triangle} triangular")

    def insert(self, row, col, value):
        """Queue one element at (`row`, `col`).

        Where several insertions name one position, the newest insertion call wins,
        whatever storage the matrix is committed into; within one entry list the
        earlier element wins.
        """
        self._plain("insert")
        row = arr.index(row, self._shape[0], "row")
        col = arr.index(col, self._shape[1], "column")
        self._triangle_check(row, col)
        arr.check_cast(np.asarray(value).dtype, self.dtype, "value")
        c = self._c
        check(c.insert_entry(self.handle, c.scalar(value), row, col), c.name("insert_entry"))

    def insert_entries(self, rows, cols, values):
        """Queue a list of elements (coordinate form), any order.

        Parameters
        ----------
        rows, cols : array_like of int
            Positions; any integer dtype and strides; checked against the shape.
        values : array_like or scalar
            One value per position (a scalar is repeated).
        """
        self._plain("insert_entries")
        rows = arr.indices(rows, self._shape[0], "rows")
        cols = arr.indices(cols, self._shape[1], "cols")
        if rows.shape != cols.shape:
            raise ValueError(f"rows ({rows.size}) and cols ({cols.size}) differ in length")
        self._triangle_check(rows, cols)
        vals = arr.values(values, self.dtype, rows.size, "values")
        c = self._c
        check(c.insert_entries(self.handle, rows.size, arr.address(vals), arr.address(rows),
                               arr.address(cols)), c.name("insert_entries"))

    def _insert_line(self, family, index, bound_index, positions, bound, values, what):
        self._plain(f"insert_{family}")
        index = arr.index(index, bound_index, what)
        positions = arr.indices(positions, bound, "indices")
        vals = arr.values(values, self.dtype, positions.size, "values")
        if positions.size > 1:
            steps = np.diff(positions)
            if np.any(steps <= 0):
                order = np.argsort(positions, kind="stable")
                positions, vals = positions[order], vals[order]
                if np.any(np.diff(positions) == 0):
                    raise ValueError(f"indices name one position twice in one {family}")
        return index, positions, vals

    def insert_row(self, row, cols, values):
        """Queue part of one row: `values` at columns `cols` (sorted here if needed;
        repeated columns are refused)."""
        row, cols, vals = self._insert_line("row", row, self._shape[0], cols, self._shape[1],
                                            values, "row")
        self._triangle_check(np.full(cols.size, row), cols)
        c = self._c
        check(c.insert_row(self.handle, row, cols.size, arr.address(vals), arr.address(cols)),
              c.name("insert_row"))

    def insert_col(self, col, rows, values):
        """Queue part of one column: `values` at rows `rows` (sorted here if needed)."""
        col, rows, vals = self._insert_line("col", col, self._shape[1], rows, self._shape[0],
                                            values, "column")
        self._triangle_check(rows, np.full(rows.size, col))
        c = self._c
        check(c.insert_col(self.handle, col, rows.size, arr.address(vals), arr.address(rows)),
              c.name("insert_col"))

    def _block_range(self, bi, bj):
        if not self.is_block_structured:
            raise ValueError("the matrix is not block-structured")
        bi = arr.index(bi, len(self._row_offsets) - 1, "block row")
        bj = arr.index(bj, len(self._col_offsets) - 1, "block column")
        r0, r1 = int(self._row_offsets[bi]), int(self._row_offsets[bi + 1])
        c0, c1 = int(self._col_offsets[bj]), int(self._col_offsets[bj + 1])
        return bi, bj, r0, r1, c0, c1

    def insert_block(self, bi, bj, block):
        """Queue the non-zeros of the dense block (`bi`, `bj`) of a block-structured matrix.

        Parameters
        ----------
        bi, bj : int
            Block row and block column.
        block : array_like, 2-D
            The block, of the block's shape, any order and strides (positive strides
            are passed as they are). Exact zeros are left out.
        """
        bi, bj, r0, r1, c0, c1 = self._block_range(bi, bj)
        block = arr.operand(block, self.dtype, "block")
        if block.shape != (r1 - r0, c1 - c0):
            raise ValueError(f"block ({bi}, {bj}) is {(r1 - r0, c1 - c0)}, not {block.shape}")
        if block.size == 0:
            return
        strides = self._block_strides(block)
        if strides is None:
            block = np.ascontiguousarray(block)
            strides = self._block_strides(block)
        c = self._c
        check(c.insert_block(self.handle, arr.address(block), strides[0], strides[1], bi, bj),
              c.name("insert_block"))

    @staticmethod
    def _block_strides(block, writing=False):
        """Element strides (row, column) under which the library can read (or write) the
        block in place, or None."""
        size = block.itemsize
        if not block.flags.aligned:
            return None
        out = []
        for extent, step in zip(block.shape, block.strides):
            if extent == 1:
                step = 0
            elif step < 0 or step % size or (writing and step == 0):
                return None
            out.append(step // size)
        return out

    @_serialised
    def extract_block(self, bi, bj, out=None):
        """The dense block (`bi`, `bj`), zeros included.

        Parameters
        ----------
        out : numpy.ndarray, optional
            Written in place when given (the block's shape and the matrix's dtype; any
            positive strides).
        """
        bi, bj, r0, r1, c0, c1 = self._block_range(bi, bj)
        shape = (r1 - r0, c1 - c0)
        if out is None:
            out = np.zeros(shape, self.dtype)
        elif not isinstance(out, np.ndarray) or out.dtype != self.dtype or out.shape != shape:
            raise ValueError(f"out must be a {shape} array of dtype {self.dtype}")
        elif not out.flags.writeable:
            raise ValueError("out is read-only")
        if out.size == 0:
            return out
        strides = self._block_strides(out, writing=True)
        target = out if strides is not None else np.zeros(shape, self.dtype)
        if strides is None:
            strides = self._block_strides(target, writing=True)
        c = self._c
        check(c.extract_block(self.handle, bi, bj, strides[0], strides[1], arr.address(target)),
              c.name("extract_block"))
        if target is not out:
            out[...] = target
        return out

    # -- conversions ---------------------------------------------------------------------

    @classmethod
    def from_dense(cls, a, dtype=None, *, triangle=None):
        """A matrix holding the non-zeros of a 2-D array.

        The library stores it dense when the non-zeros fill more than a quarter of it.
        """
        a = np.asarray(a)
        if a.ndim != 2:
            raise ValueError(f"from_dense needs a 2-D array, not shape {a.shape}")
        dtype = arr.value_dtype(a.dtype) if dtype is None else arr.element_dtype(dtype)
        matrix = cls(a.shape, dtype, triangle=triangle)
        rows, cols = np.nonzero(a)
        matrix.insert_entries(rows, cols, a[rows, cols])
        return matrix

    @classmethod
    def from_scipy(cls, s, dtype=None, *, triangle=None):
        """A matrix from any scipy.sparse matrix or array.

        Duplicate entries are summed first (scipy's rule); explicitly stored zeros stay
        stored.
        """
        import scipy.sparse as sp
        if not sp.issparse(s):
            raise TypeError(f"from_scipy needs a scipy.sparse matrix, not {type(s).__name__}")
        dtype = arr.value_dtype(s.dtype) if dtype is None else arr.element_dtype(dtype)
        matrix = cls(s.shape, dtype, triangle=triangle)
        csr = s.tocsr()
        if not csr.has_canonical_format:
            csr = csr.copy()
            csr.sum_duplicates()
        rows = np.repeat(np.arange(s.shape[0], dtype=np.int64), np.diff(csr.indptr))
        matrix.insert_entries(rows, csr.indices, csr.data)
        return matrix

    @_serialised
    def to_scipy(self, format="csr"):
        """The matrix as a scipy.sparse ``csr_matrix`` or ``csc_matrix``.

        Row by row (or column by column) extraction: one call per row (column), after
        bringing compressed storage into that orientation, so the cost is O(nnz) plus one
        library call per row. Block-structured matrices are read block by block.

        Notes
        -----
        The orientation step converts compressed columns into compressed rows (or the
        reverse) in place, as the library's norms do; later products then use the other
        kernels and may differ in the last bit. `row_counts` and `col_counts` do the same.
        """
        import scipy.sparse as sp
        if format not in ("csr", "csc"):
            raise ValueError(f"format must be 'csr' or 'csc', not {format!r}")
        rows = format == "csr"
        if self.is_block_structured:
            return self._blocks_to_scipy().asformat(format)
        self._orient(rows)
        nnz = self.nnz
        m, n = self._shape if rows else self._shape[::-1]
        values = np.empty(nnz, self.dtype)
        indices = np.empty(nnz, np.int64)
        indptr = np.zeros(m + 1, np.int64)
        if nnz and n:
            c = self._c
            extract = c.extract_sparse_row if rows else c.extract_sparse_column
            call = c.name("extract_sparse_row" if rows else "extract_sparse_column")
            h = self.handle
            end = ctypes.c_uint64()
            end_ref = ctypes.byref(end)
            vbase, ibase = arr.address(values), arr.address(indices)
            vsize = values.itemsize
            offset = 0
            ends = []
            if nnz <= INT32_MAX:
                # The room left always holds the rest of the row: one call per row.
                for i in range(m):
                    got = extract(h, i, 0, end_ref, nnz - offset, vbase + offset * vsize,
                                  ibase + offset * 8)
                    if got < 0:
                        check(got, call)
                    offset += got
                    ends.append(offset)
            else:
                for i in range(m):
                    start = 0
                    while True:
                        room = min(nnz - offset, INT32_MAX)
                        got = extract(h, i, start, end_ref, room, vbase + offset * vsize,
                                      ibase + offset * 8)
                        if got < 0:
                            check(got, call)
                        offset += got
                        if got < room or end.value >= n:
                            break
                        start = end.value
                    ends.append(offset)
            indptr[1:] = ends
        kind = sp.csr_matrix if rows else sp.csc_matrix
        return kind((values, indices, indptr), shape=self._shape)

    def _blocks_to_scipy(self):
        import scipy.sparse as sp
        parts_r, parts_c, parts_v = [], [], []
        for bi in range(len(self._row_offsets) - 1):
            for bj in range(len(self._col_offsets) - 1):
                block = self.extract_block(bi, bj)
                r, cc = np.nonzero(block)
                parts_r.append(r + int(self._row_offsets[bi]))
                parts_c.append(cc + int(self._col_offsets[bj]))
                parts_v.append(block[r, cc])
        cat = (lambda parts, dt: np.concatenate(parts) if parts else np.zeros(0, dt))
        return sp.coo_matrix((cat(parts_v, self.dtype), (cat(parts_r, np.int64),
                              cat(parts_c, np.int64))), shape=self._shape)

    def to_dense(self, order="C"):
        """The matrix as a dense numpy array."""
        if self.is_block_structured:
            out = np.zeros(self._shape, self.dtype, order=order)
            for bi in range(len(self._row_offsets) - 1):
                for bj in range(len(self._col_offsets) - 1):
                    r0, r1 = int(self._row_offsets[bi]), int(self._row_offsets[bi + 1])
                    c0, c1 = int(self._col_offsets[bj]), int(self._col_offsets[bj + 1])
                    self.extract_block(bi, bj, out[r0:r1, c0:c1])
            return out
        return self.to_scipy().toarray(order=order)

    toarray = to_dense

    # -- extraction ----------------------------------------------------------------------

    @_serialised
    def _line(self, rows, index):
        self._plain("row and column extraction")
        m, n = self._shape if rows else self._shape[::-1]
        index = arr.index(index, m, "row" if rows else "column")
        c = self._c
        extract = c.extract_sparse_row if rows else c.extract_sparse_column
        call = c.name("extract_sparse_row" if rows else "extract_sparse_column")
        count = self.row_nnz(index) if rows else self.col_nnz(index)
        values = np.empty(count, self.dtype)
        indices = np.empty(count, np.int64)
        end = ctypes.c_uint64()
        offset, start = 0, 0
        while offset < count and start < n:
            room = min(count - offset, INT32_MAX)
            got = extract(self.handle, index, start, ctypes.byref(end), room,
                          arr.address(values) + offset * values.itemsize,
                          arr.address(indices) + offset * 8)
            if got < 0:
                check(got, call)
            offset += got
            start = end.value
            if got == 0:
                break
        return indices[:offset], values[:offset]

    def row(self, i):
        """The stored entries of row `i`: ``(column indices, values)``, increasing."""
        return self._line(True, i)

    def col(self, j):
        """The stored entries of column `j`: ``(row indices, values)``, increasing."""
        return self._line(False, j)

    # -- products (internal; see _Operand) -----------------------------------------------

    @_serialised
    def _product(self, op, x, out, alpha):
        c = self._c
        code = {"N": NO_TRANS, "T": TRANS, "H": CONJ_TRANS}[op]
        a = c.scalar(alpha)
        if x.ndim == 1:
            ix = arr.stride(x)
            if ix is None:
                x = np.ascontiguousarray(x)
                ix = 1
            target = out
            iy = arr.stride(out)
            if iy is None:
                target, iy = out.copy(), 1
            check(c.matrix_vector_product_dense(code, a, self.handle, arr.address(x), ix,
                                                arr.address(target), iy),
                  c.name("matrix_vector_product_dense"))
            if target is not out:
                out[...] = target
            return
        targets = arr.layouts(out)
        target = out
        if not targets:
            target, ldc = arr.in_layout(out, ROW_MAJOR)
            targets = [(ROW_MAJOR, ldc)]
        sources = dict(arr.layouts(x))
        for layout, ldc in targets:
            if layout in sources:
                ldb = sources[layout]
                break
        else:
            layout, ldc = targets[0]
            x, ldb = arr.in_layout(x, layout)
        check(c.matrix_product_dense(layout, code, x.shape[1], a, self.handle, arr.address(x),
                                     ldb, arr.address(target), ldc),
              c.name("matrix_product_dense"))
        if target is not out:
            out[...] = target

    def _product_sparse(self, op, other, out, alpha):
        if not isinstance(other, Matrix) or other.closed:
            raise TypeError("the right operand must be an open Matrix")
        if other.dtype != self.dtype:
            raise TypeError(f"sparse product of {self.dtype} and {other.dtype} matrices; "
                            "both must have one dtype")
        m, k = self._shape if op == "N" else self._shape[::-1]
        if other.shape[0] != k:
            raise ValueError(f"shapes {(m, k)} and {other.shape} do not fit a product")
        n = other.shape[1]
        if out is None:
            out = np.zeros((m, n), self.dtype)
        elif out.shape != (m, n):
            raise ValueError(f"out of shape {out.shape} does not fit the {(m, n)} product")
        if out.size == 0 or alpha == 0:
            return out
        found = arr.layouts(out)
        target = out
        if found:
            layout, ldc = found[0]
        else:
            layout = ROW_MAJOR
            target, ldc = arr.in_layout(out, layout)
        c = self._c
        first, second = sorted((self, other), key=id)
        with first._lock, second._lock:
            check(c.matrix_product_sparse(layout, NO_TRANS if op == "N" else TRANS,
                                          c.scalar(alpha), self.handle, other.handle,
                                          arr.address(target), ldc),
                  c.name("matrix_product_sparse"))
        if target is not out:
            out[...] = target
        return out

    @_serialised
    def _solve(self, op, x, alpha):
        c = self._c
        code = NO_TRANS if op == "N" else TRANS
        a = c.scalar(alpha)
        if x.ndim == 1:
            inc = arr.stride(x)
            target = x if inc is not None else np.ascontiguousarray(x)
            check(c.vector_triangular_solve_dense(code, a, self.handle, arr.address(target),
                                                  inc or 1),
                  c.name("vector_triangular_solve_dense"))
        else:
            found = arr.layouts(x)
            target = x
            if found:
                layout, ld = found[0]
            else:
                target, ld = arr.in_layout(x, ROW_MAJOR)
                layout = ROW_MAJOR
            check(c.matrix_triangular_solve_dense(layout, code, x.shape[1], a, self.handle,
                                                  arr.address(target), ld),
                  c.name("matrix_triangular_solve_dense"))
        if target is not x:
            x[...] = target

    # -- outer products ------------------------------------------------------------------

    @classmethod
    def outer(cls, x, y, alpha=1.0, dtype=None):
        """The matrix ``alpha * x y^T`` from a dense `x` and a `SparseVector` `y`.

        Parameters
        ----------
        x : array_like, shape (m,)
        y : SparseVector of length n
        alpha : scalar, optional
        dtype : dtype, optional
            Defaults to `y`'s dtype.

        Returns
        -------
        Matrix
            m x n, built directly in compressed columns.
        """
        from ._vector import SparseVector
        if not isinstance(y, SparseVector):
            raise TypeError("y must be a SparseVector")
        dtype = y.dtype if dtype is None else arr.element_dtype(dtype)
        x = arr.operand(x, dtype, "x")
        if x.ndim != 1:
            raise ValueError("x must be one-dimensional")
        values = arr.values(y.values, dtype, y.nnz, "y values")
        inc = arr.stride(x)
        if inc is None:
            x, inc = np.ascontiguousarray(x), 1
        c = typed[dtype]
        handle = ctypes.c_void_p()
        status = c.outer_product_dense(x.shape[0], y.size, y.nnz, c.scalar(alpha),
                                       arr.address(x), inc, arr.address(values),
                                       arr.address(y.indices), ctypes.byref(handle))
        matrix = cls._wrap(c, handle.value, x.shape[0], y.size) if handle.value else None
        if status != 0 and matrix is not None:
            matrix.close()
        check(status, c.name("outer_product_dense"))
        return _null_check(matrix, c.name("outer_product_dense"))

    # -- permutations --------------------------------------------------------------------

    @_serialised
    def _permute(self, rows, perm, interchanges):
        n = self._shape[0] if rows else self._shape[1]
        if interchanges:
            swaps = arr.indices(perm, n, "interchanges")
            if swaps.size != n:
                raise ValueError(f"interchanges must hold {n} entries, not {swaps.size}")
        else:
            swaps = permutation_to_interchanges(perm, n)
        c = self._c
        family = "permute_rows" if rows else "permute_cols"
        check(getattr(c, family)(self.handle, arr.address(swaps)), c.name(family))

    def permute_rows(self, perm, *, interchanges=False):
        """Reorder the rows in place so that new row i is old row ``perm[i]``.

        Parameters
        ----------
        perm : array_like of int
            A permutation vector in numpy's and scipy's sense: afterwards the matrix
            equals ``old[perm, :]``. With ``interchanges=True`` it is instead the library's
            sequence of interchanges: row i is exchanged with row ``perm[i]`` for
            i = 0, 1, ... in order (see `permutation_to_interchanges`).
        """
        self._permute(True, perm, interchanges)

    def permute_cols(self, perm, *, interchanges=False):
        """Reorder the columns in place so that new column j is old column ``perm[j]``
        (afterwards the matrix equals ``old[:, perm]``); see `permute_rows`."""
        self._permute(False, perm, interchanges)

    # -- norms and trace -----------------------------------------------------------------

    _ELEMENTWISE = {"fro": NORM_TWO, "sum": NORM_ONE, "max": NORM_INF, "l21": NORM_L21}
    _OPERATOR = {1: NORM_ONE, 2: NORM_TWO}

    @_serialised
    def norm(self, ord="fro"):
        """A matrix norm.

        Parameters
        ----------
        ord : {'fro', 'sum', 'max', 'l21', 1, 2, inf}, optional
            Element-wise: 'fro' the Frobenius norm, 'sum' the sum of magnitudes, 'max' the
            largest magnitude, 'l21' the sum of the columns' Euclidean norms. Operator: 1
            the largest column sum, inf the largest row sum, 2 an estimate of the largest
            singular value (power iteration from a random start).

        Returns
        -------
        float

        Notes
        -----
        For complex matrices the magnitudes of 'sum', 1 and inf are ``|re| + |im|``, and
        'max' is the modulus of the element largest in ``|re| + |im|``. The norms of kind
        1, inf and 'l21' may convert the storage between compressed rows and columns.
        """
        if isinstance(ord, str) and ord in self._ELEMENTWISE:
            family, kind = "elementwise_norm", self._ELEMENTWISE[ord]
        elif ord in self._OPERATOR or ord == np.inf:
            family, kind = "operator_norm", self._OPERATOR.get(ord, NORM_INF)
        else:
            raise ValueError(f"unknown norm {ord!r}")
        self.commit()
        return float(getattr(self._c, family)(self.handle, kind))

    @_serialised
    def trace(self, offset=0):
        """The sum of the diagonal `offset` (0 main, > 0 above, < 0 below)."""
        offset = int(offset)
        if not -2**63 <= offset < 2**63:
            raise ValueError("offset does not fit 64 bits")
        self.commit()
        return self._c.unscalar(self._c.matrix_trace(self.handle, offset))

    def __repr__(self):
        state = "closed" if self.closed else f"{self._shape[0]}x{self._shape[1]}"
        kind = " block-structured" if self.is_block_structured else ""
        return f"<tessary_sparse.Matrix {state} {self.dtype}{kind}>"


def permutation_to_interchanges(perm, n=None):
    """Convert a permutation vector into the library's sequence of interchanges.

    Parameters
    ----------
    perm : array_like of int, shape (n,)
        A permutation of 0 .. n-1 in numpy's sense: the reordered rows are
        ``old[perm]``.
    n : int, optional
        The expected length.

    Returns
    -------
    numpy.ndarray of int64, shape (n,)
        ``swaps`` such that exchanging row i with row ``swaps[i]`` for i = 0, 1, ... n-1,
        in that order, turns row i into old row ``perm[i]`` (the pivot-vector convention
        of LU factorisations). ``swaps[i] >= i`` for every i.

    Examples
    --------
    >>> permutation_to_interchanges([2, 0, 1])
    array([2, 2, 2])
    """
    p = np.asarray(perm)
    n = p.size if n is None else n
    p = arr.indices(p, max(n, 1), "perm") if p.size else np.zeros(0, np.int64)
    if p.size != n or np.bincount(p, minlength=n).max(initial=1) != 1:
        raise ValueError(f"perm must be a permutation of 0 .. {n - 1}")
    source = list(range(n))       # source[i]: the old row now at position i
    where = list(range(n))        # where[r]: the position of old row r
    swaps = [0] * n
    for i, wanted in enumerate(p.tolist()):
        j = where[wanted]
        swaps[i] = j
        moved = source[i]
        source[i], source[j] = wanted, moved
        where[wanted], where[moved] = i, j
    return np.array(swaps, dtype=np.int64)


def interchanges_to_permutation(swaps):
    """The permutation vector that a sequence of interchanges applies (the inverse of
    `permutation_to_interchanges`)."""
    s = np.asarray(swaps)
    n = s.size
    s = arr.indices(s, max(n, 1), "swaps")
    source = list(range(n))
    for i, j in enumerate(s.tolist()):
        source[i], source[j] = source[j], source[i]
    return np.array(source, dtype=np.int64)
