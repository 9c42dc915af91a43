// The application's mix recording: file names from the prefix, the local
// time and the recorded time, the two engine controls with their message,
// the recorder thread, and an application object that prepares the recorder
// at its engine restart and pushes the mixer deck's record bus from its
// engine block.
#include "Base/App/MixRecording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/App/IAppBase.h"
#include "Base/Audio/Mixer/MixerDeckInterface.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Audio/Mixer/SorvaneEngine.h"
#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/WAVAudioStream.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Dialogs/StringTableMessage.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileName.h"
#include "libs/gp/Registry.h"
#include "libs/gp/Thread.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/gp/String.h"
#include "libs/xml/Init_XML.h"
#include "tests/Base/Audio/Recording/RecorderTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace MixRecordingTest {

using Hcy::GP::W;
using Local = RecordingFileNaming::LocalTime;

// A settable local time.
struct Clock {
    Local now{2026, 12, 15, 9, 5, 7};
    RecordingFileNaming::Clock source()
    {
        return [this] { return now; };
    }
};

struct Shown {
    std::vector<std::string> ids;
    RecorderControls::ShowMessage source()
    {
        return [this](const char* id) { ids.push_back(id); };
    }
};

// Pushes and drains `frames` frames of silence.
void record(AudioFileRecorder& recorder, uint64_t frames)
{
    AudioWavePair block;
    block.setRateAndResize(4096, 100);
    block.clear(4096);
    for (uint64_t done = 0; done < frames; done += 4096) {
        block.resize(uint32_t(std::min<uint64_t>(4096, frames - done)));
        recorder.push(block);
        recorder.process();
    }
}

std::vector<std::string> wavFiles(const TestSupport::TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RecordingFileNaming, NamesFromThePrefixAndTheStartAndCutsFromTheRecordedTime)
{
    TestSupport::TempDir dir;
    Clock clock;
    MixRecording recording(nullptr, {clock.source(), {}, RecorderThread::kInterval});
    EXPECT_EQ(recording.naming().prefix(), Hcy::GP::String(u"Recording_"));
    recording.naming().setFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(dir.str() + "/")));
    // 100 frames a second: an hour of audio is quick to write.
    ASSERT_TRUE(recording.prepare(100));
    AudioFileRecorder& recorder = recording.recorder();
    ASSERT_TRUE(recorder.startStop(true, false));
    EXPECT_EQ(recorder.currentFileName().fullPath(),
              Hcy::GP::pathFromNative(dir.str() + "/Recording_2026-12-15_9h05m07.wav"));
    record(recorder, (3600 + 2 * 60 + 3) * 100);
    ASSERT_TRUE(recorder.startStop(true, true));
    record(recorder, 100 * 100 + 20);
    ASSERT_TRUE(recorder.startStop(true, true));
    recorder.startStop(false, false);

    // A new recording after one cut twice is named from its own start.
    clock.now = {2026, 12, 15, 10, 0, 0};
    ASSERT_TRUE(recorder.startStop(true, false));
    recorder.startStop(false, false);
    EXPECT_EQ(wavFiles(dir), (std::vector<std::string>{"Recording_2026-12-15_10h00m00.wav",
                                                       "Recording_2026-12-15_9h05m07.wav",
                                                       "Recording_2026-12-15_9h05m07_01h02m03.wav",
                                                       "Recording_2026-12-15_9h05m07_01h03m43.wav"}));

    // The settings name the prefix, the folder and the split size.
    initSettingsRegistry();
    SettingsStore store;
    const std::string other = dir.str() + "/sub dir";
    store.setValue("Recording.Prefix", SettingValue(W("Mix ")), true);
    store.setValue("Browser.Dir.Recordings", SettingValue(Hcy::GP::pathFromNative(other)), true);
    store.setValue("Recording.Splitsize", SettingValue(int32_t(7)), true);
    recording.readSettings(store);
    EXPECT_EQ(recorder.splitSize(), 7);
    clock.now = {2027, 1, 2, 23, 59, 58};
    ASSERT_TRUE(recorder.startStop(true, false));
    recorder.startStop(false, false);
    EXPECT_TRUE(std::filesystem::exists(other + "/Mix 2027-01-02_23h59m58.wav"));

    EXPECT_EQ(RecordingFileNaming::cutSuffix(0), Hcy::GP::String(u"_00h00m00"));
    EXPECT_EQ(RecordingFileNaming::cutSuffix(100 * 3600 + 59), Hcy::GP::String(u"_100h00m59"));
}

// Names from the local time repeat: a start in the same second as the last
// one, the hour the clock goes back at the end of summer time, two cuts in
// one second of recorded time. No recording may write over a file that is
// there, the recorder's own or the user's: a taken name gets a number.
TEST(RecordingFileNaming, ARepeatedNameNeverWritesOverAnExistingFile)
{
    TestSupport::TempDir dir;
    Clock clock;
    MixRecording recording(nullptr, {clock.source(), {}, RecorderThread::kInterval});
    recording.naming().setFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(dir.str() + "/")));
    ASSERT_TRUE(recording.prepare(100));
    AudioFileRecorder& recorder = recording.recorder();
    const std::string first = dir.str() + "/Recording_2026-12-15_9h05m07.wav";
    const std::string second = dir.str() + "/Recording_2026-12-15_9h05m07 (2).wav";
    const std::string third = dir.str() + "/Recording_2026-12-15_9h05m07 (3).wav";
    // A file of the user's that merely has the third name.
    std::ofstream(third, std::ios::binary) << "not a recording";

    ASSERT_TRUE(recorder.startStop(true, false));
    record(recorder, 300);
    recorder.startStop(false, false);
    // Started again at the same local time.
    ASSERT_TRUE(recorder.startStop(true, false));
    EXPECT_EQ(recorder.currentFileName().fullPath(), Hcy::GP::pathFromNative(second));
    record(recorder, 500);
    recorder.startStop(false, false);
    EXPECT_EQ(RecorderTest::checkedDataBytes(first, 100), 300 * 4);
    EXPECT_EQ(RecorderTest::checkedDataBytes(second, 100), 500 * 4);
    EXPECT_EQ(RecorderTest::fileBytes(third), std::vector<uint8_t>({'n', 'o', 't', ' ', 'a', ' ', 'r', 'e', 'c', 'o', 'r', 'd',
                                                      'i', 'n', 'g'}));

    // The fourth start passes the user's file; two cuts in the same second
    // of recorded time.
    ASSERT_TRUE(recorder.startStop(true, false));
    EXPECT_EQ(recorder.currentFileName().fullPath(),
              Hcy::GP::pathFromNative(dir.str() + "/Recording_2026-12-15_9h05m07 (4).wav"));
    record(recorder, 200);
    ASSERT_TRUE(recorder.startStop(true, true));
    record(recorder, 30);
    ASSERT_TRUE(recorder.startStop(true, true));
    record(recorder, 40);
    recorder.startStop(false, false);
    // Every frame of the three files is kept, whichever file it went to.
    int64_t bytes = 0;
    for (const char* name : {" (4).wav", "_00h00m02.wav", "_00h00m02 (2).wav"})
        bytes += RecorderTest::checkedDataBytes(dir.str() + "/Recording_2026-12-15_9h05m07" + name, 100);
    EXPECT_EQ(bytes, (200 + 30 + 40) * 4);
    EXPECT_EQ(wavFiles(dir).size(), 6u);
}

// "Recording.Prefix" is among the settings a settings file from someone
// else brings in unless the user unticks it: whatever it holds, the
// recordings stay in the recordings folder, one file each, and a prefix
// longer than a name may be still records.
TEST(RecordingFileNaming, APrefixNeverLeadsOutOfTheRecordingsFolder)
{
    TestSupport::TempDir dir;
    const std::string folder = dir.str() + "/Recordings";
    Clock clock;
    MixRecording recording(nullptr, {clock.source(), {}, RecorderThread::kInterval});
    recording.naming().setFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(folder + "/")));
    ASSERT_TRUE(recording.prepare(100));
    AudioFileRecorder& recorder = recording.recorder();
    const auto recordWith = [&](const Hcy::GP::String& prefix) {
        recording.naming().setPrefix(prefix);
        EXPECT_TRUE(recorder.startStop(true, false)) << Hcy::GP::toUtf8(prefix);
        record(recorder, 100);
        const Hcy::GP::String name = recorder.currentFileName().fullPath();
        recorder.startStop(false, false);
        return name;
    };
    const Hcy::GP::String inFolder = Hcy::GP::pathFromNative(folder + "/");
    EXPECT_EQ(recordWith(u"../"), inFolder + u".._2026-12-15_9h05m07.wav");
    EXPECT_EQ(recordWith(u"../../x/"), inFolder + u".._.._x_2026-12-15_9h05m07.wav");
    EXPECT_EQ(recordWith(u"/tmp/"), inFolder + u"_tmp_2026-12-15_9h05m07.wav");
    EXPECT_EQ(recordWith(Hcy::GP::String(u"a\nb\0c", 5)), inFolder + u"a_b_c2026-12-15_9h05m07.wav");
    const Hcy::GP::String longName = recordWith(Hcy::GP::String(400, u'\u00e9'));
    EXPECT_TRUE(longName.starts_with(inFolder + Hcy::GP::String(RecordingFileNaming::kMaxPrefixBytes / 2, u'\u00e9') +
                                     u"2026-12-15_9h05m07"));
    // Nothing outside the folder; five recordings in it.
    EXPECT_EQ(wavFiles(dir), std::vector<std::string>{"Recordings"});
    size_t count = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        EXPECT_TRUE(e.is_regular_file()) << e.path();
        ++count;
    }
    EXPECT_EQ(count, 5u);
}

TEST(RecorderControls, OnAndCutDriveTheRecorderAndAFailureSaysSo)
{
    TestSupport::TempDir dir;
    Clock clock;
    Shown shown;
    MixRecording recording(nullptr, {clock.source(), shown.source(), RecorderThread::kInterval});
    recording.naming().setFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(dir.str() + "/")));
    ASSERT_TRUE(recording.prepare(44100));
    ControlManager controls;
    ASSERT_TRUE(recording.registerControls(controls));
    controls.prepareUpdateLists();
    Control* on = controls.control(RecorderControls::kAudioRecorderOn);
    Control* cut = controls.control(RecorderControls::kAudioRecorderCut);
    ASSERT_TRUE(on && cut);
    EXPECT_TRUE(controls.listMembers(ControlManager::kUIList).size() >= 2);
    auto set = [&](Control* c, int32_t v) {
        c->setValue(0, ControlValue::fromInt(v), true);
        controls.updateControls(ControlManager::kUIList);
    };
    AudioFileRecorder& recorder = recording.recorder();

    set(cut, 1); // nothing records: the cut fails
    EXPECT_EQ(shown.ids, std::vector<std::string>{"IDS_MSG_ERROR_START_AUDIO_RECORD"});
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(cut->currentValue(0).toInt(), 0);

    set(on, 1);
    EXPECT_TRUE(recorder.isRecording());
    set(cut, 1);
    EXPECT_EQ(recorder.fileIndex(), 1);
    set(on, 0);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(shown.ids.size(), 1u);
    EXPECT_EQ(wavFiles(dir).size(), 2u);

    // A recording that ends by itself switches the control off.
    set(on, 1);
    ASSERT_TRUE(recorder.isRecording());
    recorder.startStop(false, false);
    EXPECT_EQ(on->currentValue(0).toInt(), 0);

    // A folder where nothing can be created: the start fails, says so and
    // leaves the control off.
    recording.naming().setFolder(Hcy::GP::FileName(Hcy::GP::String(u"/proc/self/")));
    set(on, 1);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(shown.ids.size(), 2u);
    EXPECT_EQ(on->currentValue(0).toInt(), 0);
}

struct Presenter : MessageDialogPresenter {
    bool present(const MessageDialog& dialog, const Hcy::GP::String&, int32_t& result, bool&) override
    {
        texts.push_back(dialog.text());
        result = MessageDialog::ResultOk;
        return true;
    }
    std::vector<Hcy::GP::String> texts;
};

TEST(RecorderControls, TheMessageComesFromTheStringTables)
{
    ensureXMLPlatform();
    StringTable::setModule(nullptr);
    ASSERT_TRUE(StringTable::load(StringTable::kGeneralTexts));
    Presenter presenter;
    setMessageDialogPresenter(&presenter);
    showStringTableMessage(RecorderControls::kStartFailedMessage);
    setMessageDialogPresenter(nullptr);
    StringTable::clear();
    EXPECT_EQ(presenter.texts, std::vector<Hcy::GP::String>{u"Audio-recording could not be started !"});
}

TEST(RecorderThread, RunsEachRecorderInOrderEveryPassUntilStopped)
{
    RecorderThread thread(std::chrono::milliseconds(2));
    std::mutex lock;
    std::vector<char> calls;
    thread.addRecorder([&] { std::lock_guard<std::mutex> h(lock); calls.push_back('b'); return true; });
    thread.addRecorder([&] { std::lock_guard<std::mutex> h(lock); calls.push_back('m'); return true; });
    ASSERT_TRUE(thread.start());
    EXPECT_FALSE(thread.start());
    while (thread.passCount() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    thread.stop();
    EXPECT_FALSE(thread.isRunning());
    const uint64_t passes = thread.passCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(thread.passCount(), passes);
    std::lock_guard<std::mutex> h(lock);
    ASSERT_EQ(calls.size(), 2 * passes);
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i], i % 2 ? 'm' : 'b');
    // The default pace.
    EXPECT_EQ(RecorderThread::kInterval, std::chrono::milliseconds(50));
}

namespace {

// The thread's passes stay at what they are for about 200 ms (a hundred of
// the tests' 2 ms intervals, four of the program's 50 ms).
bool passesStay(const RecorderThread& thread)
{
    const uint64_t count = thread.passCount();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < until) {
        if (thread.passCount() != count) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return thread.passCount() == count;
}

} // namespace

TEST(RecorderThread, SleepsWhileNoStepRunsAndPassesFromAWakeWhileOneDoes)
{
    RecorderThread thread(std::chrono::milliseconds(2));
    std::atomic<bool> running{false};
    std::atomic<int> calls{0};
    thread.addRecorder([&] {
        calls.fetch_add(1);
        return running.load();
    });
    ASSERT_TRUE(thread.start());
    ASSERT_TRUE(TestSupport::eventually([&] { return thread.passCount() >= 1; }));
    EXPECT_TRUE(passesStay(thread)) << "no recorder runs, yet the thread went on passing";
    EXPECT_EQ(calls.load(), int(thread.passCount()));

    // A recorder starts: passes every interval from the wake on.
    const uint64_t before = thread.passCount();
    running = true;
    thread.wake();
    ASSERT_TRUE(TestSupport::eventually([&] { return thread.passCount() >= before + 10; }));
    // It stops: one pass more at most, then asleep again.
    running = false;
    ASSERT_TRUE(TestSupport::eventually([&] { return passesStay(thread); }));

    // A sleeping thread stops at once.
    const auto start = std::chrono::steady_clock::now();
    thread.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(thread.isRunning());
}

TEST(MixRecording, TheSleepingRecorderThreadTakesAStartedRecordingAtOnce)
{
    TestSupport::TempDir dir;
    MixRecording recording(nullptr, {{}, [](const char*) {}, std::chrono::milliseconds(2)});
    recording.naming().setFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(dir.str() + "/")));
    ASSERT_TRUE(recording.prepare(44100));
    ASSERT_TRUE(recording.startThread());
    ASSERT_TRUE(TestSupport::eventually([&] { return recording.thread().passCount() >= 1; }));
    ASSERT_TRUE(TestSupport::eventually([&] { return passesStay(recording.thread()); }))
        << "at rest the recorder thread went on waking";

    // Started on the recorder itself (not through the control): the thread
    // drains the ring without being asked again.
    ASSERT_TRUE(recording.recorder().startStop(true, false));
    AudioWavePair block;
    block.setRateAndResize(4096, 44100);
    block.clear(4096);
    for (int i = 0; i < 4; ++i) recording.push(block);
    ASSERT_TRUE(TestSupport::eventually([&] { return recording.recorder().framesWritten() >= 3 * 4096; }))
        << "the started recording was not taken by the thread";
    const uint64_t passes = recording.thread().passCount();
    ASSERT_TRUE(TestSupport::eventually([&] { return recording.thread().passCount() >= passes + 5; }))
        << "a running recording keeps the passes going";

    recording.recorder().startStop(false, false);
    EXPECT_EQ(recording.recorder().framesWritten(), recording.recorder().framesPushed());
    ASSERT_TRUE(TestSupport::eventually([&] { return passesStay(recording.thread()); }));
    EXPECT_TRUE(recording.stopThread());
    recording.exit();
}

// A mixer deck whose record bus plays the recorder tests' signal.
class SignalDeck : public MixerDeckInterface {
public:
    SignalDeck() { bus.setRateAndResize(128, 44100); }
    void setMasterClock(MasterClock*) override {}
    void addSink(MixerDeckSink*) override {}
    void removeSink(MixerDeckSink*) override {}
    int32_t clickCount() const override { return 0; }
    void setClickCount(int32_t) override {}
    void start(IAppBaseEngine*, int32_t) override {}
    void switchRouting(bool) override {}
    void stopThreads() override {}
    MixerDeckChannelInterface* channel(int32_t) override { return nullptr; }
    float trackGainForDeck(int32_t) override { return 1.0f; }
    void updateTransports() override {}
    void refreshElements(bool) override {}
    bool isAnyDeckLoading() const override { return false; }
    bool processBlock(int32_t frames, double) override
    {
        bus.resize(uint32_t(frames));
        for (int32_t i = 0; i < frames; ++i, ++next) {
            bus.left()[i] = RecorderTest::leftAt(next);
            bus.right()[i] = RecorderTest::rightAt(next);
        }
        return true;
    }
    AudioWavePair& recordBufferOutput() override { return bus; }

    AudioWavePair bus;
    uint64_t next = 0;
};

// The application object as far as recording goes.
class RecordingApplication : public SorvaneEngine, public IAppBase {
public:
    explicit RecordingApplication(MixRecording::Options options)
        : SorvaneEngine(std::make_unique<SignalDeck>()), recording(this, std::move(options))
    {
    }
    void getProgramDirectory(Hcy::GP::FileName& folder) const override { folder.clear(); }
    ControlManager* getControls() override { return SorvaneEngine::getControls(); }
    int32_t focusedDeckIndex() const override { return 0; }
    SmartPtr<ContentCollectionMgr> getCollectionMgr() override { return collection; }
    void beforeFolderImport(const Hcy::GP::FileName& folder, bool recursive) override
    {
        recording.beforeFolderImport(folder, recursive);
    }
    void restartEngine(uint32_t rate, uint32_t blockSize, int32_t flag) override
    {
        recording.prepare(rate);
        SorvaneEngine::restartEngine(rate, blockSize, flag);
        block = int32_t(blockSize);
    }
    void processAudioBlock() override
    {
        updateBlock(block, 128.0 * 1000.0 / 44100.0);
        recording.push(mixerDeck()->recordBufferOutput());
    }

    // Owned by the thread that builds the application, as the GUI thread
    // owns the program's.
    SmartPtr<ContentCollectionMgr> collection = ContentCollectionMgr::create(this, true);
    MixRecording recording;
    int32_t block = 0;
};

SmartPtr<ContentCollectionMgr> collectionOf(IAppBase* app) { return app ? app->getCollectionMgr() : nullptr; }

// A recording as a killed run leaves it: the frames on disk, the header
// still stating none.
void writeKilledRecording(const std::string& path, uint32_t frames)
{
    {
        WAVAudioStream out;
        ASSERT_TRUE(out.beginWrite(Hcy::GP::FileName(Hcy::GP::pathFromNative(path)), 44100, 16));
        AudioWavePair pair;
        ASSERT_TRUE(pair.setRateAndResize(frames, 44100));
        pair.clear(frames);
        out.writeBlock(pair);
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const char riff[4] = {36, 0, 0, 0}, data[4] = {0, 0, 0, 0};
    file.seekp(4);
    file.write(riff, 4);
    file.seekp(40);
    file.write(data, 4);
}

uint32_t statedFrames(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char h[44] = {};
    in.read(reinterpret_cast<char*>(h), 44);
    return (uint32_t(h[40]) | uint32_t(h[41]) << 8 | uint32_t(h[42]) << 16 | uint32_t(h[43]) << 24) / 4;
}

TEST(MixRecording, RecordingsAKilledRunLeftAreRepairedAtStartUpAndBeforeTheirFolderIsImported)
{
    TestSupport::TempDir dir;
    TestSupport::LogCapture log;
    LocationRegistry::destroyInstance();
    LocationRegistry::instance().init();
    const std::string recordings = dir.str() + "/Recordings";
    std::filesystem::create_directories(recordings + "/older");
    writeKilledRecording(recordings + "/Recording_1.wav", 44100);
    writeKilledRecording(recordings + "/older/Recording_0.wav", 100); // not in the folder itself
    std::ofstream(recordings + "/notes.txt") << "not a recording";
    initSettingsRegistry();
    SettingsStore store;
    store.setValue("Browser.Dir.Recordings", SettingValue(Hcy::GP::pathFromNative(recordings + "/")), true);

    // Start-up: the settings name the folder for the first time.
    RecordingApplication app({});
    app.recording.readSettings(store);
    EXPECT_EQ(statedFrames(recordings + "/Recording_1.wav"), 44100u);
    EXPECT_EQ(statedFrames(recordings + "/older/Recording_0.wav"), 0u);
    EXPECT_EQ(log.count("WARNING: AudioFileRecorder - repaired the header of \"" + recordings +
                        "/Recording_1.wav\", which a recording left unfinished: it now holds 44100 frames (1 s)"),
              1u);
    // The same folder again: nothing to look at.
    writeKilledRecording(recordings + "/Recording_2.wav", 1000);
    app.recording.readSettings(store);
    EXPECT_EQ(statedFrames(recordings + "/Recording_2.wav"), 0u);

    // The folder entered into the collection, through the hooks the program
    // registers: repaired first. A folder above it, taken with its
    // sub-folders, counts; another folder or one above taken alone does not.
    registerApplicationHooks();
    engineBeforeFolderImport(&app, Hcy::GP::FileName(Hcy::GP::pathFromNative(dir.str() + "/")), false);
    EXPECT_EQ(statedFrames(recordings + "/Recording_2.wav"), 0u);
    engineBeforeFolderImport(&app, Hcy::GP::FileName(Hcy::GP::pathFromNative(recordings + "/older/")), true);
    EXPECT_EQ(statedFrames(recordings + "/Recording_2.wav"), 0u);
    engineBeforeFolderImport(&app, Hcy::GP::FileName(Hcy::GP::pathFromNative(dir.str() + "/")), true);
    EXPECT_EQ(statedFrames(recordings + "/Recording_2.wav"), 1000u);
    writeKilledRecording(recordings + "/Recording_3.wav", 2000);
    engineBeforeFolderImport(&app, Hcy::GP::FileName(Hcy::GP::pathFromNative(recordings + "/")), false);
    EXPECT_EQ(statedFrames(recordings + "/Recording_3.wav"), 2000u);

    // The file being recorded is the recorder's: its header follows on its
    // own schedule.
    ASSERT_TRUE(app.recording.prepare(44100));
    ASSERT_TRUE(app.recording.recorder().startStop(true, false));
    const std::string current = Hcy::GP::toUtf8(app.recording.recorder().currentFileName().fullPath());
    record(app.recording.recorder(), 3 * 4096 + 1);
    EXPECT_EQ(app.recording.repairRecordings(), 0);
    EXPECT_EQ(statedFrames(current), 0u);
    app.recording.recorder().startStop(false, false);
    EXPECT_EQ(statedFrames(current), (std::filesystem::file_size(current) - 44) / 4);
    EXPECT_GE(statedFrames(current), 3u * 4096);
    app.collection->clear(false);
    setCollectionEngineHooks(CollectionEngineHooks());
}

TEST(MixRecording, TheApplicationPreparesAtItsRestartAndPushesTheRecordBusEveryBlock)
{
    TestSupport::TempDir dir;
    Clock clock;
    LocationRegistry::destroyInstance();
    LocationRegistry::instance().init();
    CollectionEngineHooks hooks;
    hooks.getCollectionMgr = &collectionOf;
    setCollectionEngineHooks(hooks);
    RecordingApplication app({clock.source(), {}, std::chrono::milliseconds(5)});
    app.recording.naming().setFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(dir.str() + "/")));
    ControlManager& controls = *app.SorvaneEngine::getControls();
    ASSERT_TRUE(app.recording.registerControls(controls));
    controls.prepareUpdateLists();
    IAppBaseAudio* host = &app;
    EXPECT_FALSE(app.recording.recorder().isPrepared());
    host->restartEngine(44100, 128, 0);
    EXPECT_TRUE(app.recording.recorder().isPrepared());
    EXPECT_FALSE(app.recording.recorder().holdsRing()) << "the engine's start makes no ring";
    EXPECT_EQ(app.recording.recorder().sampleRate(), 44100u);
    ASSERT_TRUE(app.recording.startThread());

    controls.control(RecorderControls::kAudioRecorderOn)->setValue(0, ControlValue::fromInt(1), true);
    controls.updateControls(ControlManager::kUIList);
    ASSERT_TRUE(app.recording.recorder().isRecording());
    EXPECT_TRUE(app.recording.recorder().holdsRing());
    const auto start = std::chrono::steady_clock::now();
    // About ten times real time. This thread is also the collection's owner
    // and takes the recorder thread's play-time commits, as the GUI tick
    // does, but not in the last 150 ms: the thread is then left waiting for
    // one when the recording stops and exits.
    for (int i = 0; i < 3000; ++i) {
        host->processAudioBlock();
        if (i % 20 == 0 && i < 2500) app.collection->processCommits();
        std::this_thread::sleep_until(start + std::chrono::microseconds(300 * i));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SmartPtr<ContentEntryTrack> entry = app.recording.recorder().currentEntry();
    controls.control(RecorderControls::kAudioRecorderOn)->setValue(0, ControlValue::fromInt(0), true);
    controls.updateControls(ControlManager::kUIList);
    app.recording.exit(); // returns: the commit it waits for is taken
    // Every block pushed reached the file: the stop wrote what the ring held.
    const uint64_t written = app.recording.recorder().framesWritten();
    EXPECT_EQ(written, app.recording.recorder().framesPushed());
    EXPECT_GE(written, 3000u * 128u) << "every block from the first one after the start";
    EXPECT_FALSE(app.recording.recorder().isPrepared());
    EXPECT_FALSE(app.recording.recorder().holdsRing());
    ASSERT_TRUE(entry);
    EXPECT_GE(entry->getPlayTime(), 7);
    EXPECT_EQ(entry->getTitle(), Hcy::GP::String(u"Recording_2026-12-15_9h05m07"));
    EXPECT_EQ(app.collection->getCollection()->size(), 1u);
    app.collection->clear(false);
    setCollectionEngineHooks(CollectionEngineHooks());
    EXPECT_EQ(written, 3000u * 128);
    const std::string file = dir.str() + "/Recording_2026-12-15_9h05m07.wav";
    EXPECT_EQ(RecorderTest::checkedDataBytes(file, 44100), int64_t(written * 4));
    EXPECT_TRUE(RecorderTest::holdsSignal(file, 0));
}

// The same application on a real Jack server whose server stops under a
// recording and starts again at another rate: the recording was left
// "recording" with its frames standing still and nothing said. Now it
// waits, the loss and the gap are logged, and it goes on when the engine
// runs again: in a new file, as the rate changed, the old file keeping every
// frame recorded before the loss.
class JackRecordingApplication : public RecordingApplication {
public:
    using RecordingApplication::RecordingApplication;
    SorvaneAudio* getAudio() override { return audio; }
    AudioSettings* getAudioSettings() override { return &settings; }
    void audioDeviceLost() override
    {
        recording.audioDeviceLost();
        lost.fetch_add(1);
    }
    void audioDeviceFound(uint64_t) override
    {
        recording.audioDeviceFound();
        found.fetch_add(1);
    }
    void restartEngine(uint32_t rate, uint32_t blockSize, int32_t flag) override
    {
        RecordingApplication::restartEngine(rate, blockSize, flag);
        blockMs = double(blockSize) * 1000.0 / double(rate);
    }
    void processAudioBlock() override
    {
        updateBlock(block, blockMs);
        recording.push(mixerDeck()->recordBufferOutput());
        blocks.fetch_add(1);
    }

    SorvaneAudio* audio = nullptr;
    AudioSettings settings;
    double blockMs = 0.0;
    std::atomic<int> lost{0};
    std::atomic<int> found{0};
    std::atomic<uint64_t> blocks{0};
};

TEST(MixRecordingJack, ARecordingAcrossAServerThatStopsAndStartsAgainGoesOnWithTheGapLogged)
{
    REQUIRE_JACK_SERVER(server);
    TestSupport::TempDir dir;
    Hcy::GP::initThreadFlagSlot();
    std::filesystem::create_directories(dir.path() / "user");
    std::filesystem::create_directories(dir.path() / "machine");
    Hcy::GP::setUserStoreFolder((dir.path() / "user").string());
    Hcy::GP::setMachineStoreFolder((dir.path() / "machine").string(), true);
    Hcy::GP::Registry::open("Sorvane Jack Recording Test", "Sorvane Jack Recording Test 2");
    ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
    Clock clock;
    LocationRegistry::destroyInstance();
    LocationRegistry::instance().init();
    CollectionEngineHooks hooks;
    hooks.getCollectionMgr = &collectionOf;
    setCollectionEngineHooks(hooks);
    {
        TestSupport::LogCapture log;
        JackRecordingApplication app({clock.source(), {}, std::chrono::milliseconds(5)});
        uint64_t firstFrames = 0, secondFrames = 0; // at 48000 and 44100 Hz
        app.recording.naming().setFolder(Hcy::GP::FileName(Hcy::GP::pathFromNative(dir.str() + "/")));
        ControlManager& controls = *app.SorvaneEngine::getControls();
        ASSERT_TRUE(app.recording.registerControls(controls));
        controls.prepareUpdateLists();
        app.settings.setDeviceName(u"Jack audio device");
        app.settings.setDeviceEntry(0, 0);
        app.settings.setDeviceEntry(1, 1);
        {
            SorvaneAudio audio(&app);
            app.audio = &audio;
            audio.interface().setDeviceRetryInterval(100);
            ASSERT_TRUE(audio.startInterface());
            ASSERT_TRUE(audio.openAudioDevice());
            ASSERT_TRUE(app.recording.startThread());
            controls.control(RecorderControls::kAudioRecorderOn)->setValue(0, ControlValue::fromInt(1), true);
            controls.updateControls(ControlManager::kUIList);
            ASSERT_TRUE(app.recording.recorder().isRecording());
            const auto recordFor = [&](uint64_t frames) {
                const uint64_t until = app.recording.recorder().framesPushed() + frames;
                return TestSupport::eventually([&] {
                    app.collection->processCommits();
                    return app.recording.recorder().framesPushed() >= until;
                }, std::chrono::seconds(30));
            };
            ASSERT_TRUE(recordFor(48000));

            server.stop();
            ASSERT_TRUE(TestSupport::eventually([&] { return app.lost.load() == 1; }, std::chrono::seconds(20)));
            EXPECT_TRUE(app.recording.recorder().isRecording());
            EXPECT_TRUE(app.recording.recorder().isWaitingForDevice());
            const std::string first = dir.str() + "/Recording_2026-12-15_9h05m07.wav";
            EXPECT_EQ(log.count("the audio device was lost while recording \"" + first + "\""), 1u);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // No block comes while the server is away: these are the
            // frames at 48000 Hz.
            const uint64_t beforeLoss = app.recording.recorder().framesPushed();

            ASSERT_TRUE(server.restart(44100, 256));
            // This thread is the GUI thread: the engine restarts at the new
            // rate here, and the new file's collection entry waits for it.
            // The retry, the reopen and the restart ran past 30 s once on
            // a loaded machine.
            ASSERT_TRUE(TestSupport::eventually([&] {
                Hcy::UIA::processPendingEvents();
                app.collection->processCommits();
                return app.found.load() == 1;
            }, std::chrono::seconds(120))) << [&] {
                std::string text;
                for (const std::string& line : log.lines()) text += line + "\n";
                return text;
            }();
            EXPECT_FALSE(app.recording.recorder().isWaitingForDevice());
            EXPECT_EQ(app.recording.recorder().sampleRate(), 44100u);
            EXPECT_EQ(app.recording.recorder().fileIndex(), 1);
            EXPECT_EQ(app.recording.recorder().framesAtLastCut(), beforeLoss);
            EXPECT_EQ(log.count("the engine's rate changed from 48000 to 44100 Hz: the recording goes on in a new file"),
                      1u);
            EXPECT_EQ(log.count("the audio device is back and the recording continues in"), 1u);
            EXPECT_EQ(log.count(" s were not recorded (at 00:00:0"), 1u);
            ASSERT_TRUE(recordFor(44100));

            controls.control(RecorderControls::kAudioRecorderOn)->setValue(0, ControlValue::fromInt(0), true);
            controls.updateControls(ControlManager::kUIList);
            firstFrames = beforeLoss;
            secondFrames = app.recording.recorder().framesPushed() - beforeLoss;
            EXPECT_EQ(app.recording.recorder().framesWritten(), app.recording.recorder().framesPushed());
            audio.stopInterface();
            app.audio = nullptr;
        }
        app.recording.exit();
        // Both files are whole: 48000 Hz before the stop, 44100 Hz after,
        // every frame in the file of its rate.
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().extension() == ".wav") files.push_back(entry.path().string());
        std::sort(files.begin(), files.end());
        ASSERT_EQ(files.size(), 2u);
        EXPECT_GE(firstFrames, 48000u);
        EXPECT_GE(secondFrames, 44100u);
        EXPECT_EQ(RecorderTest::checkedDataBytes(files[0], 48000), int64_t(firstFrames * 4));
        EXPECT_EQ(RecorderTest::checkedDataBytes(files[1], 44100), int64_t(secondFrames * 4));
        for (const std::string& file : files) EXPECT_TRUE(RecorderTest::isRampInWholeChunks(file));
        app.collection->clear(false);
    }
    setCollectionEngineHooks(CollectionEngineHooks());
    Hcy::UIA::destroyAsyncEventWindow();
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
    Hcy::GP::setMachineStoreFolder("");
}

} // namespace MixRecordingTest

// The broadcast recorder is made at its start-up step, not with the
// recording (it loads the TLS trust store): until then every broadcast step
// is skipped and the mix recorder works alone; then it is made once and
// "Broadcasting On" reaches it.
TEST(MixRecording, TheBroadcastRecorderComesAtItsStepAndIsSkippedUntilThen)
{
    MixRecording recording(nullptr, {{}, [](const char*) {}, std::chrono::milliseconds(2)});
    EXPECT_EQ(recording.broadcast(), nullptr);
    ASSERT_TRUE(recording.prepare(44100));
    AudioWavePair block;
    block.setRateAndResize(128, 44100);
    block.clear(128);
    recording.push(block);
    ASSERT_TRUE(recording.startThread());
    // No recorder runs: each pass is a wake's.
    while (recording.thread().passCount() < 3) {
        recording.thread().wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    recording.thread().stop();

    BroadcastStorageAudioRecorder& made = recording.createBroadcastRecorder();
    EXPECT_EQ(recording.broadcast(), &made);
    EXPECT_EQ(&recording.createBroadcastRecorder(), &made) << "made once";
    ControlManager controls;
    ASSERT_TRUE(recording.registerControls(controls));
    controls.prepareUpdateLists();
    Control* on = controls.control(RecorderControls::kBroadcastingOn);
    made.setServer("127.0.0.1", 0, "/stream", "pw", 44100, 128000);
    on->setValue(0, ControlValue::fromInt(1), true);
    controls.updateControls(ControlManager::kUIList);
    EXPECT_EQ(on->currentValue(0).toInt(), 0) << "the recorder refused the port and the control went back";
    recording.exit();
}
