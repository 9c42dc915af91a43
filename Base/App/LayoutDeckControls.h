#pragma once
// The decks' state as the layouts follow it, over the engine's controls:
// "Deck Flavor" (one channel per deck) and "Deck Size" (one channel per
// deck pair). A missing control is a state that cannot be read.
//
// GUI thread.

#include "Base/GUI/Layouts/LayoutManager.h"

#include <cstdint>

class ControlManager;

class EngineLayoutDeckControls final : public LayoutDeckControls {
public:
    static constexpr int32_t kDeckFlavorControl = 2302;
    static constexpr int32_t kDeckSizeControl = 2300;

    explicit EngineLayoutDeckControls(ControlManager* controls) : m_controls(controls) {}

    bool deckFlavor(int32_t deck, int32_t& flavor) const override;
    bool deckSize(int32_t pair, int32_t& size) const override;
    // Sizes 2, 3 and 4 (essential, full, advanced) on the pair's channel.
    void allowLargeDeckSizes(int32_t pair, bool allow) override;

private:
    ControlManager* m_controls;
};
