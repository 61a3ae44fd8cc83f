/*
 * Checks how the core counts are settled from two queried numbers and an optional text variable. A
 * table feeds hardware_info_from made-up inputs, so the rule is tested apart from the machine. Two
 * further tests look at the real queries and at the shared result of getHardwareInfo, where only
 * bounds can be expected.
 */
#include <gtest/gtest.h>

#include "frame/hardware.hpp"

namespace tessary {
namespace {

struct info_case {
    const char* name;
    // -1 is a failed query; either one failing gives 1 and 1 and is logged, even with the variable
    // set to 4.
    int64_t physical, logical;
    const char* maximum_threads;
    bool fill_nan;
    uint32_t want_physical, want_logical;
    uint8_t want_fill_nan;
    bool want_logged;
};

// An accepted variable replaces both counts: "010" reads as octal 8, below 16 logical cores, so 4
// and 16 become 8 and 8. With 8 logical cores it is not below the limit and changes nothing.
const info_case cases[] = {
    {"takes the queried counts", 4, 8, nullptr, false, 4, 8, 0, false},
    {"one thread from the variable", 4, 8, "1", false, 1, 1, 0, false},
    {"hexadecimal variable", 4, 8, "0x4", false, 4, 4, 0, false},
    {"octal variable", 4, 8, "010", false, 4, 8, 0, false},
    {"octal variable below the limit", 4, 16, "010", false, 8, 8, 0, false},
    {"variable not below the limit is ignored", 4, 8, "64", false, 4, 8, 0, false},
    {"variable equal to the limit is ignored", 4, 8, "8", false, 4, 8, 0, false},
    {"negative variable is ignored", 4, 8, "-3", false, 4, 8, 0, false},
    {"text is ignored", 4, 8, "many", false, 4, 8, 0, false},
    {"zero is ignored", 4, 8, "0", false, 4, 8, 0, false},
    {"physical 0 becomes 2 and raises logical", 0, 1, nullptr, false, 2, 2, 0, false},
    {"logical raised to physical", 6, 4, nullptr, false, 6, 6, 0, false},
    {"failed physical query", -1, 8, nullptr, false, 1, 1, 0, true},
    {"failed logical query", 4, -1, "4", false, 1, 1, 0, true},
    {"fill flag from presence alone", 2, 2, nullptr, true, 2, 2, 1, false},
};

TEST(HardwareInfo, FollowsTheInitialisationRule)
{
    for (const auto& c : cases) {
        bool logged = false;
        HardwareInfo h = hardware_info_from(c.physical, c.logical, c.maximum_threads, c.fill_nan, &logged);
        EXPECT_EQ(h.physical_cores, c.want_physical) << c.name;
        EXPECT_EQ(h.logical_cores, c.want_logical) << c.name;
        EXPECT_EQ(h.fill_nan, c.want_fill_nan) << c.name;
        EXPECT_EQ(logged, c.want_logged) << c.name;
    }
}

TEST(HardwareInfo, IsInitialisedOnceAndConsistent)
{
    const HardwareInfo* a = getHardwareInfo();
    const HardwareInfo* b = getHardwareInfo();
    EXPECT_EQ(a, b);
    EXPECT_GE(a->logical_cores, 1u);
    EXPECT_GE(a->logical_cores, a->physical_cores);
}

TEST(HardwareInfo, QueriesSeeThisProcess)
{
    int64_t logical = query_logical_cores();
    int64_t physical = query_physical_cores();
    EXPECT_GE(logical, 1);
    EXPECT_TRUE(physical == -1 || (physical >= 1 && physical <= logical * 2));
}

} // namespace
} // namespace tessary
