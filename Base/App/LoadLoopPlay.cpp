/*
 * Registers the "Load Loop Play" macro and writes its program as a numbered list of steps. Steps 0
 * and 1 start the load and the wait, steps 2 to 4 poll the deck's state, and steps 5 to 8 place
 * the loop, start the deck and clear the state.
 */
#include "Base/App/LoadLoopPlay.h"

#include "Base/Controls/ControlManager.h"
#include "Base/Controls/MacroControl.h"
#include "Base/Utils/GlobalConfig.h"

namespace LoadLoopPlay {

MacroControl* registerCommand(ControlManager& controls)
{
    using Step = MacroControlStep;
    const ControlValue zero = ControlValue::fromInt(0);
    const ControlValue one = ControlValue::fromInt(1);
    MacroControl* macro = controls.addMacroControl(ControlManager::kUIList, u"Load Loop Play", kCommand,
                                                   uint32_t(GlobalConfig::instance().deckCount()), 1, zero, one, zero);
    if (!macro) return nullptr;
    constexpr int32_t kThisDeck = -1;
    // Jump targets are step positions counted from 0, so a step added or removed before them means
    // changing kReported and kTest too.
    constexpr int32_t kReported = 5; // the step after the wait
    constexpr int32_t kTest = 2;
    macro->addStep(Step::set(kLoadSelected, kThisDeck, one));                                         // 0
    macro->addStep(Step::set(kState, kThisDeck, ControlValue::fromInt(kWaiting)));                    // 1
    // While the state is 1 the program goes on to the yield and jumps back here on a later tick;
    // once it is 2 it leaves for step 5.
    macro->addStep(Step::jumpIfValue(kState, kThisDeck, ControlValue::fromInt(kLoaded), kReported)); // 2
    macro->addStep(Step::yield());                                                                    // 3
    macro->addStep(Step::jump(kTest));                                                                // 4
    // One tick more, so that what the load changed (the deck's tempo, its
    // cues) has been through a control pass before the loop is placed.
    macro->addStep(Step::yield());                                                   // 5
    macro->addStep(Step::set(kLoopSet, kThisDeck, one));                             // 6
    macro->addStep(Step::set(kDeckPlay, kThisDeck, one));                            // 7
    macro->addStep(Step::set(kState, kThisDeck, ControlValue::fromInt(kIdle)));      // 8
    return macro;
}

} // namespace LoadLoopPlay
