// The jog layer of a deck position: the tempo bend of a turned jog, the
// scratch states of touch, release and turns of a stopped deck, the bend
// sensitivity from the settings, and what the layer registers.
#include "Base/Audio/Mixer/Decks/DeckChannelParts.h"
#include "Base/Audio/Mixer/Decks/UnifiedMacroLayer.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"
#include "tests/Base/Audio/Mixer/Decks/DecksTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace UnifiedMacroLayerTests {

using namespace DecksTest;
using Handler = UnifiedMacroLayerScratchHandler;

// Fixture that drives one layer over fake players without an audio thread: each test writes
// controls, runs blocks by hand and reads the resulting bend and scratch values back from the
// layer's own controls.
class Jog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink is shared by the whole process, so the sensitivity is set to 1 here and again
        // in TearDown. Otherwise a value left by one test would scale the bends of the next.
        Handler::sink().setBendSensitivity(1.0f);
        ASSERT_TRUE(layer.registerControls(&controls.manager));
        controls.prepare();
        controls.pass();
    }
    void TearDown() override { Handler::sink().setBendSensitivity(1.0f); }

    // One engine block: the control pass, the transport, the channel's
    // block with its jog step.
    void block()
    {
        // The order matters: the pass and the transport update come before the jog step in
        // processBlock, so a bend or scratch speed written by this block's jog step reaches the
        // transport only in the next block.
        controls.pass();
        layer.update();
        layer.processBlock();
    }
    void turn(float x)
    {
        layer.setControlValue(kDeckJogTurn, F(x));
        block();
    }
    // Runs a control pass but no jog step, so state such as touch or play is in place before the
    // next turn is evaluated.
    void set(int32_t id, const ControlValue& v)
    {
        layer.setControlValue(id, v);
        controls.pass();
    }
    float bend() const { return valueOf(layer, kDeckTempoBend).payload.f; }
    float scratchSpeed() const { return valueOf(layer, kDeckScratch).payload.f; }
    bool scratching() { return layer.scratchHandler().isScratching(); }
    void playAt(float tempo)
    {
        set(kDeckTempo, F(tempo));
        set(kDeckPlay, I(1));
    }

    Controls controls;
    // Declared after controls and so destroyed before it: the manager the layer registered with
    // outlives the layer.
    UnifiedMacroLayer layer{u"Channel A", fakePlayers()};
};

TEST_F(Jog, ATurnedJogBendsTheTempoAndOneZeroEndsIt)
{
    playAt(1.0f);
    const struct {
        // At sensitivity 1 a turn of 1 bends by 0.052, limited to 0.42 either way: -3 gives
        // -0.156, 8 gives 0.416 just inside the limit, and 10 would give 0.52 but stops at 0.42.
        float turn, bend;
    } cases[] = {{10.0f, 0.42f}, {1.0f, 0.052f}, {-3.0f, -0.156f}, {-16.0f, -0.42f}, {8.0f, 0.416f}};
    for (const auto& c : cases) {
        turn(c.turn);
        EXPECT_FLOAT_EQ(bend(), c.bend) << c.turn;
        EXPECT_TRUE(layer.scratchHandler().isBending());
        EXPECT_FALSE(scratching());
    }
    // No turn this time: the transport first takes over the 0.416 left by the last case, then the
    // jog step writes 0. That is why bendOffset and bend differ after the same block.
    block();
    EXPECT_NEAR(layer.bendOffset(), 0.416, 1e-6) << "the transport follows";
    // The jog stops: one write of 0, then nothing more.
    EXPECT_FLOAT_EQ(bend(), 0.0f);
    EXPECT_FALSE(layer.scratchHandler().isBending());
    block();
    // Asks for the change mark, because a second write of 0 could not be told from the value
    // alone.
    EXPECT_FALSE(layer.findValue(kDeckTempoBend)->testChanged(ControlChange::Dispatch));
    EXPECT_DOUBLE_EQ(layer.bendOffset(), 0.0);
}

TEST_F(Jog, TheSensitivityComesFromTheSettings)
{
    initSettingsRegistry();
    SettingsStore store;
    ASSERT_TRUE(store.setValue(Handler::SinkInterface::kSensitivityKey, SettingValue(50.0f), true));
    Handler::sink().readSettings(store);
    // The setting is a percentage: 50 becomes a factor of 0.5, which halves the bend of a turn of
    // 1 from 0.052 to 0.026.
    EXPECT_FLOAT_EQ(Handler::sink().bendSensitivity(), 0.5f);
    playAt(1.0f);
    turn(1.0f);
    EXPECT_FLOAT_EQ(bend(), 0.026f);
    // Settings without a valid value leave it.
    SettingsStore empty;
    Handler::sink().readSettings(empty);
    EXPECT_FLOAT_EQ(Handler::sink().bendSensitivity(), 0.5f);
    // Scaling divides by the 0.052 step: 2.0 * 0.5 / 0.052 = 19.23077. In the next check 0.25 /
    // 0.052 is turned back into 0.25 by the step, then halved to 0.125 by the sensitivity still in
    // force.
    EXPECT_FLOAT_EQ(UnifiedMacroLayer::scaleJogTicks(2.0f, 0.5f), 19.23077f);
    EXPECT_NEAR(Handler::jogBend(UnifiedMacroLayer::scaleJogTicks(0.25f, 1.0f)), 0.125f, 1e-5);
}

TEST(JogSettingsListener, IsRegisteredOncePerProcessAndRemovedAgain)
{
    CallbackSink appSinks;
    auto count = [&] {
        int n = 0;
        // The list hands out untyped pointers, so the comparison must use the address of the same
        // base class the sink is listed under.
        appSinks.notify([&](void* sink) { n += sink == static_cast<IAppBaseSink*>(&Handler::sink()) ? 1 : 0; });
        return n;
    };
    DeckChannelParts parts(fakePlayers(), nullptr, &appSinks);
    auto a = std::static_pointer_cast<UnifiedMacroLayer>(parts.createDeckChannel(0, u"Channel A"));
    auto b = std::static_pointer_cast<UnifiedMacroLayer>(parts.createDeckChannel(1, u"Channel B"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(count(), 0);
    a->setFormat(128, 44100);
    b->setFormat(128, 44100);
    // A repeated setFormat, even with another rate, must not add the sink again; the layer that
    // registered it first also removes it in shutdown.
    a->setFormat(128, 48000);
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(a->scratchHandler().sinkRegistered());
    EXPECT_FALSE(b->scratchHandler().sinkRegistered());
    // The settings round reaches it through the list.
    initSettingsRegistry();
    SettingsStore store;
    store.setValue(Handler::SinkInterface::kSensitivityKey, SettingValue(200.0f), true);
    appSinks.notify([&](void* sink) { static_cast<IAppBaseSink*>(sink)->readSettings(store); });
    EXPECT_FLOAT_EQ(Handler::sink().bendSensitivity(), 2.0f);
    a->shutdown();
    EXPECT_EQ(count(), 0);
    // This test has no fixture to restore the shared sensitivity.
    Handler::sink().setBendSensitivity(1.0f);
}

TEST_F(Jog, AnExternalScratchSourceNeverBends)
{
    playAt(1.0f);
    set(kDeckScratchExternal, F(2.0f));
    block();
    EXPECT_FLOAT_EQ(bend(), 0.0f);
    EXPECT_FALSE(scratching()) << "an untouched jog with external input does not scratch";
    // Touched: the external value and the turn together are the scratch.
    set(kDeckJogTouch, I(1));
    // Written again because the earlier block used up the first value; the scratch speed is then
    // 2.0 + 0.5 = 2.5.
    layer.setControlValue(kDeckScratchExternal, F(2.0f));
    turn(0.5f);
    EXPECT_TRUE(scratching());
    EXPECT_FLOAT_EQ(scratchSpeed(), 2.5f);
    EXPECT_FLOAT_EQ(bend(), 0.0f);
    block();
    EXPECT_TRUE(layer.internalControl().overrideOn());
    EXPECT_DOUBLE_EQ(layer.internalControl().speed(), 2.5) << "the channel's transport follows the scratch";
}

TEST_F(Jog, AReleasedJogScratchesUntilItIsNoFasterThanTheTempo)
{
    playAt(1.0f);
    set(kDeckJogTouch, I(1));
    turn(0.0f);
    EXPECT_TRUE(scratching());
    set(kDeckJogTouch, I(0));
    turn(3.0f);
    EXPECT_TRUE(scratching());
    // Still faster than the tempo of 1.0, so the scratch goes on; a turn of exactly 1.0 is no
    // longer faster and ends it.
    turn(1.5f);
    EXPECT_TRUE(scratching());
    turn(1.0f);
    EXPECT_FALSE(scratching()) << "at the tempo it plays on";
    EXPECT_TRUE(valueOf(layer, kDeckScratchOn).equalsInt(0));
    // Backwards keeps scratching whatever the speed.
    set(kDeckJogTouch, I(1));
    // Touching again is needed to start a new scratch, since turning an untouched jog on a playing
    // deck only bends.
    turn(0.0f);
    set(kDeckJogTouch, I(0));
    turn(-0.01f);
    EXPECT_TRUE(scratching());
    turn(-5.0f);
    EXPECT_TRUE(scratching());
    turn(0.0f);
    EXPECT_FALSE(scratching());
}

TEST_F(Jog, TurningAStoppedDecksJogScratchesUntilTheDeckStarts)
{
    turn(0.5f);
    EXPECT_TRUE(scratching());
    EXPECT_TRUE(layer.scratchHandler().isArmedByTurn());
    EXPECT_FLOAT_EQ(scratchSpeed(), 0.5f);
    EXPECT_FLOAT_EQ(bend(), 0.0f);
    turn(3.0f);
    EXPECT_TRUE(scratching());
    set(kDeckPlay, I(1));
    // The same turn as before the start, so only the play state can have ended the scratch. One
    // begun by touch would survive a turn this fast at tempo 1.0.
    turn(3.0f);
    EXPECT_FALSE(scratching()) << "starting the deck ends a scratch a turn started";
    EXPECT_FALSE(layer.scratchHandler().isArmedByTurn());
    // A stopped deck's jog at rest: scratching ends.
    set(kDeckPlay, I(0));
    turn(0.2f);
    EXPECT_TRUE(scratching());
    turn(0.0f);
    EXPECT_FALSE(scratching());
}

TEST_F(Jog, JogMovementIsConsumedByItsBlock)
{
    layer.setControlValue(kDeckJogTurn, F(4.0f));
    layer.setControlValue(kDeckScratchExternal, F(1.0f));
    block();
    EXPECT_FLOAT_EQ(valueOf(layer, kDeckJogTurn).payload.f, 0.0f);
    EXPECT_FLOAT_EQ(valueOf(layer, kDeckScratchExternal).payload.f, 0.0f);
    // A broken sensitivity bends by the limit at most, or not at all.
    Handler::sink().setBendSensitivity(std::numeric_limits<float>::infinity());
    // An infinite product is cut to the limit, while NaN, which no comparison can limit, has to
    // come out as no bend.
    EXPECT_FLOAT_EQ(Handler::jogBend(1.0f), 0.42f);
    Handler::sink().setBendSensitivity(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(Handler::jogBend(1.0f), 0.0f);
}

TEST_F(Jog, TheLayerPassesTouchAndScratchToTheActiveDeck)
{
    EXPECT_TRUE(layer.isConnected(kDeckJogTurn));
    set(kDeckJogTouch, I(1));
    controls.pass();
    EXPECT_TRUE(valueOf(*layer.getTrackDeck(), kDeckJogTouch).toBool());
}

} // namespace UnifiedMacroLayerTests
