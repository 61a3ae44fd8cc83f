/*
 * Parses a coordinate file in one forward pass: banner, size line, then one entry per line
 * appended to three parallel arrays. Each stage relies on the one before, since the banner decides
 * whether a third number is read and whether entries are mirrored, and the size line bounds the
 * positions. The first problem ends the read with a message. A rejected banner leaves the caller's
 * struct untouched, while a later failure leaves it partly filled.
 */
#include "matrix_market.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace example {
namespace {

std::string lower(std::string s)
{
    // Taking unsigned char matters: std::tolower is undefined for negative values other than EOF,
    // which a plain char may hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string at_line(uint64_t line, const std::string& what)
{
    return "line " + std::to_string(line) + ": " + what;
}

} // namespace

std::string read_matrix_market(const std::string& path, matrix_market& out)
{
    std::ifstream in(path);
    if (!in) return "cannot open " + path;
    std::string line;
    uint64_t number = 1;
    if (!std::getline(in, line)) return "empty file";

    std::istringstream banner(line);
    std::string tag, object, format, field, symmetry;
    banner >> tag >> object >> format >> field >> symmetry;
    // The tag must match in case; the other banner words are compared in lower case.
    if (tag != "%%MatrixMarket" || lower(object) != "matrix") return at_line(1, "not a Matrix Market matrix");
    if (lower(format) != "coordinate") return at_line(1, "only the coordinate format is read, not '" + format + "'");
    field = lower(field);
    if (field != "real" && field != "integer" && field != "complex")
        return at_line(1, "values must be real, integer or complex, not '" + field + "'");
    symmetry = lower(symmetry);
    if (symmetry != "general" && symmetry != "symmetric" && symmetry != "skew-symmetric" && symmetry != "hermitian")
        return at_line(1, "unknown symmetry '" + symmetry + "'");
    out = matrix_market{};
    out.complex = field == "complex";
    out.symmetry = symmetry;

    // Comments, then the size line.
    uint64_t entries = 0;
    for (;;) {
        if (!std::getline(in, line)) return "no size line";
        ++number;
        if (line.empty() || line[0] == '%') continue;
        std::istringstream size(line);
        if (!(size >> out.rows >> out.cols >> entries)) return at_line(number, "expected rows, columns, entries");
        break;
    }
    const bool mirrored = symmetry != "general";
    // An upper bound for mirrored files, as diagonal entries are stored once.
    out.row.reserve(mirrored ? 2 * entries : entries);
    out.col.reserve(out.row.capacity());
    out.value.reserve(out.row.capacity());

    uint64_t read = 0;
    while (read < entries && std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '%') continue;
        std::istringstream entry(line);
        int64_t i = 0, j = 0;
        double re = 0, im = 0;
        if (!(entry >> i >> j >> re) || (out.complex && !(entry >> im)))
            return at_line(number, "expected row, column and value");
        // Tested while still one-based: a 0 would pass the upper bounds and become -1 below.
        if (i < 1 || j < 1 || uint64_t(i) > out.rows || uint64_t(j) > out.cols)
            return at_line(number, "position outside the matrix");
        --i;
        --j;
        if (mirrored && j > i) return at_line(number, "symmetric files list the lower triangle only");
        const std::complex<double> v(re, im);
        out.row.push_back(i);
        out.col.push_back(j);
        out.value.push_back(v);
        // With "3 1 5", (2,0) gets 5 and (0,2) gets 5, or -5 if skew-symmetric. A diagonal entry
        // is its own mirror, so it is not repeated.
        if (mirrored && i != j) {
            out.row.push_back(j);
            out.col.push_back(i);
            if (symmetry == "symmetric") out.value.push_back(v);
            else if (symmetry == "skew-symmetric") out.value.push_back(-v);
            else out.value.push_back(std::conj(v));
        }
        // Counts entries as the file lists them, so a mirrored pair adds one, matching the size
        // line.
        ++read;
    }
    if (read < entries) return "the file ends after " + std::to_string(read) + " of " + std::to_string(entries) + " entries";
    return "";
}

} // namespace example
