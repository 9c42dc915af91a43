#pragma once
// Panels on screen beside four playing decks: the application's engine plays
// four tracks on the real audio host (the pumped null device, driven at a
// real device's pace by an audio thread of the test) while the GUI thread
// runs panel forms in a window in memory: each 20 ms the controls' changes
// reach the forms, the forms tick and what changed is painted. What the
// audio thread allocated, freed and waited for all the while is counted.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Base/App/AppControlTypes.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/PanelFormBase.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/qsa/AudioEngine.h"
#include "tests/Base/App/AppDecksRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/PanelHarness.h"

namespace PanelsRealTime {

using namespace AppDecksTest;

// The panels' view of the rig's engine: its control table and players, the
// harness's resources.
class RigPanelEngine : public PanelEngine {
public:
    RigPanelEngine(Rig& rig, PanelRig::PanelHarness& window) : m_rig(rig), m_window(window) {}
    ControlManager* panelControls() override { return &m_rig.controls(); }
    Hcy::TKL::ResourceManager* panelResources() override { return &m_window.resources; }
    CallbackSink* panelEngineSinks() override { return &m_sinks; }
    SmartPtr<ContentCollectionMgr> panelCollection() override { return {}; }
    bool loadDroppedFile(int32_t, const Hcy::GP::FileName&) override { return false; }
    bool loadDroppedFileIntoSlot(int32_t, int32_t, const Hcy::GP::FileName&) override { return false; }
    bool hasMixerDeck() override { return true; }
    int32_t panelDeckCount() override { return 4; }
    std::shared_ptr<TrackPlayer> panelTrackPlayer(int32_t deck) override
    {
        MixerDeckChannel* channel = m_rig.app.getDeckChannel(deck);
        return channel ? channel->getTrackDeck()->getPlayer() : nullptr;
    }

private:
    Rig& m_rig;
    PanelRig::PanelHarness& m_window;
    CallbackSink m_sinks;
};

// The rig on the pumped null device with four decks playing a sine each.
struct FourPlayingDecks {
    Rig rig;
    Hcy::QSA::NullAudioDevice* device = nullptr;

    // Fails the test (and returns false) when the decks do not play.
    bool start()
    {
        rig.app.audio = nullptr;
        rig.audio.reset();
        auto owned =
            std::make_unique<HostTest::NullHostInterface>(&rig.app, HostTest::pumpedDevice(kBlockFrames, kRate));
        HostTest::NullHostInterface* host = owned.get();
        rig.audio = std::make_unique<SorvaneAudio>(&rig.app, std::move(owned));
        rig.app.audio = rig.audio.get();
        rig.app.audioSettings().setDeviceName(u"Null audio device");
        rig.app.audioSettings().setSampleRate(int32_t(kRate));
        if (!rig.audio->startInterface() || !rig.audio->openAudioDevice()) {
            ADD_FAILURE() << "the pumped device did not open";
            return false;
        }
        for (int32_t deck = 0; deck < 4; ++deck) {
            if (!rig.load(deck, rig.storeSine(220.0 * (deck + 1), 30.0))) {
                ADD_FAILURE() << "deck " << deck << " did not load";
                return false;
            }
            rig.setFloat(EngineControl::kVolumeFader, deck, 1.0f);
            rig.setInt(MixerControl::kPlayPause, deck, 1);
        }
        device = host->nullDevice();
        if (!device) {
            ADD_FAILURE() << "no null device";
            return false;
        }
        for (int i = 0; i < 200; ++i)
            if (!device->pumpBlock()) {
                ADD_FAILURE() << "the device stopped";
                return false;
            }
        for (int32_t deck = 0; deck < 4; ++deck)
            if (!rig.app.getDeckChannel(deck)->getTrackDeck()->getPlayer()->isMoving()) {
                ADD_FAILURE() << "deck " << deck << " does not play";
                return false;
            }
        return true;
    }

    // The forms side by side in the window of 1920 x 1080 (later forms over
    // earlier ones where they meet), first painted whole.
    static void place(PanelRig::PanelHarness& window, std::vector<std::unique_ptr<Hcy::TKL::Form>> forms)
    {
        int32_t x = 0, y = 0;
        for (auto& form : forms) {
            const auto* panel = dynamic_cast<const PanelFormBase*>(form.get());
            ASSERT_NE(panel, nullptr);
            const int32_t id = panel->panelFormId();
            const Hcy::TKL::Size size = form->getSize();
            ASSERT_TRUE(window.forms.addPanelForm(form.release())) << id;
            if (x + size.width > 1920) {
                x = 0;
                y = (y + 160) % 920;
            }
            window.forms.placeForm(id, x, y, size.width, size.height, true);
            x += size.width;
        }
        window.forms.finishPlacement();
        window.paint(true);
    }

    struct Run {
        TestSupport::AllocationCounts counts;
        bool pumped = true;
        int64_t rendered = 0;
        int ticks = 0;
    };

    // The audio thread at the device's pace for `seconds` while the GUI
    // thread ticks and paints the window every 20 ms, calling `beforeTick`
    // (the GUI's own changes) first each time.
    Run run(PanelRig::PanelHarness& window, int seconds, const std::function<void(int tick)>& beforeTick = {})
    {
        Run out;
        std::atomic<bool> stop{false};
        std::atomic<bool> pumped{true};
        std::atomic<int64_t> rendered{0};
        std::thread audio([&] {
            TestSupport::AllocationCounter counter;
            const auto begin = std::chrono::steady_clock::now();
            const auto period = std::chrono::microseconds(int64_t(kBlockFrames) * 1000000 / kRate);
            for (int64_t i = 0; !stop.load(std::memory_order_acquire); ++i) {
                if (!device->pumpBlock()) {
                    pumped = false;
                    break;
                }
                rendered.fetch_add(1, std::memory_order_relaxed);
                std::this_thread::sleep_until(begin + period * (i + 1));
            }
            out.counts = counter.counts();
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (beforeTick) beforeTick(out.ticks);
            rig.pumpGuiThread();
            rig.controls().updateControls(ControlManager::kUIList);
            rig.controls().notifySinks(2, ControlChange::SinkFlag2);
            window.tick();
            window.paint();
            ++out.ticks;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop = true;
        audio.join();
        rig.audio->stopAudioDevice();
        out.pumped = pumped.load();
        out.rendered = rendered.load();
        return out;
    }
};

// A sample of every second pixel of the window, to tell what changed.
inline std::vector<uint32_t> sampled(PanelRig::PanelHarness& window)
{
    std::vector<uint32_t> pixels;
    const Hcy::UIA::Picture& p = window.picture();
    for (int32_t py = 0; py < p.height(); py += 2)
        for (int32_t px = 0; px < p.width(); px += 2) pixels.push_back(p.pixel(px, py));
    return pixels;
}

inline size_t changedPixels(const std::vector<uint32_t>& before, const std::vector<uint32_t>& after)
{
    size_t changed = 0;
    for (size_t i = 0; i < after.size() && i < before.size(); ++i) changed += after[i] != before[i] ? 1 : 0;
    return changed;
}

} // namespace PanelsRealTime
