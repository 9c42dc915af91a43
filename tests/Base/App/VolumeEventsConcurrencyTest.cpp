// Volume changes passed on by the application on the thread that reports
// them, while the GUI thread adds and removes the application's listeners:
// a listener removed is never told afterwards, one kept hears every change.

#include "tests/Base/App/AppShellRig.h"

#include "libs/gp/Volumes.h"

#include <atomic>
#include <thread>

namespace {

class CountingVolumes : public Hcy::GP::VolumeManagerListener {
public:
    void volumeChanged(uint32_t, const Hcy::GP::VolumeInfo&) override
    {
        if (gone.load(std::memory_order_acquire)) toldAfterRemoval.fetch_add(1);
        told.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<bool> gone{false};
    std::atomic<int> told{0}, toldAfterRemoval{0};
};

class VolumeEventsConcurrency : public AppShellTest::Rig {};

} // namespace

TEST_F(VolumeEventsConcurrency, ListenersComeAndGoWhileChangesArePassedOnFromAnotherThread)
{
    constexpr int kChanges = 20000;
    CountingVolumes kept;
    app->addVolumeListener(&kept);
    std::atomic<bool> reporting{true};
    std::thread reporter([&] {
        Hcy::GP::VolumeInfo stick;
        stick.name = u"/media/ann/STICK";
        for (int i = 0; i < kChanges; ++i) app->onVolumeEvent(uint32_t(i & 1), stick);
        reporting.store(false);
    });
    int rounds = 0;
    while (reporting.load() || rounds < 10) {
        CountingVolumes passing;
        app->addVolumeListener(&passing);
        std::this_thread::yield();
        app->removeVolumeListener(&passing);
        passing.gone.store(true, std::memory_order_release);
        EXPECT_EQ(passing.toldAfterRemoval.load(), 0);
        ++rounds;
    }
    reporter.join();
    EXPECT_EQ(kept.told.load(), kChanges);
}
