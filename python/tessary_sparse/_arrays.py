"""Checking and converting numpy arguments before they reach the C interface.

Dense vectors are passed as a base address and a positive element stride, dense matrices
as a base address, a layout code and a leading dimension. Arrays whose strides fit are
passed as they are; others (negative or zero strides, strides that are not a multiple of
the element size, misaligned data, strides beyond CBLAS's int range) are copied.
"""
import operator

import numpy as np

from ._capi import COL_MAJOR, DTYPES, INT32_MAX, ROW_MAJOR

INT64_MAX = 2**63 - 1


def element_dtype(dtype):
    """The supported numpy dtype for `dtype`, or TypeError."""
    dtype = np.dtype(dtype)
    if dtype not in DTYPES:
        raise TypeError(f"unsupported dtype {dtype}: use float32, float64, complex64 or complex128")
    return dtype


def value_dtype(dtype):
    """The element dtype a matrix built from values of `dtype` gets by default."""
    dtype = np.dtype(dtype)
    if dtype in DTYPES:
        return dtype
    if dtype.kind in "biu":
        return np.dtype(np.float64)
    if dtype.kind == "f" and dtype.itemsize < 4:
        return np.dtype(np.float32)
    if dtype.kind == "c" and dtype.itemsize < 8:
        return np.dtype(np.complex64)
    raise TypeError(f"no supported element type holds values of dtype {dtype}")


def shape2(shape):
    """A (rows, cols) pair of non-negative Python ints."""
    try:
        rows, cols = shape
    except (TypeError, ValueError):
        raise ValueError(f"shape must be a pair (rows, cols), not {shape!r}") from None
    rows, cols = operator.index(rows), operator.index(cols)
    if rows < 0 or cols < 0 or rows > INT64_MAX or cols > INT64_MAX:
        raise ValueError(f"shape {shape!r} has a dimension outside 0 .. 2**63-1")
    return rows, cols


def index(value, bound, what):
    """A Python int in 0 .. bound-1 (no wrap-around of negative values)."""
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError(f"{what} must be an integer, not {type(value).__name__}") from None
    if not 0 <= value < bound:
        raise IndexError(f"{what} {value} is outside 0 .. {bound - 1}")
    return value


def indices(values, bound, what):
    """A contiguous int64 copy (or the array itself) of integer indices in 0 .. bound-1."""
    array = np.asarray(values)
    if array.ndim != 1:
        array = array.reshape(-1) if array.ndim == 0 else array
        if array.ndim != 1:
            raise ValueError(f"{what} must be one-dimensional, not of shape {array.shape}")
    if array.size == 0:
        return np.zeros(0, np.int64)
    if array.dtype.kind not in "iu":
        raise TypeError(f"{what} must have an integer dtype, not {array.dtype}")
    low, high = array.min(), array.max()
    if low < 0 or high >= bound:
        bad = low if low < 0 else high
        raise IndexError(f"{what} holds {int(bad)}, outside 0 .. {bound - 1}")
    return np.ascontiguousarray(array, dtype=np.int64)


def check_cast(source, target, what):
    """Refuse a conversion numpy's ufuncs would refuse (their default 'same_kind' rule):
    complex to real, and anything non-numeric. Lowering the precision is allowed."""
    source, target = np.dtype(source), np.dtype(target)
    if source.kind not in "biufc":
        raise TypeError(f"{what} has non-numeric dtype {source}")
    if source.kind == "c" and target.kind != "c":
        raise TypeError(f"{what} is complex ({source}) but the matrix is real ({target})")


def values(data, dtype, count, what):
    """A contiguous array of `count` elements of `dtype` (a scalar is repeated)."""
    array = np.asarray(data)
    check_cast(array.dtype, dtype, what)
    if array.ndim == 0:
        array = np.broadcast_to(array, (count,))
    if array.ndim != 1 or array.shape[0] != count:
        raise ValueError(f"{what} must hold {count} values, not shape {array.shape}")
    return np.ascontiguousarray(array, dtype=dtype)


def operand(data, dtype, what):
    """An input array converted to `dtype` if its dtype allows (no copy when it is)."""
    array = np.asarray(data)
    if array.dtype != dtype:
        check_cast(array.dtype, dtype, what)
        array = array.astype(dtype)
    return array


def check_scalar(value, dtype, what):
    """Refuse a complex scale for a real matrix (and non-numbers)."""
    if type(value) not in (float, int) or isinstance(value, bool):
        check_cast(np.asarray(value).dtype, dtype, what)


def address(array):
    return array.__array_interface__["data"][0]


def stride(array):
    """The element stride of a 1-D array usable as is, or None."""
    if not array.flags.aligned:
        return None
    step = array.strides[0]
    size = array.itemsize
    if array.shape[0] <= 1:
        return 1
    if step <= 0 or step % size or step // size > INT32_MAX:
        return None
    return step // size


def layouts(array):
    """The (layout, leading dimension) pairs under which a 2-D array can be passed as is."""
    if not array.flags.aligned:
        return []
    size = array.itemsize
    found = []
    # Row-major: (i, j) at i*ld + j, the rows' axis strided; column-major the reverse.
    for layout, (outer, inner), (outer_step, inner_step) in (
            (ROW_MAJOR, array.shape, array.strides),
            (COL_MAJOR, array.shape[::-1], array.strides[::-1])):
        if inner > 1 and inner_step != size:
            continue
        if outer <= 1:
            ld = max(1, inner)
        elif outer_step > 0 and outer_step % size == 0 and outer_step // size >= max(1, inner):
            ld = outer_step // size
        else:
            continue
        if ld <= INT32_MAX:
            found.append((layout, ld))
    return found


def in_layout(array, layout):
    """A copy of a 2-D array in the given layout with the tightest leading dimension."""
    order = "C" if layout == ROW_MAJOR else "F"
    copy = np.array(array, order=order, copy=True)
    return copy, dict(layouts(copy))[layout]
