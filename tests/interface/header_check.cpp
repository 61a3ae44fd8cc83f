// The public header on its own: it must compile as C++11 and later without a warning.
#include "tessary/sparse.h"

int header_check_uses_the_types(sparse_matrix_handle A, sparse_float_complex* z, sparse_double_complex* w);
