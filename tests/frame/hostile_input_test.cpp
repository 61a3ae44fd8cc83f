// Properties, dimensions and counts given what they refuse or tolerate: properties set
// once anything is queued or stored, and count positions outside the matrix, which give 0
// without committing.
#include "support/reliability.hpp"

namespace tessary::test {
namespace {

template <class T> class HostileQueries : public ::testing::Test {};
TYPED_TEST_SUITE(HostileQueries, element_types);

TYPED_TEST(HostileQueries, PropertiesLockOnceAnythingIsQueuedOrStored)
{
    using T = TypeParam;
    for (int32_t kind : kinds_and_none) {
        for (bool queued : {false, true}) {
            matrix A(committed<T>(kind, SPARSE_PROP_UPPER_TRIANGLE));
            // (0, 0) is on the diagonal, so the upper triangular property admits it.
            if (queued) ASSERT_EQ(api<T>::insert_entry(A, make<T>(1), 0, 0), 0);
            // With nothing stored and nothing queued the properties are not locked, so this
            // combination is left out.
            if (kind == no_storage && !queued) continue;
            // Even 0, which would add no bit, is refused: the lock looks at the matrix and not at
            // the value.
            for (uint32_t p : {0u, 1u, 2u, 3u, 0x80000000u, UINT32_MAX}) {
                const matrix_image before = image_of(A.A);
                EXPECT_EQ(sparse_set_matrix_property(A, p), SPARSE_STATUS_PROPERTY_LOCKED) << kind_name(kind) << " " << p;
                EXPECT_EQ(image_of(A.A), before);
                EXPECT_EQ(sparse_get_matrix_property(A, UINT32_MAX), uint32_t(SPARSE_PROP_UPPER_TRIANGLE));
            }
        }
    }
    // On an empty matrix every bit pattern is taken, and bits are never removed.
    matrix A(api<T>::create(0, 0));
    EXPECT_EQ(sparse_set_matrix_property(A, UINT32_MAX), SPARSE_STATUS_OK);
    EXPECT_EQ(sparse_set_matrix_property(A, 0), SPARSE_STATUS_OK);
    EXPECT_EQ(sparse_get_matrix_property(A, UINT32_MAX), UINT32_MAX);
}

TYPED_TEST(HostileQueries, CountsOutsideTheMatrixAreZeroAndCommitNothing)
{
    using T = TypeParam;
    for (int32_t kind : kinds_and_none) {
        matrix A(committed<T>(kind));
        ASSERT_EQ(api<T>::insert_entry(A, make<T>(1), 0, 7), 0);
        const matrix_image before = image_of(A.A);
        // 8 is the first position outside; the last two values turn negative if converted to
        // int64_t, so a signed comparison would let them through.
        for (uint64_t i : {uint64_t(8), uint64_t(9), uint64_t(INT64_MAX), uint64_t(INT64_MAX) + 1, UINT64_MAX}) {
            EXPECT_EQ(sparse_get_matrix_nonzero_count_for_row(A, i), 0) << kind_name(kind) << " " << i;
            EXPECT_EQ(sparse_get_matrix_nonzero_count_for_column(A, i), 0) << kind_name(kind) << " " << i;
        }
        EXPECT_EQ(image_of(A.A), before) << kind_name(kind);
        // Position 7 is inside, so this count includes the insertion at (0, 7) that the calls
        // above left queued: one entry without storage, two with the one already stored in column
        // 7.
        EXPECT_EQ(sparse_get_matrix_nonzero_count_for_column(A, 7), kind == no_storage ? 1 : 2) << kind_name(kind);
    }
    // With one dimension 0 the other may be UINT64_MAX, so no count can afford to loop over it.
    // Row 0 is outside a 0 x n matrix but inside an m x 0 one, where it is merely empty.
    for (auto [m, n] : {std::pair<uint64_t, uint64_t>{0, 0}, {0, UINT64_MAX}, {UINT64_MAX, 0}}) {
        matrix Z(api<T>::create(m, n));
        EXPECT_EQ(sparse_get_matrix_number_of_rows(Z), m);
        EXPECT_EQ(sparse_get_matrix_number_of_columns(Z), n);
        EXPECT_EQ(sparse_get_matrix_nonzero_count(Z), 0);
        EXPECT_EQ(sparse_get_matrix_nonzero_count_for_row(Z, 0), 0);
        EXPECT_EQ(sparse_get_matrix_nonzero_count_for_column(Z, 0), 0);
    }
}

} // namespace
} // namespace tessary::test
