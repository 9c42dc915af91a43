/*
 * Builds bit masks of held modifiers and mouse buttons by asking one registered source about
 * single keys; with no source both masks are 0.
 */
#include "libs/uia/KeyState.h"

#include "libs/uia/MouseEvent.h"

#include <atomic>

namespace Hcy::UIA {

namespace {
std::atomic<const KeyStateSource*> g_source{nullptr};
}

// Release pairs with the acquire loads below: a thread that sees the pointer also sees what was
// written to the source before registration.
void setKeyStateSource(const KeyStateSource* source) { g_source.store(source, std::memory_order_release); }

uint32_t getModifierState()
{
    // Loaded once, so a concurrent unregistration cannot slip a null in after the check.
    const KeyStateSource* source = g_source.load(std::memory_order_acquire);
    if (!source) return 0;
    uint32_t state = 0;
    if (source->isDown(PlatformKey::Shift)) state |= ModifierShift;
    if (source->isDown(PlatformKey::Control)) state |= ModifierCtrl;
    if (source->isDown(PlatformKey::Alt)) state |= ModifierAlt;
    // Must follow the three tests above: Super alone leaves 0, Ctrl with Super gives 0x21000000.
    if (state && (source->isDown(PlatformKey::SuperLeft) || source->isDown(PlatformKey::SuperRight)))
        state |= ModifierSuper;
    return state;
}

uint32_t getMouseButtonState()
{
    const KeyStateSource* source = g_source.load(std::memory_order_acquire);
    if (!source) return 0;
    uint32_t state = 0;
    // Unlike Super, each button counts on its own.
    if (source->isDown(PlatformKey::MouseLeft)) state |= MouseLeft;
    if (source->isDown(PlatformKey::MouseRight)) state |= MouseRight;
    if (source->isDown(PlatformKey::MouseMiddle)) state |= MouseMiddle;
    return state;
}

} // namespace Hcy::UIA
