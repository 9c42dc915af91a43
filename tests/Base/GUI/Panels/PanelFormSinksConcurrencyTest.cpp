#include "Base/Database/ContentCollectionMgr.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/PanelFormBase.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/gp/UpdateRegion.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// The engine with nothing but its observer list.
class SinksOnlyEngine : public PanelEngine {
public:
    ControlManager* panelControls() override { return nullptr; }
    Hcy::TKL::ResourceManager* panelResources() override { return nullptr; }
    CallbackSink* panelEngineSinks() override { return &sinks; }
    SmartPtr<ContentCollectionMgr> panelCollection() override { return nullptr; }
    bool loadDroppedFile(int32_t, const Hcy::GP::FileName&) override { return false; }
    bool loadDroppedFileIntoSlot(int32_t, int32_t, const Hcy::GP::FileName&) override { return false; }
    bool hasMixerDeck() override { return false; }
    CallbackSink sinks{true};
};

// The forms alive now; a notification reaching one that is not is the
// fault.
std::mutex g_liveLock;
std::set<const void*> g_live;
std::atomic<int> g_deadCalls{0};
std::atomic<int> g_calls{0};

// A panel that notes, in its own members, every failed load it hears of.
class LoadWatchingPanel : public PanelFormBase {
public:
    explicit LoadWatchingPanel(PanelEngine* engine) : PanelFormBase(engine), m_failed(64, 0)
    {
        {
            std::lock_guard<std::mutex> hold(g_liveLock);
            g_live.insert(this);
        }
        joinEngine();
        finishConstruction();
    }
    ~LoadWatchingPanel() override
    {
        leaveEngine();
        std::lock_guard<std::mutex> hold(g_liveLock);
        g_live.erase(this);
    }
    // A loader thread's notification: it touches the form's own memory for
    // a while, as a real panel's bookkeeping would.
    void onDeckLoadFailed(int32_t deck) override
    {
        {
            std::lock_guard<std::mutex> hold(g_liveLock);
            if (!g_live.count(this)) ++g_deadCalls;
        }
        ++g_calls;
        for (int i = 0; i < 64; ++i) m_failed[size_t(i)] += deck;
    }

private:
    std::vector<int32_t> m_failed;
};

TEST(PanelFormSinksConcurrencyTest, NoNotificationReachesAFormOnceItsDestructionHasBegun)
{
    Hcy::GP::startRegionPool();
    SinksOnlyEngine engine;
    std::atomic<bool> stop{false};
    std::thread loader([&] {
        int32_t deck = 0;
        while (!stop.load()) {
            engine.sinks.notify([&](void* sink) { static_cast<IAppBaseSink*>(sink)->onDeckLoadFailed(deck); });
            deck = (deck + 1) & 3;
        }
    });

    // Forms come and go on this (the GUI) thread while the loader notifies.
    std::vector<std::unique_ptr<LoadWatchingPanel>> forms;
    for (int round = 0; round < 400; ++round) {
        forms.push_back(std::make_unique<LoadWatchingPanel>(&engine));
        if (forms.size() > 4) forms.erase(forms.begin() + (round % 4));
        if (round % 50 == 0) {
            const int before = g_calls.load();
            EXPECT_TRUE(TestSupport::eventually([&] { return g_calls.load() > before; }))
                << "the loader keeps notifying the forms";
        }
    }
    forms.clear();
    stop = true;
    loader.join();
    EXPECT_EQ(g_deadCalls.load(), 0);
    EXPECT_GT(g_calls.load(), 0);
    Hcy::GP::endRegionPool();
}

} // namespace
