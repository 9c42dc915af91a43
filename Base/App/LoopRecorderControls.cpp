/*
 * Registers the loop recorder's controls and the per-deck state controls, tying them to the mixer
 * deck's handlers. registerControls takes its rows from the application's control table, adds the
 * labels, calls registerDeckStateControls for the controls without a row, and rebuilds the update
 * lists last. A failed registration is remembered in the result but does not stop the remaining
 * ones.
 */
#include "Base/App/LoopRecorderControls.h"

#include <initializer_list>

#include "Base/App/AppControlTable.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/Audio/Mixer/MixerDeckInterface.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"

namespace LoopRecorderControls {

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

// Without a mixer deck the handler is empty, so the control is still registered but calls nothing.
MixerDeckInterface::ControlHandler handlerOf(MixerDeckInterface* deck, int32_t id)
{
    return deck ? deck->tableHandler(id) : MixerDeckInterface::ControlHandler{};
}

} // namespace

// Leaves prepareUpdateLists to the caller; registerControls calls it after this.
bool registerDeckStateControls(ControlManager& controls, MixerDeckInterface* deck)
{
    using namespace MixerControl;
    // Engine list: their handlers switch the channel's deck and unload it,
    // which the renderer must never see half done.
    const int32_t E = ControlManager::kAudioList;
    bool all = true;
    auto add = [&](const char16_t* name, int32_t id, ControlValue hi, ControlValue def) {
        if (!controls.addControl(E, name, id, 4, id == kDeckFlavor ? 6 : 3, I(0), hi, def, handlerOf(deck, id)))
            all = false;
    };
    add(u"Deck Flavor", kDeckFlavor, I(2), I(0));
    add(u"Direct Thru Software State", kDirectThruSoftwareState, I(1), I(0));
    add(u"Direct Thru Hardware State", kDirectThruHardwareState, I(2), I(2));
    return all;
}

bool registerControls(ControlManager& controls, MixerDeckInterface& deck)
{
    using namespace EngineControl;
    using namespace MixerControl;
    bool all = true;
    // Every id listed here must have a row in AppControlTable, because the row found is
    // dereferenced directly.
    for (int32_t id : {kLoopRecorderRecord, kLoopRecorderSize, kLoopRecorderDryWet, kLoopRecorderPlayPause,
                       kLoopRecorderDel, kSourceSelect, kLoopRecorderBeatPosition, kLoopRecorderUndoRedo,
                       kLoopRecorderUndoState, kLoopRecorderState, kMicrophoneGain, kBeatTick, kInputSelect}) {
        if (!AppControlTable::registerRow(controls, *AppControlTable::find(id), deck.tableHandler(id))) all = false;
    }
    // The control is looked up by id again, so one that already held the id gets the labels too.
    if (Control* size = controls.control(kLoopRecorderSize)) {
        // Keys count up from 0 in list order: value 2 is shown as "16".
        int32_t key = 0;
        for (const char16_t* label : {u"4", u"8", u"16", u"32"}) size->setLabel(key++, label);
    }
    if (Control* source = controls.control(kSourceSelect)) {
        int32_t key = 0;
        for (const char16_t* label : {u"Main", u"Cue", u"Ext", u"Aux"}) source->setLabel(key++, label);
    }
    if (!registerDeckStateControls(controls, &deck)) all = false;
    controls.prepareUpdateLists();
    return all;
}

} // namespace LoopRecorderControls
