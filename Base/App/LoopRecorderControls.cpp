#include "Base/App/LoopRecorderControls.h"

#include <initializer_list>

#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/Audio/Mixer/MixerDeckInterface.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"

namespace LoopRecorderControls {

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

} // namespace

bool registerControls(ControlManager& controls, MixerDeckInterface& deck)
{
    using namespace EngineControl;
    using namespace MixerControl;
    const int32_t G = ControlManager::kUIList;
    bool all = true;
    auto add = [&](const char16_t* name, int32_t id, uint32_t channels, int32_t kind, ControlValue lo, ControlValue hi,
                   ControlValue def) -> Control* {
        Control* control = controls.addControl(G, name, id, channels, kind, lo, hi, def, deck.tableHandler(id));
        if (!control) all = false;
        return control;
    };
    add(u"Loop Recorder Record", kLoopRecorderRecord, 1, 2, I(0), I(1), I(0));
    if (Control* size = add(u"Loop Recorder Size", kLoopRecorderSize, 1, 6, I(0), I(3), I(0))) {
        int32_t key = 0;
        for (const char16_t* label : {u"4", u"8", u"16", u"32"}) size->setLabel(key++, label);
    }
    add(u"Loop Recorder Dry/Wet", kLoopRecorderDryWet, 1, 4, F(0.0f), F(1.0f), F(1.0f));
    add(u"Loop Recorder Play/Pause", kLoopRecorderPlayPause, 1, 2, I(0), I(1), I(0));
    add(u"Loop Recorder Del", kLoopRecorderDel, 1, 1, I(0), I(1), I(0));
    if (Control* source = add(u"Source Select", kSourceSelect, 1, 6, I(0), I(3), I(0))) {
        int32_t key = 0;
        for (const char16_t* label : {u"Main", u"Cue", u"Ext", u"Aux"}) source->setLabel(key++, label);
    }
    add(u"BeatPosition", kLoopRecorderBeatPosition, 1, 0, F(0.0f), F(1.0f), F(0.0f));
    add(u"Loop Recorder Undo/Redo", kLoopRecorderUndoRedo, 1, 1, I(0), I(1), I(0));
    add(u"Undo State", kLoopRecorderUndoState, 1, 0, I(0), I(2), I(0));
    add(u"State", kLoopRecorderState, 1, 0, I(0), I(4), I(0));

    add(u"Microphone Gain", kMicrophoneGain, 1, 4, F(0.0f), F(1.0f), F(0.0f));
    add(u"Beat Tick", kBeatTick, 4, 4, F(0.0f), F(1.0f), F(0.0f));
    add(u"Input Select", kInputSelect, 4, 2, I(0), I(1), I(0));
    add(u"Deck Flavor", kDeckFlavor, 4, 6, I(0), I(2), I(0));
    add(u"Direct Thru Software State", kDirectThruSoftwareState, 4, 3, I(0), I(1), I(0));
    add(u"Direct Thru Hardware State", kDirectThruHardwareState, 4, 3, I(0), I(2), I(2));
    controls.prepareUpdateLists();
    return all;
}

} // namespace LoopRecorderControls
