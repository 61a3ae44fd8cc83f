// Random sequences of creation, insertion, commit and reading operations on one small
// matrix (and, for the product of two matrices, a second one), each result compared with a
// plain dense model of the matrix.
//
// The model keeps every element with a stored flag, the storage kind and the queue of
// insertions, and follows the rules of commit (form, orientation, precedence of repeated
// positions, merging and kind reconciliation) exactly. After every operation the
// committed storage is read back and compared with the model, element by element and
// bit for bit; counts, statuses and copied values are compared exactly, computed
// results within a tolerance when every operand is of moderate size. Any operation may
// run with one of its allocations failing; it must then report the failure and leave
// the matrix as it was (a commit that fails loses nothing).
//
// This file holds the session loop; the model, the readback, the drawing of inputs and the
// operations live beside it (model.hpp, readback.hpp, draw.hpp, session.hpp, *_steps.cpp).
#include <fuzzer/FuzzedDataProvider.h>

#include <complex>
#include <cstddef>
#include <cstdint>

#include "session.hpp"

namespace matrix_fuzz {

template <class T> void session<T>::run()
{
    const int64_t live = live_allocations();
    if (!create()) {
        CHECK(live_allocations() == live);
        return;
    }
    for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange<int>(0, 18)) {
        case 0: insert_entry(); break;
        case 1: insert_entries(); break;
        case 2: insert_vector(true); break;
        case 3: insert_vector(false); break;
        case 4: insert_block(); break;
        case 5: commit(); break;
        case 6: set_property(); break;
        case 7: counts(); break;
        case 8: dimensions(); break;
        case 9: matrix_vector_product(); break;
        case 10: triangular_solve(); break;
        case 11: extract_vector(); break;
        case 12: extract_block(); break;
        case 13: permute(); break;
        case 14: norm(); break;
        case 15: matrix_product_dense(); break;
        case 16: matrix_product_sparse(); break;
        case 17: matrix_triangular_solve(); break;
        default: trace(); break;
        }
        expect_matches(M, A);
    }
    CHECK(sparse_matrix_destroy(A) == SPARSE_STATUS_OK);
    CHECK(live_allocations() == live);
}

template <class T> void run(FuzzedDataProvider& in) { session<T>{in}.run(); }

} // namespace matrix_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: matrix_fuzz::run<float>(in); break;
    case 1: matrix_fuzz::run<double>(in); break;
    case 2: matrix_fuzz::run<std::complex<float>>(in); break;
    default: matrix_fuzz::run<std::complex<double>>(in); break;
    }
    return 0;
}
