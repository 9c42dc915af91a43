/*
 * Holds one process-wide factory pointer and makes decks through it.
 */
#include "Base/Database/AnalysisDeck.h"

namespace {
std::atomic<AnalysisDeckFactory> g_factory{nullptr};
}

void setAnalysisDeckFactory(AnalysisDeckFactory factory) { g_factory.store(factory, std::memory_order_release); }

std::unique_ptr<AnalysisDeck> createAnalysisDeck(IAppBase* app, int32_t deckIndex, int32_t kind, int32_t keyLockMode,
                                                 const Hcy::GP::String& name, const Hcy::GP::String& group)
{
    // Loaded once into a local, so unregistering between the test and the call cannot make it
    // null.
    const AnalysisDeckFactory factory = g_factory.load(std::memory_order_acquire);
    return factory ? factory(app, deckIndex, kind, keyLockMode, name, group) : nullptr;
}
