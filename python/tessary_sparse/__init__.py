"""Tessary Sparse for Python: sparse matrices assembled from many threads, with parallel,
thread-count-independent products, over the library's C interface.

>>> import numpy as np, scipy.sparse as sp, tessary_sparse as ts
>>> A = ts.Matrix.from_scipy(sp.random(1000, 1000, density=0.01, format="csr"))
>>> y = A @ np.ones(1000)          # parallel for large matrices
>>> Y = A.T @ np.ones((1000, 4))   # blocks of vectors, either order
"""
from ._capi import TessarySparseError, library_path
from ._linop import aslinearoperator
from ._matrix import Matrix, interchanges_to_permutation, permutation_to_interchanges
from ._vector import SparseVector, nonzero_count

__all__ = ["Matrix", "SparseVector", "aslinearoperator", "nonzero_count",
           "permutation_to_interchanges", "interchanges_to_permutation",
           "TessarySparseError", "library_path"]
__version__ = "0.1.0"
