// The application's status slot, its recording file names, and the notices
// about deck content as the application wires them.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "Base/App/MixRecording.h"
#include "Base/App/SorvaneAppLinux.h"
#include "Base/App/TrackNotifications.h"
#include "Base/Audio/Mixer/AudioMixer.h"
#include "libs/gp/SystemInfo.h"
#include "Base/Audio/Recording/AudioFileRecorder.h"
#include "Base/Controls/Control.h"
#include "Base/Database/ContentEntry.h"
#include "Base/Database/ContentList.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Database/ContentListAccessorBase.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/RefCount.h"
#include "libs/uia/StatusSlots.h"
#include "tests/support/GuiThreadJobs.h"
#include "tests/support/TempDir.h"

namespace {

struct FailureSink : IAppBaseSink {
    std::vector<int32_t> decks;
    void onDeckLoadFailed(int32_t deck) override { decks.push_back(deck); }
};

} // namespace

TEST(SorvaneAppStatus, KindTwoShowsTextAndValueOtherKindsOnlyTheirState)
{
    Hcy::UIA::clearStatusSlots();
    SorvaneAppLinux app;
    app.setStatus(2, u"Analyzing \u00e9t\u00e9.mp3", 37);
    EXPECT_EQ(app.statusKind(), 2);
    EXPECT_EQ(app.statusText(), u"Analyzing \u00e9t\u00e9.mp3");
    EXPECT_EQ(app.statusValue(), 37);
    Hcy::UIA::StatusSlot slot = Hcy::UIA::statusSlot(0);
    EXPECT_EQ(slot.state, 2);
    EXPECT_EQ(slot.text, "Analyzing \xC3\xA9t\xC3\xA9.mp3");
    EXPECT_EQ(slot.value, 37);

    // Another kind: the slot's state only; the application keeps all three.
    app.setStatus(1, u"ignored by the slot", 5);
    slot = Hcy::UIA::statusSlot(0);
    EXPECT_EQ(slot.state, 1);
    EXPECT_EQ(slot.text, "Analyzing \xC3\xA9t\xC3\xA9.mp3");
    EXPECT_EQ(slot.value, 37);
    EXPECT_EQ(app.statusText(), u"ignored by the slot");

    // 1022 bytes of UTF-8 fit; 1023 (an "é" is two bytes) leave the slot.
    const std::u16string fits(1022, u'a');
    app.setStatus(2, fits.c_str(), 1);
    EXPECT_EQ(Hcy::UIA::statusSlot(0).text.size(), 1022u);
    const std::u16string over = std::u16string(1021, u'a') + u"\u00e9";
    app.setStatus(2, over.c_str(), 2);
    slot = Hcy::UIA::statusSlot(0);
    EXPECT_EQ(slot.text.size(), 1022u);
    EXPECT_EQ(slot.value, 1);
    EXPECT_EQ(app.statusValue(), 2);

    app.setStatus(2, nullptr, 0);
    EXPECT_EQ(Hcy::UIA::statusSlot(0).text, "");
    Hcy::UIA::clearStatusSlots();
}

// An empty "Recording.Prefix" names recordings from the year on; a
// continuation before the first second appends "_00h00m00".
TEST(SorvaneAppStatus, RecordingNamesWithAnEmptyPrefixStartWithTheYear)
{
    TestSupport::TempDir dir;
    initSettingsRegistry();
    SorvaneAppLinux app;
    SettingsStore store;
    store.setValue("Recording.Prefix", SettingValue(Hcy::GP::String()), true);
    store.setValue("Browser.Dir.Recordings", SettingValue(Hcy::GP::pathFromNative(dir.str())), true);
    app.mixRecording().naming().readSettings(store);
    EXPECT_EQ(app.mixRecording().naming().prefix(), u"");

    Hcy::GP::FileName first;
    app.makeRecordingFileName(first, false);
    EXPECT_EQ(first.directoryPart(), Hcy::GP::pathFromNative(dir.str() + "/"));
    EXPECT_EQ(first.extensionWithDot(false), u"wav");
    EXPECT_TRUE(first.containerPart().empty());
    const std::string name = Hcy::GP::toUtf8(first.namePart());
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(20[0-9]{2}-[01][0-9]-[0-3][0-9]_[0-9]{1,2}h[0-5][0-9]m[0-5][0-9])")))
        << name;

    Hcy::GP::FileName next;
    app.makeRecordingFileName(next, true);
    EXPECT_EQ(Hcy::GP::toUtf8(next.namePart()), name + "_00h00m00");
    EXPECT_EQ(next.directoryPart(), first.directoryPart());
}

// The example of the naming: 2010-03-07 09:05:02 with no prefix, through a
// real recording, its cut before the first second and one after 1:02:03.
TEST(SorvaneAppStatus, ARecordingStartedAt090502OnMarch7th2010)
{
    TestSupport::TempDir dir;
    RecordingFileNaming::LocalTime now{2010, 3, 7, 9, 5, 2};
    MixRecording recording(nullptr, {[&] { return now; }, {}, RecorderThread::kInterval});
    recording.naming().setPrefix(Hcy::GP::String());
    recording.naming().setFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(dir.str() + "/")));
    ASSERT_TRUE(recording.prepare(100));
    AudioFileRecorder& recorder = recording.recorder();
    ASSERT_TRUE(recorder.startStop(true, false));
    EXPECT_EQ(recorder.currentFileName().fullPath(), Hcy::GP::pathFromNative(dir.str() + "/2010-03-07_9h05m02.wav"));
    ASSERT_TRUE(recorder.startStop(true, true));
    EXPECT_EQ(recorder.currentFileName().fullPath(),
              Hcy::GP::pathFromNative(dir.str() + "/2010-03-07_9h05m02_00h00m00.wav"));
    AudioWavePair block;
    block.setRateAndResize(4096, 100);
    block.clear(4096);
    for (uint64_t done = 0, frames = (3600 + 2 * 60 + 3) * 100; done < frames; done += 4096) {
        block.resize(uint32_t(std::min<uint64_t>(4096, frames - done)));
        recorder.push(block);
        recorder.process();
    }
    ASSERT_TRUE(recorder.startStop(true, true));
    recorder.startStop(false, false);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "2010-03-07_9h05m02_01h02m03.wav"));
}

TEST(SorvaneAppStatus, TheApplicationHearsFailedLoadsAndPlayedTracksAndKeepsOneListAccessor)
{
    TestSupport::GuiThreadJobs gui;
    {
        LocationRegistry::destroyInstance();
        LocationRegistry::instance().init();
        SorvaneAppLinux app;
        FailureSink failures;
        app.getAppBaseSinks()->addSink(static_cast<IAppBaseSink*>(&failures));
        SmartPtr<ContentEntry> entry;
        ASSERT_TRUE(createContentEntryOfKind(entry, nullptr, ContentEntryTypeTrack, nullptr,
                                             Hcy::GP::FileName(u"/music/gone.wav")));

        // A load thread's notice reaches the application's observers on the
        // GUI thread; in cruise mode "Load Next" of that deck follows.
        // The engine's word as running cruise mode holds it (no deck plays
        // here, so the application's switch would refuse).
        app.SorvaneEngine::setCruiseMode(1);
        std::thread([&] { app.trackNotifications().loadFailed(3, entry.get()); }).join();
        gui.run();
        EXPECT_EQ(failures.decks, std::vector<int32_t>{3});
        Control* loadNext = app.getControls()->control(TrackNotifications::kLoadNext);
        ASSERT_NE(loadNext, nullptr);
        EXPECT_EQ(loadNext->currentValue(3).toInt(), 1);
        app.getAppBaseSinks()->removeSink(static_cast<IAppBaseSink*>(&failures));

        // The played threshold's handler is the application's.
        Control* played = app.getControls()->control(TrackNotifications::kTrackPlaytimeReachedThreshold);
        ASSERT_NE(played, nullptr);
        played->setValue(2, ControlValue::fromInt(1), true);
        app.getControls()->updateControls(ControlManager::kUIList);
        EXPECT_EQ(app.trackNotifications().lastPlayedDeck(), 2);

        // No collections, no accessor; then one, on the history list, kept.
        EXPECT_FALSE(app.getListAccessor());
        app.createCollections();
        RefPtr<ContentListAccessorBase> accessor = app.getListAccessor();
        ASSERT_TRUE(accessor);
        ASSERT_TRUE(accessor->getHistoryList());
        EXPECT_EQ(accessor->getHistoryList()->getKind(), ContentListTypeHistory);
        EXPECT_EQ(app.getListAccessor().get(), accessor.get());
    }
    deleteQueuedObjects(false);
}

// "Multicore Support" through the application: 1 renders on the cores but
// one and sets "Multicore: Optimized Processing"; any other value on none.
TEST(SorvaneAppStatus, SwitchingMultiCoreSetsTheRenderWorkers)
{
    SorvaneAppLinux app;
    Control* optimized = app.getControls()->control(3051);
    ASSERT_NE(optimized, nullptr);
    optimized->setValue(0, ControlValue::fromInt(0), true);
    app.switchMultiCore(1);
    EXPECT_EQ(AudioMixer::renderWorkerBaseCount(), Hcy::GP::SystemInfo::physicalCoreCount() - 1);
    EXPECT_EQ(optimized->currentValue(0).toInt(), 1);
    for (int32_t other : {0, 2, -1}) {
        app.switchMultiCore(1);
        app.switchMultiCore(other);
        EXPECT_EQ(AudioMixer::renderWorkerBaseCount(), 0) << other;
    }
}

// A track counts as played after "Transport.PlayedStateDelay" seconds: 10
// until the settings round brings the user's value.
TEST(SorvaneAppStatus, ThePlayedThresholdIsThePlayedStateDelaySetting)
{
    initSettingsRegistry();
    SorvaneAppLinux app;
    EXPECT_FLOAT_EQ(app.getPlayedTimeThreshold(), 10.0f);
    SettingsStore store;
    store.setValue("Transport.PlayedStateDelay", SettingValue(2.5f), true);
    app.getAppBaseSinks()->notify([&](void* sink) { static_cast<IAppBaseSink*>(sink)->readSettings(store); });
    EXPECT_FLOAT_EQ(app.getPlayedTimeThreshold(), 2.5f);
    EXPECT_FLOAT_EQ(app.getPlayedStateDelay(), 2.5f);
    // A store without the key leaves it.
    SettingsStore empty;
    app.trackNotifications().readSettings(empty);
    EXPECT_FLOAT_EQ(app.getPlayedTimeThreshold(), 2.5f);
}
