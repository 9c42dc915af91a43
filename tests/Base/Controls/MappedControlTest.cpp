#include "Base/Controls/MappedControl.h"

#include "Base/Controls/ControlAdapter.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/Controllable.h"
#include "Base/Utils/GlobalConfig.h"
#include "libs/gp/String.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

using Hcy::GP::toUtf8;

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

struct Deck : Controllable {
    explicit Deck(const char16_t* name) : Controllable(name, name, nullptr) {}
};

} // namespace

TEST(MappedControlRegistry, TheHundredAndSixCommands)
{
    const std::vector<MappedControlInfo> registry = buildMappedControlRegistry();
    ASSERT_EQ(registry.size(), 106u);
    std::set<std::string> identifiers, names;
    for (size_t i = 0; i < registry.size(); ++i) {
        EXPECT_EQ(registry[i].id, int32_t(i));
        EXPECT_EQ(registry[i].identifier.rfind("MC_ID_", 0), 0u) << i;
        EXPECT_TRUE(identifiers.insert(registry[i].identifier).second) << registry[i].identifier;
        names.insert(registry[i].name);
        EXPECT_TRUE(registry[i].list == 0 || registry[i].list == 1);
        EXPECT_GE(registry[i].kind, 0);
        EXPECT_LE(registry[i].kind, 8);
        EXPECT_NE(registry[i].maximum.type, ControlValue::None) << registry[i].name;
    }
    EXPECT_EQ(names.size(), 106u);

    const GlobalConfig& config = GlobalConfig::instance();
    const float max = std::numeric_limits<float>::max();
    const struct {
        int32_t id; const char* identifier; const char* name; int32_t list, kind; ControlValue min, max, def;
    } rows[] = {
        {0, "MC_ID_DECK_SYNC_STATE", "Sync State", 1, 0, I(0), I(2), I(0)},
        {3, "MC_ID_DECK_LOAD_FROM_LIST", "Load From List", 0, 1, I(0), I(1), I(0)},
        {6, "MC_ID_DECK_PLAY", "Deck Play", 1, 2, I(0), I(1), I(0)},
        {10, "MC_ID_DECK_TEMPO", "Tempo", 1, 4, F(-100), F(100), F(1)},
        {14, "MC_ID_DECK_SCRATCH", "Scratch (internal)", 1, 4, F(-16), F(16), F(0)},
        {31, "MC_ID_DECK_FAST_LOOP_MODE", "Loop Size", 1, 3, I(0), I(config.loopSizeCount() - 1), I(7)},
        {32, "MC_ID_DECK_CUE_SET_LOOPSIZE_BEATS", "Set Loop Size in Beats", 1, 5, F(0), F(256), F(0)},
        {38, "MC_ID_DECK_CUE_SELECT", "Select Cue Point", 1, 3, I(-1), I(2147483647), I(0)},
        {44, "MC_ID_DECK_CUP_MODE", "Cup Mode", 1, 2, I(0), I(1), I(1)},
        {49, "MC_ID_DECK_CUE_QUANTIZATION", "Cue/Loop Move Size", 1, 3, I(0), I(config.moveSizeCount() - 1), I(0)},
        {50, "MC_ID_DECK_CUE_BEATJUMP", "Beatjump", 1, 5, F(-max), F(max), F(0)},
        {53, "MC_ID_DECK_STARTED_TIMESTAMP", "Started Timestamp", 1, 4, F(-max), F(max), F(-1)},
        {66, "MC_ID_MIXER_GAIN", "Gain", 1, 4, F(0), F(1), F(0.5f)},
        {83, "MC_ID_SAMPLE_SLOT_LOAD_FROM_SLOT", "Copy From Slot", 0, 3, I(-1), I(15), I(-1)},
        {85, "MC_ID_SAMPLE_SLOT_LOAD_FROM_DECK", "Load From Deck", 0, 3, I(-1), I(3), I(-1)},
        {98, "MC_ID_SAMPLE_SLOT_LOOP_SIZE", "Slot Size", 1, 3, I(0), I(22), I(11)},
        {99, "MC_ID_GLOBAL_LOOP_AUTO_DETECT_SIZE", "Auto Loop Detect Size", 0, 4, I(0), I(60), I(0)},
        {102, "MC_ID_GLOBAL_TEMPO_BEND_SENSITIVITY", "Tempo Bend Sensitivity", 0, 4, F(0), F(1), F(0.1f)},
        {103, "MC_ID_GLOBAL_TRACK_END_WARNING_TIME", "Track End Warning Time", 0, 4, F(0), F(10000), F(0)},
        {105, "MC_ID_DEBUG_LOG_EXPORT", "Logger Export", 0, 1, I(0), I(1), I(0)},
    };
    EXPECT_EQ(config.loopSizeCount() - 1, 10);
    EXPECT_EQ(config.moveSizeCount() - 1, 12);
    for (const auto& r : rows) {
        const MappedControlInfo& info = registry[size_t(r.id)];
        EXPECT_EQ(info.identifier, r.identifier);
        EXPECT_EQ(info.name, r.name);
        EXPECT_EQ(info.list, r.list) << r.name;
        EXPECT_EQ(info.kind, r.kind) << r.name;
        EXPECT_TRUE(info.minimum == r.min) << r.name;
        EXPECT_TRUE(info.maximum == r.max) << r.name;
        EXPECT_TRUE(info.defaultValue == r.def) << r.name;
    }

    // The manager makes one command of each record, in its list.
    ControlManager m;
    EXPECT_EQ(m.commandCount(), 106u);
    MappedControl* tempo = m.findConnection(10);
    ASSERT_NE(tempo, nullptr);
    EXPECT_EQ(tempo->name(), u"Tempo");
    EXPECT_EQ(tempo->identifier(), u"MC_ID_DECK_TEMPO");
    EXPECT_EQ(tempo->describe(), u"Tempo(MappedControl)");
    EXPECT_TRUE(m.isAudioListMember(tempo));
    EXPECT_FALSE(m.isAudioListMember(m.findConnection(3)));
    EXPECT_EQ(m.findConnection(106), nullptr);
    EXPECT_FALSE(m.addMappedControl(registry[10])); // once per id
}

namespace {

// One manager with three decks connected to a few commands.
class MappedValues : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (Deck* d : {&a, &b, &c}) d->setManager(&manager);
    }
    MappedControlValue* connect(Deck& d, int32_t id)
    {
        return d.connect(id, [this, &d](MappedControlValue& v) { calls.push_back({&d, v.currentValue()}); }, 1);
    }
    struct Call {
        Deck* deck;
        ControlValue value;
    };
    ControlManager manager;
    Deck a{u"Deck A"}, b{u"Deck B"}, c{u"Deck C"};
    std::vector<Call> calls;
};

} // namespace

TEST_F(MappedValues, FirstPassCallsWithTheDefaultExceptForTriggers)
{
    connect(a, 10);
    connect(a, 3);
    manager.prepareUpdateLists();
    manager.updateControls(1);
    manager.updateControls(0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FLOAT_EQ(calls[0].value.payload.f, 1.0f);

    // A trigger calls with the set value, then returns silently to 0.
    calls.clear();
    MappedControlValue* load = a.findValue(3);
    ASSERT_TRUE(manager.findConnection(3)->setValueFor(&a, I(1)));
    manager.updateControls(0);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].value.equalsInt(1));
    EXPECT_TRUE(load->currentValue().equalsInt(0));
    EXPECT_FALSE(load->testChanged(0x0001));
    manager.updateControls(0);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(MappedValues, ClampingNormalisingAndWrapping)
{
    MappedControlValue* sync = connect(a, 0);
    MappedControlValue* tempo = connect(a, 10);
    connect(a, 48);
    MappedControl* syncCommand = manager.findConnection(0);
    syncCommand->setValueFor(&a, I(5));
    EXPECT_TRUE(sync->currentValue().equalsInt(2));
    syncCommand->setValueFor(&a, I(0));
    syncCommand->setValueFor(&a, F(1.5f)); // wrong type: the maximum
    EXPECT_TRUE(sync->currentValue().equalsInt(2));
    EXPECT_TRUE(sync->previousValue().equalsInt(0));

    tempo->setNormalized(0.5f, true);
    EXPECT_FLOAT_EQ(tempo->currentValue().payload.f, 0.0f);
    sync->setNormalized(0.5f, true);
    EXPECT_TRUE(sync->currentValue().equalsInt(1));

    MappedControl* mode = manager.findConnection(48);
    EXPECT_TRUE(mode->setValueWrappedFor(&a, I(5)));
    EXPECT_TRUE(a.findValue(48)->currentValue().equalsInt(1));
    EXPECT_TRUE(mode->setValueWrappedFor(&a, I(3)));
    EXPECT_TRUE(a.findValue(48)->currentValue().equalsInt(3));
    EXPECT_TRUE(manager.findConnection(10)->setValueClampedFor(&a, F(-300)));
    EXPECT_FLOAT_EQ(tempo->currentValue().payload.f, -100.0f);
    EXPECT_TRUE(manager.findConnection(10)->resetToDefaultFor(&a));
    EXPECT_FLOAT_EQ(tempo->currentValue().payload.f, 1.0f);
    EXPECT_FALSE(manager.findConnection(10)->setValueFor(&b, F(3))); // b has no value

    // An equal value changes nothing.
    tempo->clearChangedBits(0x7007);
    EXPECT_TRUE(tempo->setValue(F(1.0f), true, true));
    EXPECT_FALSE(tempo->testChanged(0x7007));
    tempo->setValue(F(2.0f), false, false);
    EXPECT_FALSE(tempo->testChanged(0x7007));
    tempo->markChanged();
    EXPECT_TRUE(tempo->testChanged(0x7007));

    // Excluded keys only for kinds 3 and 6.
    connect(a, 62);
    a.findValue(62)->excludeValue(4);
    EXPECT_FALSE(a.findValue(62)->isValueAllowed(4));
    EXPECT_TRUE(a.findValue(62)->isValueAllowed(5));
    tempo->excludeValue(4);
    EXPECT_TRUE(tempo->isValueAllowed(4));
}

TEST_F(MappedValues, OneShotCallsTwiceAndSetForAllInConnectionOrder)
{
    connect(b, 32);
    connect(a, 32);
    manager.prepareUpdateLists();
    manager.updateControls(1);
    calls.clear();
    MappedControl* beats = manager.findConnection(32);
    beats->setValueForAll(F(4.0f));
    manager.updateControls(1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].deck, &b); // connection order
    EXPECT_EQ(calls[1].deck, &a);
    EXPECT_FLOAT_EQ(calls[1].value.payload.f, 4.0f);
    // Kind 5 resets silently: the next pass calls nothing.
    EXPECT_FLOAT_EQ(a.findValue(32)->currentValue().payload.f, 0.0f);
    manager.updateControls(1);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(beats->channelCount(), 2u);
    EXPECT_EQ(beats->singleValue(), nullptr);
}

// A button ("Cue", command 42: an integer 0..1) pressed and released again
// before the pass that dispatches it, as a quick click does within one audio
// block: the callback hears the press, then the release. A press that
// stands over a pass, or a value that is no button, is heard once as it
// stands.
TEST_F(MappedValues, AQuickClickOfAButtonIsHeardAsPressThenRelease)
{
    MappedControlValue* cue = connect(a, 42);
    MappedControlValue* key = connect(a, 24); // "Key": no 0..1 button
    manager.prepareUpdateLists();
    for (int list : {0, 1}) manager.updateControls(list);
    calls.clear();
    auto pass = [this] {
        for (int list : {0, 1}) manager.updateControls(list);
    };
    auto heard = [this] {
        std::vector<int32_t> out;
        for (const Call& c : calls) out.push_back(c.value.toInt());
        calls.clear();
        return out;
    };

    cue->setValue(I(1), true, true);
    cue->setValue(I(0), true, true);
    pass();
    EXPECT_EQ(heard(), (std::vector<int32_t>{1, 0}));
    EXPECT_TRUE(cue->currentValue().equalsInt(0)) << "released after the pass";
    pass();
    EXPECT_TRUE(heard().empty()) << "the missed press is played once";

    // Pressed over a pass, released over the next: each edge once.
    cue->setValue(I(1), true, true);
    pass();
    cue->setValue(I(0), true, true);
    pass();
    EXPECT_EQ(heard(), (std::vector<int32_t>{1, 0}));

    // Released, pressed again before the pass: it stands pressed, heard once.
    cue->setValue(I(1), true, true);
    pass();
    heard();
    cue->setValue(I(0), true, true);
    cue->setValue(I(1), true, true);
    pass();
    EXPECT_EQ(heard(), (std::vector<int32_t>{1}));
    cue->setValue(I(0), true, true);
    pass();
    heard();

    // A value that is no button keeps only where it stands.
    const ControlValue keyBefore = key->currentValue();
    key->setValue(F(3.0f), true, true);
    key->setValue(keyBefore, true, true);
    pass();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].value, keyBefore);
}

// A deck whose value reports to its channel, and a channel passing its
// value on to the deck (as a mixer channel and its track deck do): a quick
// click on the deck is heard there as one press and one release, not twice
// over through the channel's copy coming back down.
TEST(MappedButtons, AQuickClickOnAValueItsParentMirrorsAndPassesBackIsHeardOncePerEdge)
{
    ControlManager manager;
    Controllable channel(u"Channel", u"Channel", nullptr);
    Controllable deck(u"Deck", u"Deck", &channel);
    channel.setManager(&manager);
    deck.setManager(&manager);
    std::vector<int32_t> heard;
    // The deck connects first, as decks do before their channel: its
    // dispatch runs before the channel's in each pass.
    MappedControlValue* clicked =
        deck.connect(42, [&](MappedControlValue& v) { heard.push_back(v.currentValue().toInt()); }, 0);
    channel.connect(42, [&](MappedControlValue& v) { deck.setControlValue(42, v.currentValue()); }, 1);
    manager.prepareUpdateLists();
    for (int pass = 0; pass < 2; ++pass)
        for (int list : {0, 1}) manager.updateControls(list);
    heard.clear();

    clicked->setValue(I(1), true, true);
    clicked->setValue(I(0), true, true);
    for (int pass = 0; pass < 4; ++pass)
        for (int list : {0, 1}) manager.updateControls(list);
    EXPECT_EQ(heard, (std::vector<int32_t>{1, 0}));
}

TEST_F(MappedValues, SinksOfAValue)
{
    struct Sink : MappedValueSink {
        std::vector<std::pair<void*, ControlValue>> calls;
        void onMappedValueChanged(void* context, MappedControlValue& v) override
        {
            calls.emplace_back(context, v.currentValue());
        }
    } sink;
    MappedControlValue* gain = connect(a, 66);
    int context = 0;
    gain->registerSink(&sink, 2, &context);
    manager.notifySinks(1, 0x1000);
    EXPECT_TRUE(sink.calls.empty());
    manager.notifySinks(2, 0x2000); // pending since the value was made
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].first, &context);
    manager.notifySinks(2, 0x2000);
    EXPECT_EQ(sink.calls.size(), 1u);
    gain->setValue(F(0.25f), true, false);
    manager.notifySinks(2, 0x2000);
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_FLOAT_EQ(sink.calls[1].second.payload.f, 0.25f);
    gain->unregisterSink(&sink);
    gain->setValue(F(0.5f), true, false);
    manager.notifySinks(2, 0x2000);
    EXPECT_EQ(sink.calls.size(), 2u);
}

TEST_F(MappedValues, ForwardTargetMirrorsIntoAnAdapterChannel)
{
    connect(a, 10);
    Control target(&manager, u"Target", 1, 4, 4, F(-100), F(100), F(0));
    MappedControl* tempo = manager.findConnection(10);
    tempo->setForwardTargetFor(&target, 2, &a);
    target.clearChangeBits(0x7007);
    tempo->setValueFor(&a, F(12.0f));
    EXPECT_FLOAT_EQ(target.currentValue(2).payload.f, 12.0f);
    EXPECT_TRUE(target.testChanged(2, 0x7007));
    a.findValue(10)->setValue(F(13.0f), true, false); // not forwarded
    EXPECT_FLOAT_EQ(target.currentValue(2).payload.f, 12.0f);
}

// A write of the value a command's value holds already changes nothing and
// reports no change; the clamp still applies where the held value lies
// outside the range: a command whose default is out of its range clamps
// a write of that very default like any other value.
TEST_F(MappedValues, AnEqualWriteKeepsTheValueUnlessTheClampWouldMoveIt)
{
    struct Case {
        const char* name;
        ControlValue minimum, maximum, fallback, write, expected;
        bool changed;
    };
    const Case cases[] = {
        {"float, default inside", F(0.0f), F(1.0f), F(0.5f), F(0.5f), F(0.5f), false},
        {"int, default at the top", I(0), I(3), I(3), I(3), I(3), false},
        {"int, default above the range", I(0), I(10), I(20), I(20), I(10), true},
        {"float, default below the range", F(-1.0f), F(1.0f), F(-5.0f), F(-5.0f), F(-1.0f), true},
        {"a new value", F(0.0f), F(1.0f), F(0.5f), F(0.25f), F(0.25f), true},
        {"-0.0 over +0.0 is equal", F(-1.0f), F(1.0f), F(0.0f), F(-0.0f), F(0.0f), false},
    };
    int32_t id = 3000;
    for (const Case& c : cases) {
        MappedControl command(&manager, id++, u"Test", u"test", 0, c.minimum, c.maximum, c.fallback);
        MappedControlValue* value = command.addValue(&a, {}, false);
        ASSERT_NE(value, nullptr) << c.name;
        value->clearChangedBits(ControlChange::All);
        EXPECT_TRUE(value->setValue(c.write, true, false)) << c.name;
        const ControlValue now = value->currentValue();
        EXPECT_EQ(now.pack(), c.expected.pack()) << c.name;
        EXPECT_EQ(value->testChanged(ControlChange::All), c.changed) << c.name;
        EXPECT_EQ(value->previousValue().pack(), c.fallback.pack()) << c.name;
        // Once held, the same value again changes nothing.
        value->clearChangedBits(ControlChange::All);
        value->setValue(now, true, false);
        EXPECT_FALSE(value->testChanged(ControlChange::All)) << c.name;
        EXPECT_EQ(value->currentValue().pack(), now.pack()) << c.name;
    }
}
