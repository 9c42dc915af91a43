// Browser commands pressed from controller threads while the GUI tick runs
// the sink pass: every deck's presses reach the owning form, each handled
// press is taken back, and a press that lands while the form resets the
// command is not lost for good (the next press acts).

#include "Base/GUI/Browser/BrowserCommands.h"
#include "Base/GUI/Browser/BrowserFormBase.h"

#include "Base/Controls/ControlManager.h"
#include "tests/Base/GUI/Browser/TrackListTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace BrowserCommandsConcurrency {

using namespace TrackListTest;

// Counts what the form hands over; GUI thread only.
class CountingHost : public BrowserCommandHost {
public:
    explicit CountingHost(ControlManager& controls) : controls(controls) {}
    ControlManager* browserControls() override { return &controls; }
    void postBrowserCommand(int32_t) override { ++posts; }
    bool loadFromListAccessor(int32_t deck, const SmartPtr<ContentList>&, const std::vector<int32_t>*,
                              int32_t) override
    {
        if (deck >= 0 && deck < 4) ++loads[size_t(deck)];
        return true;
    }
    bool loadEntryIntoDeck(int32_t, const SmartPtr<ContentEntry>&) override { return true; }
    bool loadEntryIntoPreview(const SmartPtr<ContentEntry>&) override { return true; }
    SmartPtr<ContentList> recordingsList() override { return {}; }
    ControlManager& controls;
    std::array<int, 4> loads{};
    int posts = 0;
};

class BrowserCommandPresses : public CollectionOnDisk {};

TEST_F(BrowserCommandPresses, PressesFromFourThreadsReachTheFormAndAreTakenBack)
{
    addTracks({{"t0", "A"}, {"t1", "B"}, {"t2", "C"}});
    show(nullptr, 4);
    ControlManager controls;
    BrowserCommands::registerBrowserControls(controls);
    CountingHost host(controls);
    BrowserFormBase::setCommandHost(&host);
    {
        BrowserFormBase form(&engine);
        form.setListPage(control.get());
        form.setCurrentNodeKind(1);
        manager->setListSelection(collection->getPath(), 1, true);
        Control* load = controls.control(BrowserCommands::kLoadSelected);
        Control* remove = controls.control(BrowserCommands::kListDelete);
        std::atomic<bool> stop{false};
        std::vector<std::thread> controllers;
        for (int32_t deck = 0; deck < 4; ++deck)
            controllers.emplace_back([&, deck] {
                while (!stop.load(std::memory_order_acquire)) {
                    load->setValue(deck, ControlValue::fromInt(1), true);
                    if (deck == 0) remove->setValue(0, ControlValue::fromInt(1), true);
                    std::this_thread::yield();
                }
            });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto everyDeckLoaded = [&] {
            for (int n : host.loads)
                if (n < 20) return false;
            return host.posts >= 20;
        };
        while (!everyDeckLoaded() && std::chrono::steady_clock::now() < end)
            controls.notifySinks(1, ControlChange::SinkFlag1);
        stop.store(true, std::memory_order_release);
        for (std::thread& t : controllers) t.join();
        for (int32_t deck = 0; deck < 4; ++deck) EXPECT_GE(host.loads[size_t(deck)], 20) << deck;
        EXPECT_GE(host.posts, 20);
        // A last press on each deck after the threads stopped: the pass
        // takes every one back.
        for (int32_t deck = 0; deck < 4; ++deck) load->setValue(deck, ControlValue::fromInt(1), true);
        controls.notifySinks(1, ControlChange::SinkFlag1);
        for (int32_t deck = 0; deck < 4; ++deck) EXPECT_EQ(load->currentValue(deck).toInt(), 0) << deck;
        form.setListPage(nullptr);
    }
    BrowserFormBase::setCommandHost(nullptr);
}

} // namespace BrowserCommandsConcurrency
