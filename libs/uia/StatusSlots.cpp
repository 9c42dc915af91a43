/*
 * Keeps all slots in one fixed array behind a single mutex; writers change a slot in place and
 * readers get a copy, so no reference to shared data leaves the lock.
 */
#include "libs/uia/StatusSlots.h"

#include <array>
#include <mutex>

namespace Hcy::UIA {

namespace {

std::mutex g_lock;
std::array<StatusSlot, kStatusSlotCount> g_slots;

bool validIndex(int32_t index) { return index >= 0 && index < kStatusSlotCount; }

} // namespace

bool setStatusSlot(int32_t index, int32_t state)
{
    if (!validIndex(index)) return false;
    std::lock_guard<std::mutex> lock(g_lock);
    g_slots[size_t(index)].state = state;
    return true;
}

bool setStatusSlot(int32_t index, int32_t state, std::string_view utf8, int32_t value)
{
    // The length counts bytes, not characters: 1022 pass, 1023 are refused before the lock is
    // taken.
    if (!validIndex(index) || utf8.size() > kStatusTextMax) return false;
    std::lock_guard<std::mutex> lock(g_lock);
    StatusSlot& slot = g_slots[size_t(index)];
    slot.state = state;
    slot.text.assign(utf8);
    slot.value = value;
    return true;
}

StatusSlot statusSlot(int32_t index)
{
    if (!validIndex(index)) return {};
    std::lock_guard<std::mutex> lock(g_lock);
    // The copy is made before the lock's destructor runs, so it cannot mix two updates.
    return g_slots[size_t(index)];
}

void clearStatusSlots()
{
    std::lock_guard<std::mutex> lock(g_lock);
    for (StatusSlot& slot : g_slots) slot = StatusSlot();
}

} // namespace Hcy::UIA
