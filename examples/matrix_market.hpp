// A reader for Matrix Market files in coordinate format: real, integer or complex values,
// general, symmetric, skew-symmetric or Hermitian storage. Symmetric kinds are expanded to
// both triangles, so the result always lists every entry of the matrix.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace example {

struct matrix_market {
    uint64_t rows = 0, cols = 0;
    bool complex = false;    // values have an imaginary part
    std::string symmetry;    // "general", "symmetric", "skew-symmetric" or "hermitian"
    std::vector<int64_t> row, col;          // zero-based
    std::vector<std::complex<double>> value; // imaginary component 0 when the file holds real values
};

// Reads `path` into `out`. Returns an empty string on success, else a message that names
// the line at fault.
std::string read_matrix_market(const std::string& path, matrix_market& out);

} // namespace example
