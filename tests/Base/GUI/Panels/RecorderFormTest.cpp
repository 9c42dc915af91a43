// The mix recorder's panel: the status line's texts for sizes and times at
// their edges (the kilobyte and megabyte branches, hours without padding,
// sizes beyond any file), the record and cut buttons following the
// recorder, the broadcast button's blink, and a record button that stays
// disabled when recording is not available.

#include "Base/GUI/Panels/RecorderForm.h"

#include "Base/Controls/ControlManager.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/SwitchControl.h"
#include "tests/support/PanelHarness.h"

#include "PanelEngineFake.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Exercises the recorder panel against a recorder that is only a struct: a test writes
// engine.state, calls updateStatus on the form and reads the widgets back. The fixture has to fill
// the control table before a test builds its form, as the form's bindings and the record button's
// enabled state are checked right after construction. The status text is also checked on its own,
// through a static function that needs neither form nor harness.
ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

class RecorderEngine : public PanelEngineFake {
public:
    using PanelEngineFake::PanelEngineFake;
    // Hands out a copy on each call, so a change a test makes to state reaches the form at its
    // next updateStatus, with nothing to notify.
    RecorderState panelRecorderState() override { return state; }
    RecorderState state;
};

class RecorderPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so no form is built over a harness
        // that did not start.
        ASSERT_TRUE(rig.start()) << rig.why;
        Hcy::TKL::registerControlType(Hcy::TKL::SliderControl::registeredTypeName(), &Hcy::TKL::SliderControl::create);
        using namespace RecorderControls;
        rig.engine.add(kAudioRecorderGain, u"Audio Recorder Gain", 1, 4);
        for (int32_t id : {kAudioRecorderOn, kBroadcastingOn}) rig.engine.add(id, u"On", 1, 2, I(0), I(1), I(0));
        for (int32_t id : {kAudioRecorderCut, kEditLastRecordedTrack, kDeleteLastRecordedTrack})
            rig.engine.add(id, u"Trigger", 1, 1, I(0), I(1), I(0));
        for (int32_t id : {kRecordLevelLeft, kRecordLevelRight}) rig.engine.add(id, u"Level", 1, 0);
        for (int32_t id : {kRecordClipLeft, kRecordClipRight}) rig.engine.add(id, u"Clip", 1, 3, I(0), I(1), I(0));
    }
    PanelRig::PanelHarness rig;
    // Built from rig, so it must stay declared after it: members are constructed in this order and
    // destroyed in reverse.
    RecorderEngine engine{rig};
};

TEST(RecorderStatus, SizesAndTimesReadAsTheRecorderReportsThem)
{
    // 1'048'575 bytes are 1023.999 kB and round up to 1024 kB; one byte more switches to
    // megabytes. 3'725 s are 1 h, 2 min and 5 s. The last row divides 2^63 by 2^20, giving 2^43
    // MB, and 2^40 s leave 2176 s after the whole hours, which is 36:16. Without recording, the
    // size and time are ignored.
    const struct {
        bool recording;
        uint64_t bytes, seconds;
        const char16_t* text;
    } cases[] = {
        {false, 5'000'000, 99, u"Not Rec."},
        {true, 0, 0, u"Rec. 0 kB (0:00:00)"},
        {true, 1'048'575, 59, u"Rec. 1024 kB (0:00:59)"},
        {true, 1'048'576, 3'725, u"Rec. 1.0 MB (1:02:05)"},
        {true, 1'572'864, 36'000, u"Rec. 1.5 MB (10:00:00)"},
        {true, 1ull << 63, 1ull << 40, u"Rec. 8796093022208.0 MB (305419896:36:16)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioRecorderForm::statusText(c.recording, c.bytes, c.seconds), Hcy::GP::String(c.text))
            << c.bytes << " bytes, " << c.seconds << " s";
}

TEST_F(RecorderPanel, TheButtonsFollowTheRecorderAndALostBroadcastBlinks)
{
    AudioRecorderForm form(&engine);
    EXPECT_EQ(form.panelFormId(), 119);
    EXPECT_EQ(form.skippedBindings(), 0);
    auto* record = dynamic_cast<Hcy::TKL::SwitchControl*>(form.findControl(AudioRecorderForm::kRecordKey));
    auto* status = dynamic_cast<Hcy::TKL::LabelControl*>(form.findControl(AudioRecorderForm::kStatusKey));
    auto* broadcast = dynamic_cast<Hcy::TKL::SwitchControl*>(form.findControl(AudioRecorderForm::kBroadcastKey));
    ASSERT_TRUE(record && status && broadcast);
    EXPECT_FALSE(form.findControl(33)->isVisible()) << "delete-last starts hidden";
    form.updateStatus();
    EXPECT_EQ(status->textPanel().text(), u"Not Rec.");
    EXPECT_EQ(record->value(), 0);
    EXPECT_FALSE(form.findControl(AudioRecorderForm::kCutKey)->isEnabled());

    engine.state.recording = true;
    engine.state.bytesSinceCut = 2'097'152;
    engine.state.secondsSinceCut = 12;
    form.updateStatus();
    EXPECT_EQ(status->textPanel().text(), u"Rec. 2.0 MB (0:00:12)");
    EXPECT_EQ(record->value(), 1);
    EXPECT_TRUE(form.findControl(AudioRecorderForm::kCutKey)->isEnabled());

    // Switched on without a connection: bit 3 of the counter, 8 ticks on,
    // 8 off.
    engine.state.broadcastOn = true;
    // The value is noted after each update and compared later: ticks 0 to 7 read 0, 8 to 15 read
    // 1, and so on. Tick 0 starts a full off phase, so the two updates made before broadcasting
    // was on must not have shifted the blink.
    std::vector<int32_t> seen;
    for (int i = 0; i < 32; ++i) {
        form.updateStatus();
        seen.push_back(broadcast->value());
    }
    for (int i = 0; i < 32; ++i) EXPECT_EQ(seen[size_t(i)], (i >> 3) & 1) << i;
    // Connected: on, and the counter rests.
    engine.state.broadcastConnected = true;
    const uint32_t counter = form.blinkCounter();
    form.updateStatus();
    EXPECT_EQ(broadcast->value(), 1);
    EXPECT_EQ(form.blinkCounter(), counter);
    // Connecting blinks even while connected.
    engine.state.broadcastConnecting = true;
    form.updateStatus();
    EXPECT_EQ(form.blinkCounter(), counter + 1);
    // Off.
    engine.state = {};
    // The cleared state also drops the connecting flag that was blinking a moment ago, so the
    // button must end at 0 whatever phase the counter had reached.
    form.updateStatus();
    EXPECT_EQ(broadcast->value(), 0);
}

TEST_F(RecorderPanel, RecordingUnavailableAtConstructionKeepsTheRecordButtonDisabled)
{
    // Must come before the form is built, because the test is about the state the form finds in
    // its constructor.
    rig.engine.control(RecorderControls::kAudioRecorderOn)->setChannelEnabled(0, false);
    AudioRecorderForm form(&engine);
    EXPECT_FALSE(form.findControl(AudioRecorderForm::kRecordKey)->isEnabled());
}

} // namespace
