"""scipy.sparse.linalg.LinearOperator over a Matrix."""
import numpy as np

__all__ = ["aslinearoperator"]


def aslinearoperator(a):
    """A ``scipy.sparse.linalg.LinearOperator`` whose products are the library's.

    Parameters
    ----------
    a : Matrix or a view of one (``A.T``, ``A.H``)

    Returns
    -------
    LinearOperator
        With matvec, rmatvec (the conjugate transpose), matmat and rmatmat, so that
        scipy's cg, gmres, lsqr, eigsh and others run on the parallel products.
    """
    from scipy.sparse.linalg import LinearOperator
    from ._matrix import _Operand

    if not isinstance(a, _Operand):
        raise TypeError("aslinearoperator needs a tessary_sparse.Matrix or a view of one")

    class _Operator(LinearOperator):
        def __init__(self):
            super().__init__(dtype=a.dtype, shape=a.shape)
            self.matrix = a

        def _matvec(self, x):
            return a @ np.ravel(x)

        def _rmatvec(self, x):
            return a.H @ np.ravel(x)

        def _matmat(self, x):
            return a @ x

        def _rmatmat(self, x):
            return a.H @ x

        def _adjoint(self):
            return aslinearoperator(a.H)

        def _transpose(self):
            return aslinearoperator(a.T)

    return _Operator()
