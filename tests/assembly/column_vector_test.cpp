// Growable sorted vectors: insertion and merging.
#include "assembly/assembly_support.hpp"
#include "assembly/column_vector.hpp"

namespace tessary::test {
namespace {

using assembly::csc_vector;

// Checks that a sorted vector of indices and values keeps its order through insertion, growth and
// merging, and that a failed allocation leaves it as it was. The tests fill a zeroed csc_vector by
// insertion, some then merge in a source that borrows caller arrays, and the outcome is read back
// from the vector, mostly as a copied snapshot. Filled vectors are cleared at the end, while the
// arrays of a source stay with the std::vectors behind it.
template <class T> class ColumnVector : public ::testing::Test {};
TYPED_TEST_SUITE(ColumnVector, element_types);

// Holds copies, so it can still be compared after the vector has changed. Capacity is part of the
// equality, so a reallocation to another size counts as a difference even when the contents match.
template <class T> struct snapshot {
    std::vector<int64_t> indices;
    std::vector<T> values;
    uint64_t capacity, count;
    bool operator==(const snapshot&) const = default;
};
template <class T> snapshot<T> take(const csc_vector& V)
{
    snapshot<T> s{{}, {}, V.capacity, V.count};
    // Slots from count up to capacity are not read, and with a count of 0 neither array is
    // touched.
    for (uint64_t k = 0; k < V.count; ++k) {
        s.indices.push_back(V.indices[k]);
        s.values.push_back(static_cast<const T*>(V.values)[k]);
    }
    return s;
}

// A source vector over caller arrays, the way commit reads a column record.
template <class T> csc_vector source(std::vector<T>& v, std::vector<int64_t>& i)
{
    // The count comes from v alone, so i needs at least as many elements. The pointers hold only
    // while both vectors live and do not reallocate.
    return csc_vector{v.data(), i.data(), 0, v.size()};
}

template <class T> csc_vector filled(std::initializer_list<std::pair<int64_t, double>> entries)
{
    csc_vector V{};
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this
    // function returns V.
    for (auto [i, v] : entries) EXPECT_EQ(assembly::csc_vector_insert_element<T>(i, &V, make<T>(v, -v)), 0);
    return V;
}

TYPED_TEST(ColumnVector, InsertKeepsOrderAndTheFirstValue)
{
    using T = TypeParam;
    // Index 3 comes twice: its first value 2 stays and the later 4 is dropped, so four insertions
    // leave a count of 3.
    csc_vector V = filled<T>({{5, 1}, {3, 2}, {9, 3}, {3, 4}});
    EXPECT_EQ(take<T>(V), (snapshot<T>{{3, 5, 9}, {make<T>(2, -2), make<T>(1, -1), make<T>(3, -3)}, 64, 3}));
    assembly::csc_vector_clear(&V);
}

TYPED_TEST(ColumnVector, GrowsByDoublingWhenFull)
{
    using T = TypeParam;
    csc_vector V{};
    // Descending indices put each new element in front of all the others, so every insertion after
    // the first has to shift the whole vector.
    for (int64_t i = 64; i > 0; --i) ASSERT_EQ(assembly::csc_vector_insert_element<T>(i, &V, make<T>(double(i))), 0);
    EXPECT_EQ(V.capacity, 64u);
    // A full vector grows before it finds that the index is present.
    ASSERT_EQ(assembly::csc_vector_insert_element<T>(7, &V, make<T>(-1)), 0);
    EXPECT_EQ(V.capacity, 128u);
    EXPECT_EQ(V.count, 64u);
    // With 0 in front the indices run from 0 to 64, so each position equals its index.
    ASSERT_EQ(assembly::csc_vector_insert_element<T>(0, &V, make<T>(0.5)), 0);
    EXPECT_EQ(V.count, 65u);
    for (uint64_t k = 0; k < V.count; ++k) EXPECT_EQ(V.indices[k], int64_t(k));
    // Still 7, not -1: the repeated insertion grew the arrays but did not overwrite the value.
    EXPECT_EQ(static_cast<T*>(V.values)[7], make<T>(7));
    assembly::csc_vector_clear(&V);
}

TYPED_TEST(ColumnVector, MergeKeepsTheDestinationsValues)
{
    using T = TypeParam;
    const T x = make<T>(1, 1), y = make<T>(4, 4);
    struct merge_case {
        const char* name;
        std::vector<std::pair<int64_t, double>> v;
        std::vector<int64_t> s_indices;
        std::vector<T> s_values;
        snapshot<T> want;
    };
    // The wanted capacity is the sum of both counts, not the size of the union: 2 + 2 = 4 for
    // three merged elements. With an empty source it is 2, though insertion had reserved 64.
    const merge_case cases[] = {
        {"interleaved with a repeat", {{2, 1}, {4, 2}}, {1, 4}, {x, y},
         {{1, 2, 4}, {x, make<T>(1, -1), make<T>(2, -2)}, 4, 3}},
        {"into an empty vector: a copy", {}, {1, 4}, {x, y}, {{1, 4}, {x, y}, 2, 2}},
        {"an empty source", {{2, 1}, {4, 2}}, {}, {}, {{2, 4}, {make<T>(1, -1), make<T>(2, -2)}, 2, 2}},
        {"source entirely after", {{0, 1}}, {5, 6}, {x, y}, {{0, 5, 6}, {make<T>(1, -1), x, y}, 3, 3}},
    };
    // Copies each case, since source needs vectors it can modify and the table is const.
    for (auto c : cases) {
        csc_vector V{};
        for (auto [i, v] : c.v) ASSERT_EQ(assembly::csc_vector_insert_element<T>(i, &V, make<T>(v, -v)), 0);
        csc_vector S = source(c.s_values, c.s_indices);
        ASSERT_EQ(assembly::csc_vector_merge<T>(&S, &V), 0) << c.name;
        EXPECT_EQ(take<T>(V), c.want) << c.name;
        EXPECT_EQ(S.count, c.s_indices.size()) << c.name;
        assembly::csc_vector_clear(&V);
    }
}

// Every allocation of each operation fails in turn; the vector stays as it was.
TYPED_TEST(ColumnVector, FailedAllocationLeavesTheVectorAsItWas)
{
    using T = TypeParam;
    // Indices 0 and 70 are even, as is the 4 inserted below, while build uses only odd ones. No
    // operation meets a repeat, so success adds exactly 2 or 1 to the count.
    std::vector<T> sv = {make<T>(9), make<T>(8)};
    std::vector<int64_t> si = {0, 70};
    struct op_case {
        const char* name;
        int before; // entries inserted first: 0 empty, 64 full
        bool merge;
        // The number of allocations the operation is expected to reach. It is 0 for the partly
        // filled vector, where 3 entries leave room in the first 64 slots.
        int points;
    };
    const op_case ops[] = {
        {"insert into empty", 0, false, 2},
        {"insert into full", 64, false, 2},
        {"insert into partly filled", 3, false, 0},
        {"merge into empty", 0, true, 2},
        {"merge into non-empty", 3, true, 2},
    };
    for (const auto& op : ops) {
        csc_vector V{};
        // Clears V first, so it can run again on a vector that an earlier attempt has changed.
        auto build = [&] {
            assembly::csc_vector_clear(&V);
            for (int k = 0; k < op.before; ++k)
                ASSERT_EQ(assembly::csc_vector_insert_element<T>(2 * k + 1, &V, make<T>(k)), 0);
        };
        build();
        snapshot<T> before = take<T>(V);
        sparse_status status = 0;
        csc_vector S = source(sv, si);
        int points = sweep_allocation_failures(
            [&] {
                status = op.merge ? assembly::csc_vector_merge<T>(&S, &V)
                                  : assembly::csc_vector_insert_element<T>(4, &V, make<T>(5));
            },
            [&](int n, bool failed) {
                EXPECT_EQ(status, failed ? SPARSE_STATUS_OUT_OF_MEMORY : SPARSE_STATUS_OK) << op.name << " " << n;
                if (failed) EXPECT_EQ(take<T>(V), before) << op.name << " " << n;
                else EXPECT_EQ(V.count, before.count + (op.merge ? 2 : 1)) << op.name;
            },
            build);
        EXPECT_EQ(points, op.points) << op.name;
        assembly::csc_vector_clear(&V);
    }
}

} // namespace
} // namespace tessary::test
