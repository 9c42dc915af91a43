// The loop recorder's controls and the mixer controls as the application
// registers them: names, ids, ranges, labels, all on the GUI list, their
// changes reaching the recorder through the mixer deck's handlers; a second
// registration finds every id taken.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "Base/App/LoopRecorderControls.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "tests/Base/Audio/Mixer/MixerDeckTestParts.h"

namespace {

using namespace MixerDeckTest;

// Builds a deck engine around test parts, registers the recorder and mixer controls on its control
// manager, and compares each registered control with a table of expected properties. The helper
// finds a control's pointer among the GUI list's members, which separates the controls run by the
// GUI pass from the four deck switches kept off that list. After the table come the labels and
// then live values, which are set first and reach the idle recorder only when the GUI list is
// updated. Registration therefore has to succeed before anything else is looked up.
bool onGuiList(ControlManager& c, int32_t id)
{
    const auto& members = c.listMembers(ControlManager::kUIList);
    return std::find(members.begin(), members.end(), c.control(id)) != members.end();
}

} // namespace

TEST(LoopRecorderControls, RegisteredOnTheGuiListWithTheirRangesLabelsAndHandlers)
{
    // Declared before the engine, so it is destroyed after the engine whose mixer deck was built
    // from it; the recorder checked at the end is reached through it too.
    TestParts parts;
    DeckEngine engine(std::make_unique<MixerDeck>(parts));
    ControlManager& c = *engine.getControls();
    ASSERT_TRUE(LoopRecorderControls::registerControls(c, engine.deck()));

    struct Row {
        int32_t id;
        const char16_t* name;
        uint32_t channels;
        double minimum, maximum, defaultValue;
    };
    using namespace EngineControl;
    using namespace MixerControl;
    // The last five rows have a channel per deck, the others a single channel. The hardware state
    // is the one row whose default is not 0: it starts at its maximum, 2.
    const Row rows[] = {
        {kLoopRecorderRecord, u"Loop Recorder Record", 1, 0, 1, 0},
        {kLoopRecorderSize, u"Loop Recorder Size", 1, 0, 3, 0},
        {kLoopRecorderDryWet, u"Loop Recorder Dry/Wet", 1, 0, 1, 0.0},
        {kLoopRecorderPlayPause, u"Loop Recorder Play/Pause", 1, 0, 1, 0},
        {kLoopRecorderDel, u"Loop Recorder Del", 1, 0, 1, 0},
        {kSourceSelect, u"Source Select", 1, 0, 3, 0},
        {kLoopRecorderBeatPosition, u"BeatPosition", 1, 0, 1, 0},
        {kLoopRecorderUndoRedo, u"Loop Recorder Undo/Redo", 1, 0, 1, 0},
        {kLoopRecorderUndoState, u"Undo State", 1, 0, 2, 0},
        {kLoopRecorderState, u"State", 1, 0, 4, 0},
        {kMicrophoneGain, u"Microphone Gain", 1, 0, 1, 0},
        {kBeatTick, u"Beat Tick", 4, 0, 1, 0},
        {kInputSelect, u"Input Select", 4, 0, 1, 0},
        {kDeckFlavor, u"Deck Flavor", 4, 0, 2, 0},
        {kDirectThruSoftwareState, u"Direct Thru Software State", 4, 0, 1, 0},
        {kDirectThruHardwareState, u"Direct Thru Hardware State", 4, 0, 2, 2},
    };
    for (const Row& r : rows) {
        Control* control = c.control(r.id);
        ASSERT_NE(control, nullptr) << r.id;
        EXPECT_EQ(control->name(), Hcy::GP::String(r.name)) << r.id;
        EXPECT_EQ(control->channelCount(), r.channels) << r.id;
        EXPECT_DOUBLE_EQ(control->minValue().toDouble(), r.minimum) << r.id;
        EXPECT_DOUBLE_EQ(control->maxValue().toDouble(), r.maximum) << r.id;
        EXPECT_DOUBLE_EQ(control->defaultValue().toDouble(), r.defaultValue) << r.id;
        // The deck switches run between two renders, on the engine list.
        const bool switchesDeck = r.id == kInputSelect || r.id == kDeckFlavor || r.id == kDirectThruSoftwareState ||
                                  r.id == kDirectThruHardwareState;
        // Checked in both directions: Beat Tick has four channels like the deck switches but must
        // be on the GUI list, while Input Select must be absent from it.
        EXPECT_EQ(onGuiList(c, r.id), !switchesDeck) << r.id;
    }
    // The values the mixer deck writes every block have no handler.
    for (int32_t id : {kLoopRecorderBeatPosition, kLoopRecorderUndoState, kLoopRecorderState})
        EXPECT_FALSE(c.control(id)->hasCallback()) << id;
    // A label's index is the control's value, so size 3, the top of its 0 to 3 range, reads "32".
    const char16_t* sizes[] = {u"4", u"8", u"16", u"32"};
    const char16_t* sources[] = {u"Main", u"Cue", u"Ext", u"Aux"};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(c.control(kLoopRecorderSize)->labelText(i), Hcy::GP::String(sizes[i]));
        EXPECT_EQ(c.control(kSourceSelect)->labelText(i), Hcy::GP::String(sources[i]));
    }

    // Changes reach the recorder on the GUI tick.
    IdleLoopRecorder& recorder = *parts.recorder;
    c.control(kLoopRecorderSize)->setValue(0, ControlValue::fromInt(3), true);
    c.control(kSourceSelect)->setValue(0, ControlValue::fromInt(2), true);
    c.control(kLoopRecorderDryWet)->setValue(0, ControlValue::fromFloat(0.25f), true);
    c.control(kLoopRecorderRecord)->setValue(0, ControlValue::fromInt(1), true);
    c.control(kLoopRecorderUndoRedo)->setValue(0, ControlValue::fromInt(1), true);
    // The size was already set to 3 above; -1 here shows that its handler waits for the list's
    // pass instead of running inside setValue.
    EXPECT_EQ(recorder.sizeIndex, -1);
    c.updateControls(ControlManager::kUIList);
    EXPECT_EQ(recorder.sizeIndex, 3);
    EXPECT_EQ(recorder.source.load(), 2);
    EXPECT_FLOAT_EQ(recorder.dryWet, 0.25f);
    EXPECT_TRUE(recorder.recording);
    // Undo/Redo was set once, and one pass gives exactly one buffer switch.
    EXPECT_EQ(recorder.bufferSwitches, 1);

    // Registered once only.
    EXPECT_FALSE(LoopRecorderControls::registerControls(c, engine.deck()));
}
