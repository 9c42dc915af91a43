/*
 * Fills one process-wide sine table under a lock and publishes it through an atomic pointer, so
 * entries reads it without locking.
 */
#include "Base/Audio/Timecode/SineTable.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

namespace {
std::mutex g_lock;
std::atomic<SineTableEntry*> g_table{nullptr};
} // namespace

namespace SineTable {

void build()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_table.load(std::memory_order_relaxed)) return;
    auto* table = new SineTableEntry[kSize];
    for (int32_t i = 0; i < kSize; ++i) {
        const double a = double(i) * 2.0 * std::numbers::pi / kSize;
        table[i].cosine = float(std::cos(a));
        table[i].sine = float(std::sin(a));
    }
    // A second pass, because each step needs the next entry finished; index 255 wraps to 256 % 256
    // = 0.
    for (int32_t i = 0; i < kSize; ++i) {
        const SineTableEntry& next = table[(i + 1) % kSize];
        table[i].cosineStep = next.cosine - table[i].cosine;
        table[i].sineStep = next.sine - table[i].sine;
    }
    // Stored only once filled: this release pairs with the acquire in entries, so a reader never
    // sees a half-built table.
    g_table.store(table, std::memory_order_release);
}

void release()
{
    std::lock_guard<std::mutex> hold(g_lock);
    delete[] g_table.exchange(nullptr, std::memory_order_acq_rel);
}

const SineTableEntry* entries() { return g_table.load(std::memory_order_acquire); }

} // namespace SineTable
