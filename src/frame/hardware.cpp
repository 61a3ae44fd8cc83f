#include "frame/hardware.hpp"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <sched.h>
#include <syslog.h>

namespace tessary {
namespace {

HardwareInfo info; // zero at load, written once by initHardwareInfo
std::once_flag info_once;
// Set once the record is complete: afterwards a call is one load, without the once-flag's
// thread-local bookkeeping.
std::atomic<bool> info_ready{false};

// Reads the first line of a small system file into buf; false when it cannot be read.
bool read_line(const char* path, char* buf, size_t size)
{
    FILE* f = std::fopen(path, "re");
    if (f == nullptr) return false;
    bool ok = std::fgets(buf, int(size), f) != nullptr;
    std::fclose(f);
    return ok;
}

// The CPUs of the process's affinity mask; empty when the query fails.
bool affinity_cpus(cpu_set_t** set, size_t* size, int* count)
{
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* s = CPU_ALLOC(cpus);
        if (s == nullptr) return false;
        size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, s);
        if (sched_getaffinity(0, bytes, s) == 0) {
            *set = s;
            *size = bytes;
            *count = cpus;
            return true;
        }
        CPU_FREE(s);
        if (errno != EINVAL) return false;
    }
    return false;
}

// CPUs allowed by a cgroup quota (v2 cpu.max, else v1 cfs quota), rounded up; 0 if none.
int64_t cgroup_quota_cpus()
{
    char line[512];
    char path[640];
    FILE* f = std::fopen("/proc/self/cgroup", "re");
    if (f != nullptr) {
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::strncmp(line, "0::", 3) != 0) continue;
            line[std::strcspn(line, "\n")] = 0;
            std::snprintf(path, sizeof path, "/sys/fs/cgroup%s/cpu.max", line + 3);
            char buf[128];
            long long quota = 0, period = 0;
            if ((read_line(path, buf, sizeof buf) || read_line("/sys/fs/cgroup/cpu.max", buf, sizeof buf))
                && std::sscanf(buf, "%lld %lld", &quota, &period) == 2 && quota > 0 && period > 0) {
                std::fclose(f);
                return int64_t((quota + period - 1) / period);
            }
        }
        std::fclose(f);
    }
    char q[64], p[64];
    if (read_line("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", q, sizeof q)
        && read_line("/sys/fs/cgroup/cpu/cpu.cfs_period_us", p, sizeof p)) {
        long long quota = std::atoll(q), period = std::atoll(p);
        if (quota > 0 && period > 0) return int64_t((quota + period - 1) / period);
    }
    return 0;
}

} // namespace

int64_t query_logical_cores()
{
    cpu_set_t* set = nullptr;
    size_t bytes = 0;
    int cpus = 0;
    if (!affinity_cpus(&set, &bytes, &cpus)) return -1;
    int64_t n = CPU_COUNT_S(bytes, set);
    CPU_FREE(set);
    int64_t quota = cgroup_quota_cpus();
    if (quota > 0 && quota < n) n = quota;
    return n;
}

int64_t query_physical_cores()
{
    cpu_set_t* set = nullptr;
    size_t bytes = 0;
    int cpus = 0;
    if (!affinity_cpus(&set, &bytes, &cpus)) return -1;
    // Distinct (package, core) pairs, kept in automatic storage: the topology query runs
    // once per process, before anything else, and must not allocate.
    constexpr int most = 4096;
    std::pair<long, long> cores[most];
    int distinct = 0;
    bool ok = true;
    for (int cpu = 0; cpu < cpus && ok && distinct < most; ++cpu) {
        if (!CPU_ISSET_S(cpu, bytes, set)) continue;
        char path[128], core[32], package[32];
        std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/topology/core_id", cpu);
        ok = read_line(path, core, sizeof core);
        std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/topology/physical_package_id", cpu);
        ok = ok && read_line(path, package, sizeof package);
        if (!ok) break;
        std::pair<long, long> id{std::atol(package), std::atol(core)};
        bool seen = false;
        for (int k = 0; k < distinct && !seen; ++k) seen = cores[k] == id;
        if (!seen) cores[distinct++] = id;
    }
    CPU_FREE(set);
    if (!ok) return -1;
    // A quota limits how many cores can run at once, whatever the topology.
    int64_t n = distinct;
    int64_t quota = cgroup_quota_cpus();
    if (quota > 0 && quota < n) n = quota;
    return n;
}

HardwareInfo hardware_info_from(int64_t physical, int64_t logical, const char* maximum_threads,
                                bool fill_nan_present, bool* logged)
{
    HardwareInfo h{};
    *logged = false;
    if (physical == -1 || logical == -1) {
        *logged = true;
        h.physical_cores = 1;
        h.logical_cores = 1;
    } else {
        h.physical_cores = uint32_t(physical);
        h.logical_cores = uint32_t(logical);
        if (h.physical_cores == 0) h.physical_cores = 2;
        if (h.logical_cores < h.physical_cores) h.logical_cores = h.physical_cores;
    }
    if (maximum_threads != nullptr) {
        uint32_t v = uint32_t(std::strtol(maximum_threads, nullptr, 0));
        if (v != 0 && v < h.logical_cores) h.logical_cores = h.physical_cores = v;
    }
    h.fill_nan = fill_nan_present ? 1 : 0;
    return h;
}

void initHardwareInfo()
{
    bool logged = false;
    info = hardware_info_from(query_physical_cores(), query_logical_cores(),
                              std::getenv("TESSARY_MAXIMUM_THREADS"),
                              std::getenv("BRELLIN_LAPACK_FILL_NAN") != nullptr, &logged);
    if (logged && (setlogmask(0) & LOG_MASK(LOG_ERR)) != 0)
        syslog(LOG_ERR, "parallelism_query() returned error in LAPACK call to initHardwareInfo()\n");
}

const HardwareInfo* getHardwareInfo()
{
    if (info_ready.load(std::memory_order_acquire)) return &info;
    std::call_once(info_once, initHardwareInfo);
    info_ready.store(true, std::memory_order_release);
    return &info;
}

} // namespace tessary
