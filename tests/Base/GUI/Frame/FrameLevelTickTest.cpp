// The meters' GUI tick: the mixer's readings land in the level controls on
// the right channels, the clips as integers, a control nobody registered is
// skipped, and the two sink passes follow the writes in their order.

#include "Base/GUI/Frame/FrameLevelTick.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Utils/ControlValue.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// A level source with fixed readings. They all start at zero, so a test sets just the ones it
// needs and the rest stand for silence. The deck indexes an array of four without a check, so
// deckLevel takes 0 to 3 only and its caller has to keep to that range.
struct FakeLevels : FrameLevelSource {
    std::array<std::array<float, 2>, 4> pre{}, post{};
    float monitor[2]{}, master[2]{}, record[2]{};
    int32_t masterClips[2]{}, recordClips[2]{};
    void deckLevel(int32_t deck, bool postFader, float& l, float& r) const override
    {
        const auto& v = (postFader ? post : pre)[size_t(deck)];
        l = v[0];
        r = v[1];
    }
    void monitorLevel(float& l, float& r) const override { l = monitor[0], r = monitor[1]; }
    void masterLevel(float& l, float& r) const override { l = master[0], r = master[1]; }
    void masterClip(int32_t& l, int32_t& r) const override { l = masterClips[0], r = masterClips[1]; }
    void recordLevel(float& l, float& r) const override { l = record[0], r = record[1]; }
    void recordClip(int32_t& l, int32_t& r) const override { l = recordClips[0], r = recordClips[1]; }
};

// Writes each notification as one line of text, so that sinks sharing a log show their order
// relative to each other. The log pointer has no default and must be set before the sink is
// registered.
struct LoggingSink : ControlSink {
    std::vector<std::string>* log;
    std::string name;
    void onControlChanged(Control& c, int32_t channel, const ControlValue&) override
    {
        log->push_back(name + " " + std::to_string(c.id()) + "/" + std::to_string(channel));
    }
};

ControlValue F(float v) { return ControlValue::fromFloat(v); }
ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

// The level controls as the application registers them, but for leaveOut.
void registerLevels(ControlManager& m, int32_t leaveOut = 0)
{
    // Rows with four channels hold one value per deck, the others a single value on channel 0. The
    // integer flag picks the type of minimum, maximum and preset alike. A leaveOut of 0 matches no
    // id here, so the default registers the whole table.
    const struct {
        int32_t id;
        uint32_t channels;
        bool integer;
    } rows[] = {{2712, 4, false}, {2688, 4, false}, {2689, 4, false}, {2713, 4, false}, {2690, 4, false},
                {2691, 4, false}, {2692, 1, false}, {2693, 1, false}, {2694, 1, false}, {2695, 1, false},
                {2703, 1, false}, {2698, 1, false}, {2699, 1, false}, {2704, 1, true},  {2696, 1, true},
                {2697, 1, true},  {2700, 1, true},  {2701, 1, true}};
    for (const auto& r : rows) {
        if (r.id == leaveOut) continue;
        if (r.integer)
            m.addControl(0, u"Level", r.id, r.channels, 0, I(0), I(1), I(0));
        else
            m.addControl(0, u"Level", r.id, r.channels, 0, F(0), F(1), F(0));
    }
}

// Looks the control up without a null check, so the id must be a registered one.
float f(ControlManager& m, int32_t id, int32_t ch = 0) { return float(m.control(id)->currentValue(ch).toDouble()); }

} // namespace

TEST(FrameLevelTick, TheReadingsLandOnTheirControlsAndChannels)
{
    ControlManager m;
    registerLevels(m);
    FakeLevels levels;
    levels.pre[2] = {0.25f, 0.75f};
    levels.post[2] = {0.125f, 0.5f};
    levels.monitor[0] = 0.4f, levels.monitor[1] = 0.2f;
    levels.master[0] = 0.3f, levels.master[1] = 0.6f;
    levels.record[0] = 0.7f, levels.record[1] = 0.1f;
    levels.masterClips[0] = 1;
    levels.recordClips[1] = 1;
    FrameLevelTick tick(m);
    tick.publish(levels, 4);

    // 2712 and 2713 expect the mean of the two sides: (0.25 + 0.75) / 2 = 0.5 before the fader and
    // (0.125 + 0.5) / 2 = 0.3125 after it. 2703 expects the louder master side, 0.6 out of 0.3 and
    // 0.6. Channels 1 and 3 belong to silent decks and must stay 0.
    const struct {
        int32_t id, channel;
        float expected;
    } rows[] = {
        {2712, 2, 0.5f},   {2688, 2, 0.25f},   {2689, 2, 0.75f}, {2713, 2, 0.3125f}, {2690, 2, 0.125f},
        {2691, 2, 0.5f},   {2712, 1, 0.0f},    {2688, 3, 0.0f},  {2692, 0, 0.4f},    {2693, 0, 0.2f},
        {2694, 0, 0.3f},   {2695, 0, 0.6f},    {2703, 0, 0.6f},  {2698, 0, 0.7f},    {2699, 0, 0.1f},
    };
    for (const auto& r : rows) EXPECT_FLOAT_EQ(f(m, r.id, r.channel), r.expected) << r.id << "/" << r.channel;
    const struct {
        int32_t id, expected;
    } clips[] = {{2696, 1}, {2697, 0}, {2704, 1}, {2700, 0}, {2701, 1}};
    for (const auto& c : clips) {
        const ControlValue v = m.control(c.id)->currentValue(0);
        // The type is checked apart from the number, because a clip stored as a float could still
        // read as 1.
        EXPECT_EQ(v.type, ControlValue::Int) << c.id;
        EXPECT_EQ(v.toInt(), c.expected) << c.id;
    }
    // The master clip is either side's.
    levels.masterClips[0] = 0;
    levels.masterClips[1] = 1;
    tick.publish(levels, 4);
    EXPECT_EQ(m.control(2704)->currentValue(0).toInt(), 1);
    // With both sides at 0 the control must drop back: a clip is not held over from an earlier
    // tick.
    levels.masterClips[1] = 0;
    tick.publish(levels, 4);
    EXPECT_EQ(m.control(2704)->currentValue(0).toInt(), 0);
}

TEST(FrameLevelTick, AMissingControlIsSkippedAndTheTwoSinkPassesFollowInOrder)
{
    ControlManager m;
    registerLevels(m, 2713);
    std::vector<std::string> log;
    LoggingSink audio, gui;
    audio.log = gui.log = &log;
    audio.name = "list1";
    gui.name = "list2";
    m.control(2703)->registerSink(&audio, 1, Control::kAllChannels);
    m.control(2703)->registerSink(&gui, 2, Control::kAllChannels);
    FakeLevels levels;
    // A master level other than the preset 0 gives 2703 a change to report. The right side stays
    // 0, so the louder one is 0.5.
    levels.master[0] = 0.5f;
    levels.pre[2] = {0.25f, 0.75f};
    FrameLevelTick tick(m);
    tick.publish(levels, 4);
    // publish delivers both passes itself; the test triggers no delivery of its own.
    EXPECT_EQ(log, (std::vector<std::string>{"list1 2703/0", "list2 2703/0"}));
    EXPECT_FLOAT_EQ(f(m, 2712, 2), 0.5f);
    // A deck count beyond the controls' channels writes nothing out of range.
    levels.pre[2] = {0.5f, 0.5f};
    tick.publish(levels, 99);
    EXPECT_FLOAT_EQ(f(m, 2712, 2), 0.5f);
    // The sinks were declared after the manager and so are destroyed before it; the control must
    // let go of their addresses first.
    m.control(2703)->unregisterSink(&audio);
    m.control(2703)->unregisterSink(&gui);
}
