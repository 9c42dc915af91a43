#include "Base/Database/ContentCollectionMgr.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/PanelFormBase.h"
#include "libs/gp/UpdateRegion.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// The engine with nothing but the main collection.
class CollectionOnlyEngine : public PanelEngine {
public:
    ControlManager* panelControls() override { return nullptr; }
    Hcy::TKL::ResourceManager* panelResources() override { return nullptr; }
    CallbackSink* panelEngineSinks() override { return nullptr; }
    SmartPtr<ContentCollectionMgr> panelCollection() override { return collection; }
    bool loadDroppedFile(int32_t, const Hcy::GP::FileName&) override { return false; }
    bool loadDroppedFileIntoSlot(int32_t, int32_t, const Hcy::GP::FileName&) override { return false; }
    bool hasMixerDeck() override { return false; }
    SmartPtr<ContentCollectionMgr> collection;
};

// The forms alive now; a notification reaching one that is not is the
// fault.
std::mutex g_liveFormsLock;
std::set<const void*> g_liveForms;
std::atomic<int> g_callsToDeadForms{0};
std::atomic<int> g_progressCalls{0};

// A panel that keeps, in its own members, the progress of the collection
// file being read, as a progress display would.
class ProgressWatchingPanel : public PanelFormBase {
public:
    explicit ProgressWatchingPanel(PanelEngine* engine) : PanelFormBase(engine), m_seen(64, 0.0f)
    {
        {
            std::lock_guard<std::mutex> hold(g_liveFormsLock);
            g_liveForms.insert(this);
        }
        joined = joinCollection();
        finishConstruction();
    }
    ~ProgressWatchingPanel() override
    {
        leaveCollection();
        std::lock_guard<std::mutex> hold(g_liveFormsLock);
        g_liveForms.erase(this);
    }
    // The loader thread's notification: it touches the form's own memory
    // for a while.
    void onProgress(int32_t, float percent) override
    {
        {
            std::lock_guard<std::mutex> hold(g_liveFormsLock);
            if (!g_liveForms.count(this)) ++g_callsToDeadForms;
        }
        ++g_progressCalls;
        for (float& seen : m_seen) seen = percent;
    }
    bool joined = false;

private:
    std::vector<float> m_seen;
};

TEST(PanelFormCollectionConcurrencyTest, NoCollectionNotificationReachesAFormOnceItsDestructionHasBegun)
{
    Hcy::GP::startRegionPool();
    CollectionOnlyEngine engine;
    engine.collection = ContentCollectionMgr::create(nullptr, true);
    const SmartPtr<ContentCollectionMgr> collection = engine.collection;
    std::atomic<bool> stop{false};
    // A collection file read on its own thread reports its progress over
    // and over.
    std::thread loader([&] {
        float percent = 0.0f;
        while (!stop.load()) {
            collection->notifyProgress(0, percent);
            percent = percent >= 100.0f ? 0.0f : percent + 1.0f;
        }
    });

    // Forms come and go on this (the GUI) thread meanwhile.
    std::vector<std::unique_ptr<ProgressWatchingPanel>> forms;
    for (int round = 0; round < 400; ++round) {
        forms.push_back(std::make_unique<ProgressWatchingPanel>(&engine));
        ASSERT_TRUE(forms.back()->joined);
        if (forms.size() > 4) forms.erase(forms.begin() + (round % 4));
        if (round % 50 == 0) {
            const int before = g_progressCalls.load();
            EXPECT_TRUE(TestSupport::eventually([&] { return g_progressCalls.load() > before; }))
                << "the loader keeps notifying the forms";
        }
    }
    // The application lets the collection go before the last forms: they
    // still leave a list that exists.
    engine.collection.reset();
    forms.clear();
    stop = true;
    loader.join();
    EXPECT_EQ(g_callsToDeadForms.load(), 0);
    EXPECT_GT(g_progressCalls.load(), 0);
    collection->clear(false);
    Hcy::GP::endRegionPool();
}

} // namespace
