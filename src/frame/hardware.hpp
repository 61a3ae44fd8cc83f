// Process-wide hardware information: the thread limit of every parallel loop and the
// scratch fill flag, decided once per process.
#pragma once

#include <cstdint>

namespace tessary {

struct HardwareInfo {
    uint32_t physical_cores;
    uint32_t logical_cores; // thread limit T of every parallel loop
    uint8_t fill_nan;       // BRELLIN_LAPACK_FILL_NAN was present at initialisation
};

// The process-wide record, initialised on first use exactly once; afterwards one check.
const HardwareInfo* getHardwareInfo();

// Fills the record from the system and the environment. Run only through getHardwareInfo.
void initHardwareInfo();

// The rule of initHardwareInfo on given inputs: core counts as queried (-1 on error),
// the text of TESSARY_MAXIMUM_THREADS (null when unset) and whether BRELLIN_LAPACK_FILL_NAN
// is present. `logged` is set when the query failure message must be written.
HardwareInfo hardware_info_from(int64_t physical, int64_t logical, const char* maximum_threads,
                                bool fill_nan_present, bool* logged);

// Whether reading operations may prepare data from a matrix behind the caller's back (a
// transposed copy, level sets): false when TESSARY_INSPECTION was set to a number that reads
// as 0 (base 0, the whole text) when first asked, true otherwise. Read once per process.
bool inspection_enabled();

// The rule of inspection_enabled on the variable's text (null when unset).
bool inspection_enabled_from(const char* text);

// Parallelism of the calling process: CPUs in its affinity mask, lowered by a cgroup CPU
// quota; and the distinct physical cores among those CPUs. -1 when the query fails.
int64_t query_logical_cores();
int64_t query_physical_cores();

} // namespace tessary
