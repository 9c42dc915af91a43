#include "Base/Utils/ControlValue.h"

#include "Base/Utils/Log.h"
#include "libs/gp/Thread.h"

#include <array>
#include <atomic>

namespace {

// The source named in the report: the header holding the arithmetic.
constexpr const char* kSource = "Base/Utils/ControlValue";

// Reports made on the audio thread, by line: a few distinct lines exist (one
// per operation), so a small table of counters holds them without a lock.
struct Deferred {
    std::atomic<int32_t> line{0};
    std::atomic<uint32_t> count{0};
};
std::array<Deferred, 8> g_deferred;

void defer(int32_t line)
{
    for (Deferred& slot : g_deferred) {
        int32_t seen = slot.line.load(std::memory_order_acquire);
        if (seen == 0 && slot.line.compare_exchange_strong(seen, line, std::memory_order_acq_rel))
            seen = line;
        if (seen == line) {
            slot.count.fetch_add(1, std::memory_order_release);
            return;
        }
    }
    // Every slot holds another line: this report is dropped rather than
    // logged from the audio thread.
}

} // namespace

void ControlValue::reportControlValueCheck(int32_t line)
{
    if (Hcy::GP::isAudioThread())
        defer(line);
    else
        RTCheck("ControlValue arithmetic on a bool value", kSource, line);
}

void flushControlValueChecks()
{
    for (Deferred& slot : g_deferred) {
        const int32_t line = slot.line.load(std::memory_order_acquire);
        if (line == 0 || slot.count.exchange(0, std::memory_order_acq_rel) == 0)
            continue;
        // One entry per line and flush: a bool control stepped by every
        // controller message must not flood the log.
        RTCheck("ControlValue arithmetic on a bool value", kSource, line);
    }
}
