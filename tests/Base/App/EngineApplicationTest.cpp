// The application object as it is composed: the engine half (SorvaneEngine)
// and the application interface share one IAppBaseEngine, so whoever holds
// the application (IAppBase, the host's IAppBaseAudio) reaches the engine's
// operations, and the engine reaches the application's steps.
#include "Base/App/IAppBase.h"

#include <gtest/gtest.h>

#include <vector>

#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/SorvaneEngine.h"
#include "Base/Audio/Mixer/SorvaneEngineCallback.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/Controllable.h"
#include "Base/Database/ContentEntryTrack.h"
#include "libs/gp/FileName.h"

namespace {

class EngineApplication : public SorvaneEngine, public IAppBase {
public:
    void getProgramDirectory(Hcy::GP::FileName& folder) const override { readProgramDirectory(folder); }
    ControlManager* getControls() override { return SorvaneEngine::getControls(); }
    int32_t focusedDeckIndex() const override { return 0; }
    float getPlayedTimeThreshold() override { return 0.005f; }
    void engineBlockHook(float) override { ++hooks; }
    bool loadTrackChecked(int32_t deck, const SmartPtr<ContentEntry>& entry, int32_t flag) override
    {
        loads.push_back({deck, entry.get(), flag});
        return true;
    }
    struct Load {
        int32_t deck;
        ContentEntry* entry;
        int32_t flag;
    };
    std::vector<Load> loads;
    int hooks = 0;
};

struct Listener : SorvaneEngineCallback {
    void sampleRateChanged(int32_t rate) override { rates.push_back(rate); }
    void onEngineBlock(int32_t, int32_t) override { ++blocks; }
    std::vector<int32_t> rates;
    int blocks = 0;
};

TEST(EngineApplication, TheApplicationInterfaceReachesTheEngine)
{
    EngineApplication app;
    ControlManager& controls = *app.SorvaneEngine::getControls();
    using namespace EngineControl;
    // The engine registered its control table; "Deck Play" shows the track
    // deck that channel map 0 binds to the deck's channel.
    controls.control(kMasterTempo)->setValue(0, ControlValue::fromFloat(126), true);
    Controllable deckB(u"B", u"Decks", nullptr);
    deckB.setManager(&controls);
    deckB.connect(6, 1); // the "Deck Play" command
    controls.bindChannel(0, 1, &deckB);
    controls.prepareUpdateLists();

    setAppBase(&app);
    IAppBase* base = getAppBase();
    ASSERT_EQ(base, &app);
    EXPECT_EQ(base->getControls(), &controls);
    IAppBaseAudio* host = base; // what the engine audio host holds
    EXPECT_EQ(host->getControls(), &controls);
    EXPECT_FLOAT_EQ(base->getMasterTempo(), 126.0f);

    Listener listener;
    base->addEngineCallback(&listener);
    host->restartEngine(48000, 139, 1);
    EXPECT_EQ(listener.rates, std::vector<int32_t>{48000});
    base->setCruiseMode(2);
    EXPECT_EQ(app.getCruiseMode(), 2);
    base->setMixerDeckCount(3); // no mixer deck yet: nothing to tell
    EXPECT_FALSE(base->isExternalMixing());

    // The engine's block calls the application's hook and threshold.
    controls.control(kDeckPlay)->setValue(1, ControlValue::fromInt(1), true);
    app.updateBlock(139, 3.0);
    app.updateBlock(139, 3.0);
    EXPECT_EQ(app.hooks, 2);
    EXPECT_EQ(listener.blocks, 2);
    EXPECT_FLOAT_EQ(base->getPlayedTime(1), 0.006f);
    base->removeEngineCallback(&listener);

    // A pending load reaches the application's checked load at the GUI tick.
    auto* entry = new ContentEntryTrack(nullptr, nullptr, Hcy::GP::FileName());
    entry->addRef(true);
    app.setPendingLoad(3, entry);
    app.servicePendingLoads(3);
    ASSERT_EQ(app.loads.size(), 1u);
    EXPECT_EQ(app.loads[0].deck, 3);
    EXPECT_EQ(app.loads[0].entry, entry);
    EXPECT_EQ(app.loads[0].flag, 0);
    entry->release();
    setAppBase(nullptr);
}

} // namespace
