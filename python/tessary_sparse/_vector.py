"""Packed sparse vectors: values with their increasing positions in a dense vector."""
import numpy as np

from . import _arrays as arr
from ._capi import NORM_INF, NORM_ONE, NORM_TWO, typed

__all__ = ["SparseVector", "nonzero_count"]


def _dense(x, dtype, what):
    """A 1-D array of dtype and its element stride (copied when the strides do not fit)."""
    x = arr.operand(x, dtype, what)
    if x.ndim != 1:
        raise ValueError(f"{what} must be one-dimensional, not shape {x.shape}")
    inc = arr.stride(x)
    if inc is None:
        x, inc = np.ascontiguousarray(x), 1
    return x, inc


def nonzero_count(x):
    """The number of non-zero elements of a 1-D array (-0 is zero, NaN is not)."""
    x = np.asarray(x)
    x, inc = _dense(x, arr.value_dtype(x.dtype), "x")
    c = typed[x.dtype]
    return int(c.get_vector_nonzero_count(x.shape[0], arr.address(x), inc))


class SparseVector:
    """A sparse vector of length `size`: `values` at strictly increasing `indices`.

    Parameters
    ----------
    values : array_like
    indices : array_like of int
        Positions in 0 .. size-1; sorted here when they are not, repeats refused.
    size : int
        Length of the dense vector.
    dtype : dtype, optional
        Defaults to the values' dtype (integers become float64).
    """

    def __init__(self, values, indices, size, dtype=None):
        size = int(size)
        if size < 0:
            raise ValueError("size must not be negative")
        values = np.asarray(values)
        dtype = arr.value_dtype(values.dtype) if dtype is None else arr.element_dtype(dtype)
        indices = arr.indices(indices, size, "indices")
        values = arr.values(values, dtype, indices.size, "values")
        if indices.size > 1 and np.any(np.diff(indices) <= 0):
            order = np.argsort(indices, kind="stable")
            indices, values = indices[order], values[order]
            if np.any(np.diff(indices) == 0):
                raise ValueError("indices name one position twice")
        self.values = values
        self.indices = indices
        self.size = size
        self._c = typed[dtype]

    @property
    def dtype(self):
        return self._c.dtype

    @property
    def nnz(self):
        return int(self.indices.size)

    @classmethod
    def from_dense(cls, x, dtype=None):
        """Pack the non-zeros of a 1-D array (any strides)."""
        x = np.asarray(x)
        dtype = arr.value_dtype(x.dtype) if dtype is None else arr.element_dtype(dtype)
        x, inc = _dense(x, dtype, "x")
        c = typed[dtype]
        n = x.shape[0]
        count = int(c.get_vector_nonzero_count(n, arr.address(x), inc))
        values = np.empty(count, dtype)
        indices = np.empty(count, np.int64)
        got = c.pack_vector(n, count, arr.address(x), inc, arr.address(values),
                            arr.address(indices))
        self = cls.__new__(cls)
        self.values, self.indices, self.size, self._c = values[:got], indices[:got], n, c
        return self

    def to_dense(self, out=None):
        """The dense vector; with `out`, the entries are scattered into it and the other
        elements are left as they are."""
        c = self._c
        zero = out is None
        if out is None:
            out = np.empty(self.size, self.dtype)
        if not isinstance(out, np.ndarray) or out.dtype != self.dtype or out.shape != (self.size,):
            raise ValueError(f"out must be a ({self.size},) array of dtype {self.dtype}")
        target, inc = out, arr.stride(out)
        if inc is None:
            target, inc = out.copy(), 1
        c.unpack_vector(self.size, self.nnz, 1 if zero else 0, arr.address(self.values),
                        arr.address(self.indices), arr.address(target), inc)
        if target is not out:
            out[...] = target
        return out

    def dot(self, y):
        """The unconjugated inner product with a dense array or another SparseVector."""
        c = self._c
        if isinstance(y, SparseVector):
            if y.dtype != self.dtype or y.size != self.size:
                raise ValueError("sparse vectors of different dtype or length")
            return c.unscalar(c.inner_product_sparse(
                self.nnz, y.nnz, arr.address(self.values), arr.address(self.indices),
                arr.address(y.values), arr.address(y.indices)))
        y, inc = _dense(y, self.dtype, "y")
        if y.shape[0] != self.size:
            raise ValueError(f"y has {y.shape[0]} elements, the sparse vector {self.size}")
        return c.unscalar(c.inner_product_dense(self.nnz, arr.address(self.values),
                                                arr.address(self.indices), arr.address(y), inc))

    def add_to(self, y, alpha=1.0):
        """``y += alpha * self`` in place for a dense numpy array `y`; returns `y`."""
        if not isinstance(y, np.ndarray) or y.dtype != self.dtype or y.shape != (self.size,):
            raise ValueError(f"y must be a ({self.size},) array of dtype {self.dtype}")
        if not y.flags.writeable:
            raise ValueError("y is read-only")
        arr.check_cast(np.asarray(alpha).dtype, self.dtype, "alpha")
        target, inc = y, arr.stride(y)
        if inc is None:
            target, inc = y.copy(), 1
        c = self._c
        c.vector_add_with_scale_dense(self.nnz, c.scalar(alpha), arr.address(self.values),
                                      arr.address(self.indices), arr.address(target), inc)
        if target is not y:
            y[...] = target
        return y

    def norm(self, ord=2):
        """The 1-norm (sum of ``|re| + |im|``), 2-norm or inf-norm (largest modulus)."""
        kinds = {1: NORM_ONE, 2: NORM_TWO}
        if ord in kinds:
            kind = kinds[ord]
        elif ord == np.inf:
            kind = NORM_INF
        else:
            raise ValueError(f"unknown norm {ord!r}")
        return float(self._c.vector_norm(self.nnz, arr.address(self.values),
                                         arr.address(self.indices), kind))

    def __repr__(self):
        return f"<tessary_sparse.SparseVector {self.nnz} of {self.size} {self.dtype}>"
