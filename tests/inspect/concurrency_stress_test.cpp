// Many threads reading one committed matrix at once with the operations that only read it
// (products, extraction, trace, counts): each gets what a lone reader gets. The norms and
// permutations, which may rewrite the storage, are not among them. For ThreadSanitizer.
#include <thread>

#include "support/reliability.hpp"

namespace tessary::test {
namespace {

TEST(ConcurrencyReaders, ManyReadersOfOneMatrix)
{
    const thread_limit_scope four(4);
    for (int32_t kind : {SPARSE_STORAGE_CSC, SPARSE_STORAGE_CSR, SPARSE_STORAGE_DENSE_ROW_MAJOR}) {
        matrix A(committed<double>(kind));
        auto read = [&] {
            std::string r;
            const std::vector<double> x = random_values<double>(8, 1);
            std::vector<double> y(8, 1.0);
            EXPECT_EQ(sparse_matrix_vector_product_dense_double(CblasTrans, 2.0, A, x.data(), 1, y.data(), 1), 0);
            r += bytes_of_vector(y);
            for (uint64_t i = 0; i < 8; ++i) {
                double v[8];
                int64_t ix[8];
                uint64_t end = 0;
                const int32_t got = sparse_extract_sparse_column_double(A, i, 0, &end, 8, v, ix);
                r += std::to_string(got) + bytes_of(v, sizeof(double) * uint64_t(got > 0 ? got : 0));
                r += std::to_string(sparse_get_matrix_nonzero_count_for_row(A, i));
            }
            const double t = sparse_matrix_trace_double(A, -1);
            return r + bytes_of(&t, sizeof t);
        };
        const std::string want = read();
        constexpr int readers = 6;
        std::vector<int> mismatches(readers, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < readers; ++t)
            threads.emplace_back([&, t] {
                for (int r = 0; r < 50; ++r) mismatches[t] += read() != want;
            });
        for (auto& t : threads) t.join();
        for (int t = 0; t < readers; ++t) EXPECT_EQ(mismatches[t], 0) << kind_name(kind);
    }
}

} // namespace
} // namespace tessary::test
