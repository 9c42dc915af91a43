// The decks' state the layouts follow, read from the engine's controls:
// the flavour per deck, the size per deck pair, the large sizes refused
// and admitted again on a pair's channel, and a missing control unreadable.

#include "Base/App/LayoutDeckControls.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"

#include <gtest/gtest.h>

TEST(LayoutDeckControls, FlavoursAndSizesComeFromTheControlsAndLargeSizesCanBeRefused)
{
    ControlManager controls;
    EngineLayoutDeckControls decks(&controls);
    int32_t value = -1;
    EXPECT_FALSE(decks.deckFlavor(0, value)) << "no control yet";
    EXPECT_FALSE(decks.deckSize(0, value));
    decks.allowLargeDeckSizes(0, false); // nothing to do, no crash

    Control* flavor = controls.addControl(ControlManager::kUIList, u"Deck Flavor", EngineLayoutDeckControls::kDeckFlavorControl,
                                          4, 3, ControlValue::fromInt(0), ControlValue::fromInt(2), ControlValue::fromInt(0));
    Control* size = controls.addControl(ControlManager::kUIList, u"Deck Size", EngineLayoutDeckControls::kDeckSizeControl, 2,
                                        3, ControlValue::fromInt(0), ControlValue::fromInt(4), ControlValue::fromInt(3));
    ASSERT_NE(flavor, nullptr);
    ASSERT_NE(size, nullptr);
    flavor->setValue(2, ControlValue::fromInt(1), false);
    ASSERT_TRUE(decks.deckFlavor(2, value));
    EXPECT_EQ(value, 1);
    ASSERT_TRUE(decks.deckFlavor(0, value));
    EXPECT_EQ(value, 0);
    EXPECT_FALSE(decks.deckFlavor(4, value)) << "four decks";
    ASSERT_TRUE(decks.deckSize(1, value));
    EXPECT_EQ(value, 3);
    EXPECT_FALSE(decks.deckSize(2, value)) << "two pairs";

    decks.allowLargeDeckSizes(1, false);
    for (int32_t v = 0; v <= 4; ++v) {
        EXPECT_EQ(size->isValueAllowed(ControlValue::fromInt(v), 1), v < 2) << v;
        EXPECT_TRUE(size->isValueAllowed(ControlValue::fromInt(v), 0)) << "the other pair keeps them";
    }
    decks.allowLargeDeckSizes(1, true);
    for (int32_t v = 0; v <= 4; ++v) EXPECT_TRUE(size->isValueAllowed(ControlValue::fromInt(v), 1)) << v;
}
