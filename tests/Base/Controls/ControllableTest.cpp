#include "Base/Controls/Controllable.h"

#include "Base/Controls/ControlAdapter.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Controls/MappedControl.h"
#include "Base/Controls/MappedControlIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }

constexpr int32_t kTempo = 10;
constexpr int32_t kPlay = 6;
constexpr int32_t kQuant = 37;
constexpr int32_t kSync = 0;

struct Deck : Controllable {
    explicit Deck(const char16_t* name, Controllable* parent = nullptr) : Controllable(name, u"Decks", parent) {}
};

class Controllables : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (Deck* d : {&x, &y}) d->setManager(&manager);
        manager.prepareUpdateLists();
    }
    void pass()
    {
        manager.updateControls(1);
        manager.updateControls(0);
    }
    ControlManager manager;
    Deck x{u"X"}, y{u"Y"};
};

} // namespace

TEST_F(Controllables, ConnectFormsAndValueAccess)
{
    EXPECT_EQ(x.path(), "Decks::X");
    EXPECT_EQ(x.manager(), &manager);
    EXPECT_EQ(manager.controllables().count(&x), 1u);
    int called = 0;
    EXPECT_TRUE(x.connect(kTempo, [&](MappedControlValue&) { ++called; }));
    MappedControlValue* play = x.connect(kPlay, 0);
    ASSERT_NE(play, nullptr);
    EXPECT_TRUE(play->notifiesOwner());
    EXPECT_FALSE(x.findValue(kTempo)->notifiesOwner());
    EXPECT_EQ(x.connect(kPlay, 1), play); // connected already: the same value
    EXPECT_TRUE(play->notifiesOwner());
    EXPECT_EQ(x.connect(500, 0), nullptr); // no such command
    EXPECT_TRUE(x.isConnected(kTempo));
    EXPECT_FALSE(x.isConnected(kSync));
    EXPECT_FALSE(x.controlValue(kSync).has_value());
    EXPECT_FLOAT_EQ(x.controlValue(kTempo)->payload.f, 1.0f);

    EXPECT_TRUE(x.setControlValue(kTempo, F(5.0f)));
    EXPECT_FLOAT_EQ(x.controlValue(kTempo)->payload.f, 5.0f);
    EXPECT_TRUE(x.setControlValueClamped(kTempo, F(500.0f)));
    EXPECT_FLOAT_EQ(x.controlValue(kTempo)->payload.f, 100.0f);
    EXPECT_TRUE(x.resetControlValue(kTempo));
    EXPECT_FLOAT_EQ(x.controlValue(kTempo)->payload.f, 1.0f);
    EXPECT_FALSE(x.setControlValue(kSync, I(1)));

    EXPECT_TRUE(x.clearCallbackPending(kTempo));
    EXPECT_FALSE(x.isCallbackPending(kTempo));
    EXPECT_TRUE(x.markCallbackPending(kTempo));
    EXPECT_TRUE(x.isCallbackPending(kTempo));
    EXPECT_FALSE(x.markCallbackPending(kSync));
    pass();
    EXPECT_EQ(called, 1);

    std::vector<int32_t> ids;
    x.forEachValue([&](MappedControlValue& v) { ids.push_back(v.commandId()); });
    EXPECT_EQ(ids, (std::vector<int32_t>{kPlay, kTempo}));

    // Nothing works without a manager.
    Deck loose(u"Loose");
    EXPECT_EQ(loose.connect(kTempo, 0), nullptr);
    EXPECT_FALSE(loose.isConnected(kTempo));
}

TEST_F(Controllables, AdapterChannelsShowTheBoundOwners)
{
    x.connect(kTempo, 1);
    y.connect(kTempo, 1);
    ControlAdapter* adapter = manager.addControlAdapter(500, 4, kTempo, 0);
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->name(), u"Tempo");
    EXPECT_EQ(adapter->describe(), u"Tempo(ControlAdapter)");
    EXPECT_TRUE(adapter->isAdapter());
    EXPECT_EQ(adapter->kind(), 4);
    EXPECT_TRUE(manager.isAudioListMember(adapter)); // as its command
    EXPECT_EQ(adapter->self(), manager.findConnection(kTempo));
    EXPECT_EQ(manager.addControlAdapter(501, 4, 999, 0), nullptr);
    EXPECT_EQ(manager.addControlAdapter(500, 4, kTempo, 0), nullptr);

    manager.bindChannel(0, 2, &x);
    manager.bindChannel(0, 3, &y);
    manager.bindChannel(7, 1, &x); // no such mapping: nothing
    EXPECT_EQ(manager.controllableForChannel(0, 2), &x);
    EXPECT_EQ(manager.channelForControllable(0, &y), 3);
    Deck unbound(u"Unbound");
    EXPECT_EQ(manager.channelForControllable(0, &unbound), -1);
    EXPECT_EQ(manager.controllableForChannel(7, 2), nullptr);

    // A forwarded change of the owner's value shows in the adapter channel, marked.
    adapter->clearChangeBits(0x7007);
    manager.findConnection(kTempo)->setValueFor(&x, F(7.0f));
    EXPECT_FLOAT_EQ(adapter->currentValue(2).payload.f, 7.0f);
    EXPECT_TRUE(adapter->testChanged(2, 0x0002));
    manager.findConnection(kTempo)->setValueForAll(F(9.0f));
    EXPECT_TRUE(adapter->testChanged(3, 0x0002));
    EXPECT_FLOAT_EQ(adapter->currentValue(3).payload.f, 9.0f);
    EXPECT_FLOAT_EQ(adapter->previousValue(3).payload.f, 1.0f);

    // Setting an adapter channel sets the owner's value.
    EXPECT_TRUE(adapter->setValue(3, F(-20.0f), true));
    EXPECT_FLOAT_EQ(y.controlValue(kTempo)->payload.f, -20.0f);
    EXPECT_FLOAT_EQ(x.controlValue(kTempo)->payload.f, 9.0f);
    adapter->resetChannel(3); // only the adapter's own cell
    EXPECT_FLOAT_EQ(y.controlValue(kTempo)->payload.f, -20.0f);

    // An unbound channel reads the default; setting it stores only its cell.
    EXPECT_FLOAT_EQ(adapter->currentValue(0).payload.f, 1.0f);
    EXPECT_TRUE(adapter->setValue(0, F(3.0f), true));
    EXPECT_FLOAT_EQ(x.controlValue(kTempo)->payload.f, 9.0f);

    // Rebinding a bound channel keeps its first owner, and the refused owner
    // does not write into the channel.
    Deck z(u"Z");
    z.setManager(&manager);
    z.connect(kTempo, 1);
    manager.bindChannel(0, 2, &z);
    EXPECT_EQ(manager.controllableForChannel(0, 2), &x);
    z.setControlValue(kTempo, F(55.0f));
    EXPECT_FLOAT_EQ(adapter->currentValue(2).payload.f, 9.0f);

    // Attachments of an adapter go to its command.
    Control* other = manager.addControlByKind(1, u"Other", 600, 1, 2);
    adapter->attach(other);
    const auto& attached = manager.findConnection(kTempo)->attachments();
    ASSERT_EQ(attached.size(), 1u);
    EXPECT_EQ(attached[0], other);
}

// The mixer deck binds its owners before the engine registers the table's
// adapters: an owner's later change must still mark the adapter channel
// (else the adapter's callbacks never hear it).
TEST_F(Controllables, AdapterRegisteredAfterTheBindingHearsTheOwners)
{
    x.connect(kTempo, 1);
    y.connect(kTempo, 1);
    manager.bindChannel(1, 0, &x);
    manager.bindChannel(1, 3, &y);
    std::vector<std::pair<int32_t, float>> heard;
    ControlAdapter* adapter = manager.addControlAdapter(520, 2, kTempo, 1);
    ASSERT_NE(adapter, nullptr);
    adapter->setExtraCallback([&](int32_t ch, const ControlValue& v) { heard.emplace_back(ch, v.payload.f); });
    manager.prepareUpdateLists();
    manager.updateControls(1);
    heard.clear();

    x.setControlValue(kTempo, F(1.25f));
    EXPECT_TRUE(adapter->testChanged(0, 0x0001));
    manager.updateControls(1);
    EXPECT_EQ(heard, (std::vector<std::pair<int32_t, float>>{{0, 1.25f}}));
    // Channel 3 is beyond the adapter's two channels: nothing forwards there.
    EXPECT_EQ(y.findValue(kTempo)->forwardControl(), nullptr);
}

// The adapter's channels follow the owners as they come and go: one that
// connects after its binding shows at once, one that goes away leaves the
// channel at the default.
TEST_F(Controllables, AdapterChannelsFollowOwnersConnectingAndLeaving)
{
    ControlAdapter* adapter = manager.addControlAdapter(530, 4, kTempo, 0);
    ASSERT_NE(adapter, nullptr);
    auto late = std::make_unique<Deck>(u"Late");
    late->setManager(&manager);
    manager.bindChannel(0, 1, late.get());
    EXPECT_EQ(adapter->boundValue(1), nullptr);
    late->connect(kTempo, 1);
    ASSERT_NE(adapter->boundValue(1), nullptr);
    adapter->clearChangeBits(0x7007);
    late->setControlValue(kTempo, F(1.5f));
    EXPECT_FLOAT_EQ(adapter->currentValue(1).payload.f, 1.5f);
    EXPECT_TRUE(adapter->testChanged(1, 0x0001)) << "its changes reach the adapter's channel";
    late.reset();
    EXPECT_EQ(adapter->boundValue(1), nullptr);
    EXPECT_FLOAT_EQ(adapter->currentValue(1).payload.f, 1.0f);
    EXPECT_EQ(manager.controllableForChannel(0, 1), nullptr);
}

TEST_F(Controllables, AdapterWithoutMapping)
{
    x.connect(kSync, 1);
    ControlAdapter* single = manager.addControlAdapter(510, 2, kSync, 99);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->mapping(), nullptr);
    single->setValue(1, I(2), true); // the only owner's value
    EXPECT_TRUE(x.controlValue(kSync)->equalsInt(2));
    EXPECT_TRUE(single->currentValue(0).equalsInt(2));

    y.connect(kSync, 1); // two owners: the adapter shows its default
    EXPECT_TRUE(single->currentValue(0).equalsInt(0));
    single->setValue(1, I(1), true);
    EXPECT_TRUE(x.controlValue(kSync)->equalsInt(2));
    EXPECT_TRUE(y.controlValue(kSync)->equalsInt(0));
}

TEST_F(Controllables, ChildReportsReachTheParent)
{
    Deck parent(u"Parent");
    parent.setManager(&manager);
    Deck child(u"Child", &parent);
    child.setManager(&manager);
    EXPECT_EQ(child.parent(), &parent);
    parent.connect(kTempo, 1);
    parent.connect(kPlay, 1);
    child.connect(kTempo, 0); // reports to the parent
    child.connect(kPlay, 0);

    std::vector<std::string> seen;
    parent.setChildCallback(kPlay, [&](Controllable& from, MappedControlValue& v) {
        seen.push_back(from.path() + "=" + std::to_string(v.currentValue().toInt()));
    });
    child.setControlValue(kPlay, I(1));
    EXPECT_EQ(seen, (std::vector<std::string>{"Decks::Child=1"}));
    EXPECT_TRUE(parent.controlValue(kPlay)->equalsInt(0)); // handled by the callback
    child.setControlValue(kTempo, F(4.0f)); // copied one level up
    EXPECT_FLOAT_EQ(parent.controlValue(kTempo)->payload.f, 4.0f);

    int defaults = 0;
    parent.setDefaultChildCallback([&](Controllable&, MappedControlValue&) { ++defaults; });
    child.setControlValue(kTempo, F(5.0f));
    EXPECT_EQ(defaults, 1);
    EXPECT_FLOAT_EQ(parent.controlValue(kTempo)->payload.f, 4.0f);
}

TEST_F(Controllables, TempoBendInheritsFromItsDeck)
{
    Deck deck(u"Deck A");
    deck.setManager(&manager);
    deck.connect(kTempo, 1);
    TempoBend bend(deck);
    bend.setManager(&manager);
    bend.connect(11, 0);
    EXPECT_EQ(bend.name(), u"Tempo Bend");
    EXPECT_EQ(bend.groupName(), u"Decks");
    EXPECT_EQ(bend.path(), "Decks::Tempo Bend");
    deck.setControlValue(kTempo, F(3.0f));
    EXPECT_FLOAT_EQ(bend.controlValueInherited(kTempo)->payload.f, 3.0f);
    EXPECT_FLOAT_EQ(bend.controlValueInherited(11)->payload.f, 0.0f);
    EXPECT_FALSE(bend.controlValueInherited(kSync).has_value());
}

TEST_F(Controllables, TempoBendStepsAndProgressiveGrowth)
{
    Deck deck(u"Deck A");
    deck.setManager(&manager);
    deck.connect(MappedCommand::kDeckTempoBend, 1);
    TempoBend bend(deck);
    EXPECT_FALSE(bend.registerControls(nullptr));
    ASSERT_TRUE(bend.registerControls(&manager));
    EXPECT_TRUE(bend.isConnected(MappedCommand::kGlobalTempoBendProgressive));
    EXPECT_TRUE(bend.isConnected(MappedCommand::kGlobalTempoBendSensitivity));
    bend.setControlValue(MappedCommand::kGlobalTempoBendSensitivity, F(1.0f));
    auto bent = [&] { return deck.controlValue(MappedCommand::kDeckTempoBend)->payload.f; };

    // Held: the whole step; released (or any other direction): 0.
    for (auto [direction, expected] : {std::pair{1, 0.015625f}, {-1, -0.015625f}, {0, 0.0f}, {2, 0.0f}}) {
        bend.bend(direction);
        EXPECT_FLOAT_EQ(bent(), expected) << direction;
    }
    bend.setControlValue(MappedCommand::kGlobalTempoBendSensitivity, F(0.5f));
    EXPECT_FLOAT_EQ(bend.bendStep(-1), -0.0078125f);

    // Progressive: 5 % of the step more with every call, until the
    // command's range (-1..1) holds it; the release ends it at once.
    bend.setControlValue(MappedCommand::kGlobalTempoBendSensitivity, F(1.0f));
    bend.setControlValue(MappedCommand::kGlobalTempoBendProgressive, I(1));
    EXPECT_TRUE(bend.isProgressive());
    for (int n = 1; n <= 100; ++n) {
        bend.bend(1);
        EXPECT_NEAR(bent(), n * 0.00078125, 1e-6) << n;
    }
    for (int n = 0; n < 1300; ++n) bend.bend(1);
    EXPECT_FLOAT_EQ(bent(), 1.0f);
    EXPECT_GT(bend.accumulatedBend(), 1.0f);
    bend.bend(0);
    EXPECT_FLOAT_EQ(bent(), 0.0f);
    EXPECT_EQ(bend.accumulatedBend(), 0.0f);
}

TEST_F(Controllables, MappedCommandIdsNameTheRegistryEntries)
{
    const MappedControlRegistry registry = buildMappedControlRegistry();
    ASSERT_EQ(int32_t(registry.size()), MappedCommand::kCount);
    const std::pair<int32_t, const char*> named[] = {
        {MappedCommand::kDeckSyncState, "MC_ID_DECK_SYNC_STATE"},
        {MappedCommand::kDeckPlay, "MC_ID_DECK_PLAY"},
        {MappedCommand::kDeckTempoBendFwdBack, "MC_ID_DECK_TEMPO_BEND_FWD_BACK"},
        {MappedCommand::kDeckBaseBpm, "MC_ID_DECK_BASE_BPM"},
        {MappedCommand::kDeckSeek, "MC_ID_DECK_SEEK"},
        {MappedCommand::kMixerCue, "MC_ID_MIXER_CUE"},
        {MappedCommand::kUnifiedAdaptivePrimary1, "MC_ID_UNIFIED_ADAPTIVE_PRIMARY_1"},
        {MappedCommand::kUnifiedAdaptiveSecondary4, "MC_ID_UNIFIED_ADAPTIVE_SECONDARY_4"},
        {MappedCommand::kGlobalTrackEndWarningTime, "MC_ID_GLOBAL_TRACK_END_WARNING_TIME"},
        {MappedCommand::kDebugLogExport, "MC_ID_DEBUG_LOG_EXPORT"},
    };
    for (const auto& [id, identifier] : named) EXPECT_EQ(registry[size_t(id)].identifier, identifier);
}

TEST_F(Controllables, GlobalControllableSpreadsToEveryDeck)
{
    x.connect(kQuant, 1);
    y.connect(kQuant, 1);
    GlobalControllable& global = GlobalControllable::instance();
    global.init(&manager);
    EXPECT_EQ(global.name(), u"GlobalControllable");
    EXPECT_EQ(global.groupName(), u"GlobalControllable");
    EXPECT_EQ(global.parent(), nullptr);
    for (int32_t id : GlobalControllable::kCommands) EXPECT_TRUE(global.isConnected(id)) << id;
    manager.prepareUpdateLists();
    pass();

    global.setControlValue(kQuant, I(1));
    EXPECT_TRUE(x.controlValue(kQuant)->equalsInt(0));
    manager.updateControls(0); // "Quant On" is a UI-list command
    EXPECT_TRUE(x.controlValue(kQuant)->equalsInt(1));
    EXPECT_TRUE(y.controlValue(kQuant)->equalsInt(1));
    EXPECT_TRUE(global.controlValue(kQuant)->equalsInt(1));
    // The global owner is channel 0 of map 4: an adapter there shows it.
    EXPECT_EQ(manager.controllableForChannel(GlobalControllable::kChannelMap, 0), &global);
    ControlAdapter* quant = manager.addControlAdapter(540, 1, kQuant, GlobalControllable::kChannelMap);
    ASSERT_NE(quant, nullptr);
    EXPECT_TRUE(quant->currentValue(0).equalsInt(1));
    quant->setValue(0, I(0), true);
    EXPECT_TRUE(global.controlValue(kQuant)->equalsInt(0));

    // A second manager takes the global object over; the first one's values
    // are left behind, detached.
    MappedControlValue* old = global.findValue(kQuant);
    ControlManager second;
    global.init(&second);
    EXPECT_FALSE(old->isActive());
    EXPECT_EQ(old->owner(), nullptr);
    EXPECT_EQ(manager.findConnection(kQuant)->valueFor(&global), nullptr);
    EXPECT_EQ(manager.controllables().count(&global), 0u);
    EXPECT_TRUE(global.isConnected(kQuant));
    global.setManager(nullptr);
}

TEST_F(Controllables, ADestroyedControllableLeavesNothingPointingAtIt)
{
    int calls = 0;
    auto deck = std::make_unique<Deck>(u"Gone");
    deck->setManager(&manager);
    deck->connect(kTempo, [&](MappedControlValue&) { ++calls; });
    MappedControlValue* value = deck->findValue(kTempo);
    Deck child(u"Child", deck.get());
    child.setManager(&manager);
    child.connect(kTempo, 0); // reports to the deck
    ControlAdapter* adapter = manager.addControlAdapter(520, 4, kTempo, 1);
    manager.bindChannel(1, 0, deck.get());
    manager.prepareUpdateLists();
    pass();
    calls = 0;

    deck.reset();
    EXPECT_FALSE(value->isActive());
    EXPECT_EQ(value->owner(), nullptr);
    EXPECT_EQ(manager.controllableForChannel(1, 0), nullptr);
    EXPECT_EQ(child.parent(), nullptr);
    MappedControl* tempo = manager.findConnection(kTempo);
    EXPECT_EQ(tempo->values().size(), 2u); // the value stays in its command

    // Nothing reaches the gone owner: not its callback, not its children.
    tempo->setValueForAll(F(42.0f));
    child.setControlValue(kTempo, F(43.0f));
    pass();
    EXPECT_EQ(calls, 0);
    EXPECT_FLOAT_EQ(adapter->currentValue(0).payload.f, 1.0f);
    // The owner table forgets the address: a new object allocated there
    // later does not inherit the value.
    EXPECT_EQ(tempo->singleValue(), child.findValue(kTempo)); // the only owner left
    EXPECT_EQ(manager.controllables().size(), 3u);            // x, y and the child
}

TEST(ControllableLifetime, ManagerGoingFirst)
{
    Deck deck(u"Deck");
    {
        ControlManager m;
        deck.setManager(&m);
        deck.connect(kTempo, 1);
        GlobalControllable::instance().init(&m);
    }
    EXPECT_EQ(deck.manager(), nullptr);
    EXPECT_FALSE(deck.isConnected(kTempo));
    EXPECT_EQ(deck.findValue(kTempo), nullptr);
    EXPECT_EQ(GlobalControllable::instance().manager(), nullptr);
}

// The owner's values are found by id however they were connected: each id
// gives the value its connect returned, ids never connected (below, between
// and above the connected ones) give none, and the values are visited in id
// order.
TEST_F(Controllables, ValuesConnectedInAnyOrderAreFoundByTheirIds)
{
    const int32_t order[] = {kQuant, kSync, kTempo, 20, kPlay, 1, 30};
    std::vector<std::pair<int32_t, MappedControlValue*>> connected;
    for (const int32_t id : order) {
        MappedControlValue* value = x.connect(id, 0);
        if (!value) continue;
        connected.emplace_back(id, value);
    }
    ASSERT_GE(connected.size(), 4u);
    for (const auto& [id, value] : connected) EXPECT_EQ(x.findValue(id), value) << id;
    for (const int32_t id : {-1, 2, 7, 36, 38, 0x2FFF}) {
        bool isConnected = false;
        for (const auto& entry : connected) isConnected |= entry.first == id;
        if (!isConnected) { EXPECT_EQ(x.findValue(id), nullptr) << id; }
    }
    std::vector<int32_t> visited;
    x.forEachValue([&](MappedControlValue& v) { visited.push_back(v.commandId()); });
    std::vector<int32_t> expected;
    for (const auto& entry : connected) expected.push_back(entry.first);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(visited, expected);
    // Leaving the manager forgets them all.
    x.setManager(nullptr);
    for (const auto& entry : connected) EXPECT_EQ(x.findValue(entry.first), nullptr);
}
