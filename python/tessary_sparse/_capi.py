"""Loading the shared library and declaring its 127 functions for ctypes.

Every function is called through ctypes.CDLL, which releases the GIL for the duration of
the call: insertions from several Python threads really run at once, and a long product
does not block other Python threads.
"""
import ctypes
import os
import threading

import numpy as np

__all__ = ["lib", "typed", "library_path", "TessarySparseError", "check", "DTYPES"]

OK = 0
BAD_ARGUMENT = -1000
PROPERTY_LOCKED = -1001
OUT_OF_MEMORY = -1002
STATUS_NAMES = {
    OK: "SPARSE_STATUS_OK",
    BAD_ARGUMENT: "SPARSE_STATUS_BAD_ARGUMENT",
    PROPERTY_LOCKED: "SPARSE_STATUS_PROPERTY_LOCKED",
    OUT_OF_MEMORY: "SPARSE_STATUS_OUT_OF_MEMORY",
}

ROW_MAJOR, COL_MAJOR = 101, 102
NO_TRANS, TRANS, CONJ_TRANS = 111, 112, 113
PROP_UPPER, PROP_LOWER = 1, 2
NORM_ONE, NORM_TWO, NORM_INF, NORM_L21 = 171, 173, 175, 179
INT32_MAX = 2**31 - 1


class c_complex64(ctypes.Structure):
    """float _Complex: two floats, real part first. The x86-64 and AArch64 calling
    conventions pass and return it exactly like this structure."""
    _fields_ = [("re", ctypes.c_float), ("im", ctypes.c_float)]


class c_complex128(ctypes.Structure):
    """double _Complex, laid out and passed like this structure."""
    _fields_ = [("re", ctypes.c_double), ("im", ctypes.c_double)]


# dtype -> (function suffix, element ctype, real result ctype)
DTYPES = {
    np.dtype(np.float32): ("float", ctypes.c_float, ctypes.c_float),
    np.dtype(np.float64): ("double", ctypes.c_double, ctypes.c_double),
    np.dtype(np.complex64): ("float_complex", c_complex64, ctypes.c_float),
    np.dtype(np.complex128): ("double_complex", c_complex128, ctypes.c_double),
}


class TessarySparseError(RuntimeError):
    """A status the Python layer could not foresee (it validates everything it can)."""


def check(status, call):
    """Raise the exception for a failed status of the C function named `call`."""
    if status == OK:
        return
    name = STATUS_NAMES.get(status, str(status))
    message = f"{call} returned {name} ({status})"
    if status == OUT_OF_MEMORY:
        raise MemoryError(message)
    if status in (BAD_ARGUMENT, PROPERTY_LOCKED):
        raise ValueError(message)
    raise TessarySparseError(message)


def _library_path():
    path = os.environ.get("TESSARY_SPARSE_LIBRARY")
    if path:
        return path
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(here, "libtessary_sparse.so")


library_path = _library_path()
try:
    lib = ctypes.CDLL(library_path)
except OSError as error:  # pragma: no cover - depends on the installation
    raise ImportError(
        f"cannot load the Tessary Sparse library at {library_path!r} ({error}); install the "
        "package with pip, which builds it, or set TESSARY_SPARSE_LIBRARY to an installed "
        "libtessary_sparse.so") from error

H = ctypes.c_void_p    # matrix handle
P = ctypes.c_void_p    # any array, passed as its address
U = ctypes.c_uint64
I = ctypes.c_int64
S = ctypes.c_int32     # status, 32-bit counts and codes
E = "element"
R = "real"

# Untyped functions: name -> (result, argument types)
_UNTYPED = {
    "sparse_commit": (S, [H]),
    "sparse_set_matrix_property": (S, [H, ctypes.c_uint32]),
    "sparse_get_matrix_property": (ctypes.c_uint32, [H, ctypes.c_uint32]),
    "sparse_get_matrix_number_of_rows": (U, [H]),
    "sparse_get_matrix_number_of_columns": (U, [H]),
    "sparse_get_matrix_nonzero_count": (I, [H]),
    "sparse_get_matrix_nonzero_count_for_row": (I, [H, U]),
    "sparse_get_matrix_nonzero_count_for_column": (I, [H, U]),
    "sparse_get_block_dimension_for_row": (U, [H, U]),
    "sparse_get_block_dimension_for_col": (U, [H, U]),
    "sparse_matrix_destroy": (S, [H]),
}

# Typed families: name without suffix -> (result, argument types); E is the element type,
# R its real type.
_TYPED = {
    "sparse_matrix_create": (H, [U, U]),
    "sparse_matrix_block_create": (H, [U, U, U, U]),
    "sparse_matrix_variable_block_create": (H, [U, U, P, P]),
    "sparse_insert_entry": (S, [H, E, I, I]),
    "sparse_insert_entries": (S, [H, U, P, P, P]),
    "sparse_insert_col": (S, [H, I, U, P, P]),
    "sparse_insert_row": (S, [H, I, U, P, P]),
    "sparse_insert_block": (S, [H, P, U, U, U, U]),
    "sparse_extract_block": (S, [H, U, U, U, U, P]),
    "sparse_get_vector_nonzero_count": (U, [U, P, U]),
    "sparse_pack_vector": (U, [U, U, P, U, P, P]),
    "sparse_unpack_vector": (None, [U, U, S, P, P, P, U]),
    "sparse_inner_product_dense": (E, [U, P, P, P, U]),
    "sparse_inner_product_sparse": (E, [U, U, P, P, P, P]),
    "sparse_vector_add_with_scale_dense": (None, [U, E, P, P, P, U]),
    "sparse_vector_norm": (R, [U, P, P, S]),
    "sparse_matrix_vector_product_dense": (S, [S, E, H, P, U, P, U]),
    "sparse_vector_triangular_solve_dense": (S, [S, E, H, P, U]),
    "sparse_outer_product_dense": (S, [U, U, U, E, P, U, P, P, P]),
    "sparse_matrix_product_dense": (S, [S, S, U, E, H, P, U, P, U]),
    "sparse_matrix_product_sparse": (S, [S, S, E, H, H, P, U]),
    "sparse_matrix_triangular_solve_dense": (S, [S, S, U, E, H, P, U]),
    "sparse_extract_sparse_row": (S, [H, U, U, P, U, P, P]),
    "sparse_extract_sparse_column": (S, [H, U, U, P, U, P, P]),
    "sparse_permute_rows": (S, [H, P]),
    "sparse_permute_cols": (S, [H, P]),
    "sparse_elementwise_norm": (R, [H, S]),
    "sparse_operator_norm": (R, [H, S]),
    "sparse_matrix_trace": (E, [H, I]),
}


def _declare(name, result, arguments):
    function = getattr(lib, name)
    function.restype = result
    function.argtypes = arguments
    return function


for _name, (_result, _arguments) in _UNTYPED.items():
    _declare(_name, _result, _arguments)


class _Typed:
    """The typed functions of one element type, as attributes without the type suffix."""

    def __init__(self, dtype):
        suffix, element, real = DTYPES[dtype]
        self.dtype = dtype
        self.suffix = suffix
        self.element = element
        self.complex = dtype.kind == "c"
        pick = {E: element, R: real}
        for family, (result, arguments) in _TYPED.items():
            function = _declare(f"{family}_{suffix}", pick.get(result, result),
                                [pick.get(a, a) for a in arguments])
            setattr(self, family[len("sparse_"):], function)

    def scalar(self, value):
        """The element type's ctypes value of a Python or numpy number."""
        if self.complex:
            value = complex(value)
            return self.element(value.real, value.imag)
        return self.element(float(value))

    def unscalar(self, value):
        """A numpy scalar of the element type from a ctypes result."""
        if self.complex:
            return self.dtype.type(complex(value.re, value.im))
        return self.dtype.type(value)

    def name(self, family):
        return f"sparse_{family}_{self.suffix}"


typed = {dtype: _Typed(dtype) for dtype in DTYPES}


def declared_names():
    """The names of the library's functions this module declares."""
    return set(_UNTYPED) | {f"{family}_{suffix}" for family in _TYPED
                            for suffix, _, _ in DTYPES.values()}
