// Inspection given what it refuses or tolerates: rows, columns and start positions outside
// the matrix, permutations with entries out of range, norm kinds outside the four, diagonal
// offsets beyond the matrix, zero-sized and very large matrices. Refusals return
// SPARSE_STATUS_BAD_ARGUMENT with the matrix and the caller's arrays exactly as before.
#include <string>

#include "support/reliability.hpp"

namespace tessary::test {
namespace {

// The fixture holds no state. Each test below runs once per type in element_types and builds its
// own matrices.
template <class T> class HostileInspection : public ::testing::Test {};
TYPED_TEST_SUITE(HostileInspection, element_types);

// The matrices tried here have valid positions 0 to 7, so 8 is the first one outside. INT64_MAX is
// the largest value that survives a conversion to int64_t, and UINT64_MAX becomes -1 in one.
constexpr uint64_t bad_positions[] = {8, 9, uint64_t(INT64_MAX), UINT64_MAX};

TYPED_TEST(HostileInspection, ExtractionRefusesPositionsOutsideTheMatrix)
{
    using T = TypeParam;
    struct extract_case { const char* name; bool by_row; uint64_t index, start; };
    // One argument is bad at a time and the other is 0, so a refusal can be traced to that
    // argument. Four positions, two directions and two arguments make 16 cases per storage kind.
    std::vector<extract_case> cases;
    for (uint64_t bad : bad_positions)
        for (bool by_row : {true, false}) {
            cases.push_back({"index", by_row, bad, 0});
            cases.push_back({"start", by_row, 0, bad});
        }
    int tried = 0;
    for (int32_t kind : kinds_and_none) {
        matrix A(committed<T>(kind));
        ASSERT_EQ(api<T>::insert_entry(A, make<T>(4), 7, 0), 0); // queued: a refusal commits nothing
        for (const auto& c : cases) {
            // Taken anew for each case, so a change is blamed on the call that made it and not on
            // an earlier one.
            const matrix_image before = image_of(A.A);
            // The output arrays are filled with recognisable values and have room for four
            // entries, so a call that wrote any output before refusing would show up in the
            // comparisons below.
            std::vector<T> v(4, make<T>(7));
            std::vector<int64_t> ix(4, -7);
            uint64_t end = 99;
            const int32_t got = c.by_row ? api<T>::extract_row(A, c.index, c.start, &end, 4, v.data(), ix.data())
                                         : api<T>::extract_col(A, c.index, c.start, &end, 4, v.data(), ix.data());
            EXPECT_EQ(got, SPARSE_STATUS_BAD_ARGUMENT) << c.name << " " << c.index << " " << c.start;
            EXPECT_EQ(end, 99u);
            EXPECT_EQ(v, std::vector<T>(4, make<T>(7)));
            EXPECT_EQ(ix, std::vector<int64_t>(4, -7));
            EXPECT_EQ(image_of(A.A), before) << kind_name(kind);
            ++tried;
        }
    }
    // A block-structured matrix is refused at a valid position.
    matrix B(api<T>::block_create(2, 2, 2, 2));
    uint64_t end = 99;
    T v;
    int64_t ix;
    EXPECT_EQ(api<T>::extract_row(B, 0, 0, &end, 1, &v, &ix), SPARSE_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(api<T>::extract_col(B, 0, 0, &end, 1, &v, &ix), SPARSE_STATUS_BAD_ARGUMENT);
    // One check covers both refusals, since neither call may touch end.
    EXPECT_EQ(end, 99u);
    // Guards against the loops silently shrinking: at 16 cases per kind, five kinds give 80, while
    // four would give only 64 and fail.
    EXPECT_GT(tried, 70);
}

TYPED_TEST(HostileInspection, PermutationsWithAnEntryOutOfRangeChangeNothing)
{
    using T = TypeParam;
    int tried = 0;
    for (int32_t kind : kinds_and_none) {
        for (bool queued : {false, true}) {
            for (bool by_row : {true, false}) {
                // -1 and 8 lie just outside the valid range 0 to 7. The two extremes would
                // overflow in careless arithmetic on the entry.
                for (int64_t bad : {int64_t(-1), int64_t(8), int64_t(9), INT64_MAX, INT64_MIN}) {
                    // With the bad entry last, seven good ones come before it, so code that
                    // permuted while still checking would already have altered the storage.
                    for (size_t where : {size_t(0), size_t(7)}) {
                        matrix A(committed<T>(kind));
                        if (queued) ASSERT_EQ(api<T>::insert_entry(A, make<T>(4), 7, 0), 0);
                        if (kind == no_storage && !queued) continue; // nothing to permute: perm is not read
                        // Apart from the bad entry this swaps 0 and 1. It is not the identity, so
                        // a permutation applied in part could be noticed.
                        std::vector<int64_t> perm = {1, 0, 2, 3, 4, 5, 6, 7};
                        perm[where] = bad;
                        const std::vector<int64_t> perm0 = perm;
                        // Taken after the insertion is queued, so the comparison starts from the
                        // state the refused call sees.
                        const matrix_image before = image_of(A.A);
                        const sparse_status st = by_row ? api<T>::permute_rows(A, perm.data())
                                                        : api<T>::permute_cols(A, perm.data());
                        EXPECT_EQ(st, SPARSE_STATUS_BAD_ARGUMENT) << kind_name(kind) << " " << bad << " at " << where;
                        EXPECT_EQ(image_of(A.A), before) << kind_name(kind) << " " << bad;
                        EXPECT_EQ(perm, perm0);
                        ++tried;
                    }
                }
            }
        }
    }
    // Each stored kind gives 2 x 2 x 5 x 2 = 40 cases and the matrix without storage 20, because
    // its unqueued half is skipped. Four stored kinds make 180.
    EXPECT_GT(tried, 150);
}

// Norm kinds other than 171, 173 and 179 are the largest-magnitude norm; offsets beyond the
// matrix give an empty diagonal. Neither is an error.
TYPED_TEST(HostileInspection, UnknownNormKindsAndFarOffsetsAreTolerated)
{
    using T = TypeParam;
    using R = real_t<T>;
    for (int32_t kind : kinds_and_none) {
        matrix A(committed<T>(kind));
        // The two INF results are the yardstick: unknown kinds must give exactly the same number,
        // so the comparison needs no tolerance.
        const R elementwise = api<T>::elementwise_norm(A, SPARSE_NORM_KIND_INF);
        const R row_sum = api<T>::operator_norm(A, SPARSE_NORM_KIND_INF);
        for (int32_t norm : {0, -1, 172, 174, 176, 180, INT32_MAX, INT32_MIN}) {
            EXPECT_EQ(api<T>::elementwise_norm(A, norm), elementwise) << norm << " on " << kind_name(kind);
            EXPECT_EQ(api<T>::operator_norm(A, norm), row_sum) << norm << " on " << kind_name(kind);
        }
        // Diagonals of an 8 x 8 matrix run from -7 to 7, so 8 and -8 are the first empty ones.
        // INT64_MIN has no positive counterpart in int64_t, so a plain negation of it would
        // overflow.
        for (int64_t offset : {int64_t(8), int64_t(-8), int64_t(9), INT64_MAX, INT64_MIN, INT64_MIN + 1, -INT64_MAX})
            EXPECT_EQ(api<T>::trace(A, offset), T(0)) << offset << " on " << kind_name(kind);
        // A negative offset inside the matrix still finds its elements, so the zeros above come
        // from the distance and not from the sign.
        EXPECT_EQ(api<T>::trace(A, -1), make<T>(kind == no_storage ? 0 : 7)) << kind_name(kind); // the subdiagonal
    }
}

// Zero-sized matrices, with and without storage, through every inspection.
TYPED_TEST(HostileInspection, ZeroSizedMatrices)
{
    using T = TypeParam;
    using R = real_t<T>;
    for (auto [m, n] : {std::pair<uint64_t, uint64_t>{0, 0}, {0, 5}, {5, 0}}) {
        for (bool stored : {false, true}) {
            matrix A(api<T>::create(m, n));
            if (stored) {
                // A count of zero is accepted with null arrays. The commit after it separates the
                // two variants: the operator L21 norm below is NaN for the stored one and 0 for
                // the other.
                ASSERT_EQ(api<T>::insert_entries(A, 0, nullptr, nullptr, nullptr), SPARSE_STATUS_OK);
                ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
            }
            const std::string what = std::to_string(m) + "x" + std::to_string(n) + (stored ? " stored" : "");
            uint64_t end = 99;
            T v = make<T>(7);
            int64_t ix = -7;
            // Every extraction here is expected to fail. In a 5 x 0 matrix row 2 exists, but start
            // 0 is already past its zero columns; in a 0 x 5 matrix the same holds for columns.
            for (uint64_t i = 0; i < 6; ++i) {
                const int32_t row = api<T>::extract_row(A, i, 0, &end, 1, &v, &ix);
                EXPECT_EQ(row, i < m && n > 0 ? 0 : SPARSE_STATUS_BAD_ARGUMENT) << what << " row " << i;
                const int32_t col = api<T>::extract_col(A, i, 0, &end, 1, &v, &ix);
                EXPECT_EQ(col, i < n && m > 0 ? 0 : SPARSE_STATUS_BAD_ARGUMENT) << what << " column " << i;
            }
            EXPECT_EQ(v, make<T>(7));
            // Five entries cover the longest dimension used, so one array serves all three shapes.
            const std::vector<int64_t> identity = {0, 1, 2, 3, 4};
            EXPECT_EQ(api<T>::permute_rows(A, identity.data()), SPARSE_STATUS_OK) << what;
            EXPECT_EQ(api<T>::permute_cols(A, identity.data()), SPARSE_STATUS_OK) << what;
            for (int32_t norm : {SPARSE_NORM_KIND_ONE, SPARSE_NORM_KIND_TWO, SPARSE_NORM_KIND_INF, SPARSE_NORM_KIND_L21}) {
                EXPECT_EQ(api<T>::elementwise_norm(A, norm), R(0)) << what << " " << norm;
                const R op = api<T>::operator_norm(A, norm);
                if (norm == SPARSE_NORM_KIND_L21 && stored) EXPECT_TRUE(std::isnan(op)) << what;
                else EXPECT_EQ(op, R(0)) << what << " " << norm;
            }
            for (int64_t offset : {int64_t(0), int64_t(1), int64_t(-1), INT64_MIN, INT64_MAX})
                EXPECT_EQ(api<T>::trace(A, offset), T(0)) << what;
        }
    }
}

// A matrix with 2^64 - 1 columns stored by rows cannot be turned into compressed columns:
// the norms that need them report the shortage and leave the storage as it was; the
// others work on it as it is.
TYPED_TEST(HostileInspection, NormsOfAMatrixTooWideToTranspose)
{
    using T = TypeParam;
    using R = real_t<T>;
    // Compressed columns need one start more than there are columns, and 2^64 - 1 + 1 wraps to 0
    // in uint64_t. Compressed rows need only two starts here.
    matrix A(api<T>::create(1, UINT64_MAX));
    const T v[] = {make<T>(-3), make<T>(4)};
    const int64_t cols[] = {2, INT64_MAX};
    ASSERT_EQ(api<T>::insert_row(A, 0, 2, v, cols), SPARSE_STATUS_OK);
    ASSERT_EQ(sparse_commit(A), SPARSE_STATUS_OK);
    const matrix_image before = image_of(A.A);
    // A norm has no separate status result, so the failure comes back as the status code converted
    // to the real type.
    EXPECT_EQ(api<T>::operator_norm(A, SPARSE_NORM_KIND_ONE), R(SPARSE_STATUS_OUT_OF_MEMORY));
    EXPECT_EQ(api<T>::elementwise_norm(A, SPARSE_NORM_KIND_L21), R(SPARSE_STATUS_OUT_OF_MEMORY));
    EXPECT_EQ(image_of(A.A), before);
    // |-3| + |4| = 7: with a single row, the largest row sum equals the sum of all magnitudes.
    EXPECT_EQ(api<T>::operator_norm(A, SPARSE_NORM_KIND_INF), R(7));
    EXPECT_EQ(api<T>::elementwise_norm(A, SPARSE_NORM_KIND_ONE), R(7));
    // The offset is column minus row, so in row 0 it is simply the column: 2 finds -3 and
    // INT64_MAX finds 4.
    EXPECT_EQ(api<T>::trace(A, 2), make<T>(-3));
    EXPECT_EQ(api<T>::trace(A, INT64_MAX), make<T>(4));
    uint64_t end = 0;
    T got[2];
    int64_t at[2];
    // Starting at column 3 skips the entry in column 2. One entry is found although there is room
    // for two, and end is then the column count, which marks the row as exhausted.
    EXPECT_EQ(api<T>::extract_row(A, 0, 3, &end, 2, got, at), 1);
    EXPECT_EQ(at[0], INT64_MAX);
    EXPECT_EQ(end, UINT64_MAX);
}

} // namespace
} // namespace tessary::test
