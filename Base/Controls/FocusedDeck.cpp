/*
 * Holds the registered focus source in an atomic pointer, loaded once per query so test and call
 * agree.
 */
#include "Base/Controls/FocusedDeck.h"

#include <atomic>

namespace {
std::atomic<FocusedDeckSource> g_source{nullptr};
}

void setFocusedDeckSource(FocusedDeckSource source) { g_source.store(source, std::memory_order_release); }

int32_t focusedDeckIndex()
{
    const FocusedDeckSource source = g_source.load(std::memory_order_acquire);
    return source ? source() : 0;
}
