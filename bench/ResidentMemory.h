#pragma once
// This process's resident memory as the kernel counts it, for the
// benchmarks that measure a peak: a field of /proc/self/status in KiB, and
// the reset of the peak ("VmHWM") to the current resident size.

#include <cstdint>
#include <fstream>
#include <string>

namespace ResidentMemory {

// "VmRSS:" (now) or "VmHWM:" (the peak) in KiB; 0 when unreadable.
inline uint64_t kilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string(field).size()));
    return 0;
}

// False where the kernel does not allow it: the peak is then the process's.
inline bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
}

} // namespace ResidentMemory
