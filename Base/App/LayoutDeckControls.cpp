/*
 * Reads the decks' flavor and size from the engine's controls and switches the larger sizes on or
 * off as values of the size control.
 */
#include "Base/App/LayoutDeckControls.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"

namespace {

bool readChannel(ControlManager* controls, int32_t id, int32_t channel, int32_t& out)
{
    Control* control = controls ? controls->control(id) : nullptr;
    // On a missing control or a channel outside the control's range, out keeps its old value and
    // the caller has to go by the result.
    if (!control || channel < 0 || uint32_t(channel) >= control->channelCount()) return false;
    out = control->currentValue(channel).payload.i;
    return true;
}

} // namespace

bool EngineLayoutDeckControls::deckFlavor(int32_t deck, int32_t& flavor) const
{
    return readChannel(m_controls, kDeckFlavorControl, deck, flavor);
}

bool EngineLayoutDeckControls::deckSize(int32_t pair, int32_t& size) const
{
    return readChannel(m_controls, kDeckSizeControl, pair, size);
}

void EngineLayoutDeckControls::allowLargeDeckSizes(int32_t pair, bool allow)
{
    Control* control = m_controls ? m_controls->control(kDeckSizeControl) : nullptr;
    if (!control || pair < 0 || uint32_t(pair) >= control->channelCount()) return;
    // Each size is included or excluded singly on this pair's channel; other values and other
    // pairs are not touched.
    for (int32_t size : {2, 3, 4}) {
        if (allow)
            control->includeValue(size, pair);
        else
            control->excludeValue(size, pair);
    }
}
