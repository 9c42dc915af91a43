// The deck panels on screen beside four playing decks: the application's
// engine plays four tracks on the real audio host (the pumped null device,
// driven at a real device's pace by an audio thread of the test) while the
// GUI thread runs every deck form of the four decks (titles, stripes,
// tempo faders, transports, loops, focus, audio thru, cue and volume) in a
// window in memory: each 20 ms the controls' changes reach the forms, the
// forms tick and what changed is painted. The audio thread allocates,
// frees and waits for nothing all the while, and the forms show the decks
// playing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Base/App/AppControlTypes.h"
#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Audio/Mixer/EngineControlIds.h"
#include "Base/Audio/Mixer/MixerControlIds.h"
#include "Base/GUI/Panels/DeckPanelCatalogue.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/PanelFormBase.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/qsa/AudioEngine.h"
#include "tests/Base/App/AppDecksRig.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/PanelHarness.h"

namespace {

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

TEST(DeckPanelsRealTime, FourPlayingDecksWithEveryDeckFormOnScreenCostTheAudioThreadNothing)
{
    Rig rig;
    rig.app.audio = nullptr;
    rig.audio.reset();
    auto owned = std::make_unique<HostTest::NullHostInterface>(&rig.app, HostTest::pumpedDevice(kBlockFrames, kRate));
    HostTest::NullHostInterface* host = owned.get();
    rig.audio = std::make_unique<SorvaneAudio>(&rig.app, std::move(owned));
    rig.app.audio = rig.audio.get();
    rig.app.audioSettings().setDeviceName(u"Null audio device");
    rig.app.audioSettings().setSampleRate(int32_t(kRate));
    ASSERT_TRUE(rig.audio->startInterface());
    ASSERT_TRUE(rig.audio->openAudioDevice());
    for (int32_t deck = 0; deck < 4; ++deck) {
        ASSERT_TRUE(rig.load(deck, rig.storeSine(220.0 * (deck + 1), 30.0)));
        rig.setFloat(EngineControl::kVolumeFader, deck, 1.0f);
        rig.setInt(MixerControl::kPlayPause, deck, 1);
    }
    Hcy::QSA::NullAudioDevice* device = host->nullDevice();
    ASSERT_NE(device, nullptr);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(device->pumpBlock());
    for (int32_t deck = 0; deck < 4; ++deck)
        ASSERT_TRUE(rig.app.getDeckChannel(deck)->getTrackDeck()->getPlayer()->isMoving()) << deck;

    // Every deck form of the four decks, side by side in a window of
    // 1920 x 1080 (later forms over earlier ones where they meet).
    PanelRig::PanelHarness window;
    ASSERT_TRUE(window.start()) << window.why;
    // The faders', meters' and waveforms' types, as the program's start
    // registers them.
    AppControlTypes::registerAll();
    RigPanelEngine engine(rig, window);
    std::vector<std::unique_ptr<Hcy::TKL::Form>> forms = DeckPanelCatalogue::createAll(&engine);
    ASSERT_GT(forms.size(), 60u);
    std::vector<int32_t> ids;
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
        ids.push_back(id);
    }
    window.forms.finishPlacement();
    window.paint(true);
    auto shot = [&window] {
        std::vector<uint32_t> pixels;
        const Hcy::UIA::Picture& p = window.picture();
        for (int32_t py = 0; py < p.height(); py += 2)
            for (int32_t px = 0; px < p.width(); px += 2) pixels.push_back(p.pixel(px, py));
        return pixels;
    };
    const std::vector<uint32_t> before = shot();

    std::atomic<bool> stop{false};
    std::atomic<bool> pumped{true};
    std::atomic<int64_t> rendered{0};
    TestSupport::AllocationCounts counts;
    std::thread audio([&] {
        TestSupport::AllocationCounter counter;
        const auto start = std::chrono::steady_clock::now();
        const auto period = std::chrono::microseconds(int64_t(kBlockFrames) * 1000000 / kRate);
        for (int64_t i = 0; !stop.load(std::memory_order_acquire); ++i) {
            if (!device->pumpBlock()) {
                pumped = false;
                break;
            }
            rendered.fetch_add(1, std::memory_order_relaxed);
            std::this_thread::sleep_until(start + period * (i + 1));
        }
        counts = counter.counts();
    });
    int ticks = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (std::chrono::steady_clock::now() < end) {
        rig.pumpGuiThread();
        rig.controls().updateControls(ControlManager::kUIList);
        rig.controls().notifySinks(2, ControlChange::SinkFlag2);
        window.tick();
        window.paint();
        ++ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop = true;
    audio.join();
    rig.audio->stopAudioDevice();

    ASSERT_TRUE(pumped);
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(counts));
    EXPECT_EQ(counts.blockingWaits, 0u);
    EXPECT_GT(rendered.load(), 800) << "eight seconds at the device's pace (a loaded machine falls behind it)";
    EXPECT_GT(ticks, 80);
    // The playing decks changed what the forms show (times, stripes, meters).
    const std::vector<uint32_t> after = shot();
    ASSERT_EQ(after.size(), before.size());
    size_t changed = 0;
    for (size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i] ? 1 : 0;
    EXPECT_GT(changed, 100u) << "the deck forms show the decks playing";
    window.forms.removeAllForms();
}

} // namespace
