// The device a start runs on, with the program's own drivers: a first start
// takes a running Jack server, else the first ALSA card, else the null
// device, and remembers it; a named device that is gone is said once, the
// audio setup is asked for, and the start runs on the null device while the
// settings keep the user's choice.

#include "Base/App/AudioDeviceStart.h"

#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Utils/StringTables.h"
#include "libs/uia/AsyncEvent.h"
#include "tests/Base/Audio/Mixer/SorvaneAudioTestSupport.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

// Starts run against the machine's own drivers, while what the user would see or be asked for
// lands in shown and posted. Both are members, so they begin empty for each test.
class AudioDeviceStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stores are opened before the event window and closed after it, so TearDown undoes
        // the set-up in reverse order.
        HostTest::openTestStores(dir.path(), "Sorvane Device Start Test");
        ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
        StringTable::loadDefaultTables(&Hcy::GP::programResources());
    }
    void TearDown() override
    {
        Hcy::UIA::destroyAsyncEventWindow();
        HostTest::closeTestStores();
    }
    AudioDeviceStart starter()
    {
        // Both callbacks only record, so a test can count messages and commands. They capture the
        // fixture, so the returned object must not outlive the test.
        return AudioDeviceStart([this](const Hcy::GP::String& text) { shown.push_back(text); },
                                [this](int32_t command) { posted.push_back(command); });
    }
    // The ALSA devices this machine lists, in order.
    static std::vector<Hcy::GP::String> alsaCards(SorvaneAudio& audio)
    {
        std::vector<std::pair<Hcy::QSA::AudioDevice*, Hcy::GP::String>> devices;
        const Hcy::GP::String alsa = AudioDeviceStart::kAlsaDriver;
        // Passing the driver name limits the list to ALSA devices; the second half of each pair is
        // the device's name.
        audio.interface().listAudioDevicesInOrder(devices, &alsa);
        std::vector<Hcy::GP::String> names;
        for (auto& d : devices) names.push_back(d.second);
        return names;
    }

    TestSupport::TempDir dir;
    std::vector<Hcy::GP::String> shown;
    std::vector<int32_t> posted;
};

} // namespace

TEST_F(AudioDeviceStartTest, AFirstStartTakesTheRunningJackServer)
{
    REQUIRE_JACK_SERVER(server);
    HostTest::RecordingApp app;
    // The audio object takes the application's address, so it is declared second and destroyed
    // first.
    SorvaneAudio audio(&app);
    app.audio = &audio;
    ASSERT_TRUE(audio.startInterface());
    TestSupport::LogCapture log;
    AudioDeviceStart start = starter();
    // These settings were given no device name, which makes this a first start: the outcome is
    // Chosen, not Named.
    EXPECT_EQ(start.open(audio, app.settings), AudioDeviceStart::Outcome::Chosen);
    EXPECT_EQ(app.settings.deviceName(), u"Jack audio device") << "remembered for the next start";
    EXPECT_EQ(app.settings.driverName(), u"Jack");
    EXPECT_TRUE(audio.isDeviceRunning());
    EXPECT_EQ(log.count("No audio device was set up: chose \"Jack audio device\" (Jack)."), 1u);
    // Choosing a device on a first start is no failure, so it goes to the log alone: no message,
    // no command.
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(posted.empty());
    audio.stopInterface();
}

TEST_F(AudioDeviceStartTest, WithoutAServerTheFirstCardOrElseTheNullDevice)
{
    // A server name nobody runs: the Jack device cannot open.
    TestSupport::ScopedEnv noServer("JACK_DEFAULT_SERVER", "sorvane-no-server-" + std::to_string(::getpid()));
    HostTest::RecordingApp app;
    SorvaneAudio audio(&app);
    app.audio = &audio;
    ASSERT_TRUE(audio.startInterface());
    // Listed before the start, because the expected result depends on the machine: with no card
    // the null device is due, otherwise an ALSA one.
    const std::vector<Hcy::GP::String> cards = alsaCards(audio);
    AudioDeviceStart start = starter();
    const AudioDeviceStart::Outcome outcome = start.open(audio, app.settings);
    ASSERT_EQ(outcome, AudioDeviceStart::Outcome::Chosen);
    if (cards.empty()) {
        EXPECT_EQ(app.settings.deviceName(), u"Null audio device");
        EXPECT_EQ(app.settings.driverName(), u"Null");
    } else {
        // Only the driver is compared here; the next check ties the running device to whichever
        // name was stored.
        EXPECT_EQ(app.settings.driverName(), u"ALSA");
    }
    EXPECT_EQ(start.runningDevice(), app.settings.deviceName());
    EXPECT_TRUE(audio.isDeviceRunning());
    audio.stopInterface();
}

TEST_F(AudioDeviceStartTest, ANamedDeviceThatIsGoneIsSaidOnceAndTheStartRunsOnTheNullDevice)
{
    HostTest::RecordingApp app;
    app.settings.setDeviceName(u"USB Card That Left");
    SorvaneAudio audio(&app);
    app.audio = &audio;
    ASSERT_TRUE(audio.startInterface());
    TestSupport::LogCapture log;
    AudioDeviceStart start = starter();
    EXPECT_EQ(start.open(audio, app.settings), AudioDeviceStart::Outcome::NullFallback);
    // After a fallback the running device and the stored name differ on purpose: writing the null
    // device into the settings would lose the user's choice.
    EXPECT_EQ(start.runningDevice(), u"Null audio device");
    EXPECT_TRUE(audio.isDeviceRunning());
    EXPECT_EQ(app.settings.deviceName(), u"USB Card That Left") << "the next start tries it again";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], u"The audio device \"USB Card That Left\" could not be opened. Sorvane runs on the Null audio "
                        u"device, without sound, until another device is chosen in the Audio Setup.");
    // The whole vector is compared, so a second command, or a different one, would fail here too.
    EXPECT_EQ(posted, (std::vector<int32_t>{13051}));
    EXPECT_EQ(log.count("The audio device \"USB Card That Left\" could not be opened"), 1u);

    // A second try in the same start (a restart of the device) says it no
    // more.
    EXPECT_EQ(start.open(audio, app.settings), AudioDeviceStart::Outcome::NullFallback);
    // The second open falls back again, yet the count stays at one, so the message is tied to the
    // first failure and not to each fallback.
    EXPECT_EQ(shown.size(), 1u);

    // Tests name the null device: it opens as named.
    app.settings.setDeviceName(u"Null audio device");
    // The same null device now counts as Named, since the outcome tells how the device was arrived
    // at, not which one runs.
    EXPECT_EQ(start.open(audio, app.settings), AudioDeviceStart::Outcome::Named);
    audio.stopInterface();
}

TEST(AlsaDevicesMissing, OneLogLineForEachThatIsMissing)
{
    TestSupport::TempDir dir;
    const std::string present = (dir.path() / "seq").string();
    // The check takes a path, so an ordinary file holding one newline can stand for the sequencer
    // that is there.
    std::ofstream(present).put('\n');
    const std::string absent = (dir.path() / "no-seq").string();
    const struct {
        // A pointer, so that the loop can tell the absent case by comparing addresses with
        // &absent.
        const std::string* path;
        size_t cards;
        // The expected return value is the number of lines logged: a missing sequencer and a card
        // count of 0 add one each, so {absent, 0} gives 2 and {present, 2} gives 0.
        int32_t lines;
    } cases[] = {{&present, 2, 0}, {&absent, 2, 1}, {&present, 0, 1}, {&absent, 0, 2}};
    for (const auto& c : cases) {
        // A new capture for each case keeps the lines of one case out of the counts of the next.
        TestSupport::LogCapture log;
        EXPECT_EQ(AudioDeviceStart::logMissingAlsaDevices(*c.path, c.cards), c.lines);
        EXPECT_EQ(log.count("No ALSA sequencer"), c.path == &absent ? 1u : 0u);
        EXPECT_EQ(log.count("No ALSA sound card"), c.cards == 0 ? 1u : 0u);
    }
}
