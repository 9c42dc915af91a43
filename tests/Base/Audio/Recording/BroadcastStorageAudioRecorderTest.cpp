/*
 * Drives a BroadcastStorageAudioRecorder through its settings, its on/off switch, refusals and
 * reconnects, first against scripted local servers and then against an Icecast server. The
 * settings name the server, setEnabled(true) starts the connection, and pumping the GUI thread's
 * queue brings the recorder to isRunning(), after which an Engine pushes audio and an
 * OggStreamListener reads what the server passes on. The reconnect delay is stepped through with
 * GuiThread::advance instead of being waited out, so the tests can check the tick on which a retry
 * comes. The captured log is the other main witness: attempts, refusals and drops are counted by
 * their lines, and the password must not appear there.
 */
#include "Base/Audio/Recording/BroadcastStorageAudioRecorder.h"

#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/media/OggVorbisEncoderStream.h"
#include "tests/libs/uia/Net/HTTPTestSupport.h"
#include "tests/support/IcecastTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OggStreamListener.h"

#include "BroadcastTestRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using BroadcastTest::GuiThread;

namespace {

// An unusual string, so that a hit for it in the log can hardly be a chance match with other text.
constexpr const char* kPassword = "s3cret-source-pw";
// The joined form of what configure() passes in two parts: the path "/live/" of the address and
// the mount "/stream".
constexpr const char* kMount = "/live/stream";

// Counts lines, not matches: each comparison adds 0 or 1, so a line that holds the text twice
// still counts once.
size_t occurrences(const std::vector<std::string>& lines, const std::string& text)
{
    size_t n = 0;
    for (const auto& line : lines) n += line.find(text) != std::string::npos;
    return n;
}

// Looks for two forms, because HTTP Basic authentication sends "source:password" in Base64: a
// logged request header would leak the credentials without containing the plain password.
void expectNoPassword(const TestSupport::LogCapture& log, const std::string& password)
{
    EXPECT_EQ(log.count(password), 0u) << "the password reached the log";
    EXPECT_EQ(log.count(Hcy::GP::toBase64("source:" + password)), 0u) << "the credentials reached the log";
}

TEST(BroadcastStorageAudioRecorder, TheStreamURLJoinsHostPathPortAndMount)
{
    const struct {
        const char* host;
        int32_t port;
        const char* mount;
        // From here on the columns are expected results. The slash after the port does not depend
        // on the mount, which is why empty settings with port 0 give ":0/" and not an empty text.
        const char* url;
        const char* host2;
        const char* mount2;
    } cases[] = {
        {"http://H/live/", 8000, "/stream", "H:8000/live/stream", "H", "live/stream"},
        {"H", 8000, "/stream", "H:8000/stream", "H", "stream"},
        {"http://radio.test/", 8001, "stream", "radio.test:8001/stream", "radio.test", "stream"},
        {"H/a/b/", 80, "/m", "H:80/a/b/m", "H", "a/b/m"},
        {"", 0, "", ":0/", "", ""},
    };
    for (const auto& c : cases) {
        // A new recorder for each row, so that no host or mount of the previous row can make a
        // check pass.
        BroadcastStorageAudioRecorder recorder;
        recorder.setServer(c.host, c.port, c.mount, "pw", 44100, 128000);
        EXPECT_EQ(recorder.streamURL(), c.url) << c.host;
        EXPECT_EQ(recorder.host(), c.host2) << c.host;
        EXPECT_EQ(recorder.mount(), c.mount2) << c.host;
    }
}

// One recorder reads three stores in turn, so each read has to cope with what the one before left
// behind. Absent number keys reset their values to 0, while absent text keys leave the stream
// texts alone.
TEST(BroadcastStorageAudioRecorder, SettingsGiveTheServerAndReplaceTheDefaultStreamTexts)
{
    BroadcastStorageAudioRecorder recorder;
    EXPECT_EQ(recorder.encoderKind(), BroadcastStorageAudioRecorder::kEncoderOggVorbis);
    // "(none)" tells a field the upstream lacks from one that is set but empty; the last check of
    // this test, which expects an empty description, depends on that difference.
    auto text = [&](const char* key) {
        std::string value;
        return recorder.upstream().get(key, value) ? value : std::string("(none)");
    };
    EXPECT_EQ(text("Hcy-StreamURL"), "Unknown URL");
    EXPECT_EQ(text("Hcy-StreamName"), "Sorvane LiveStream");
    EXPECT_EQ(text("Hcy-StreamDescription"), "Sorvane LiveStream");
    EXPECT_EQ(text("Hcy-StreamGenre"), "Unknown Genre");

    SettingsStore empty;
    recorder.readSettings(empty);
    EXPECT_EQ(recorder.port(), 0);
    EXPECT_EQ(recorder.configuredSampleRate(), 0);
    EXPECT_EQ(recorder.configuredBitrate(), 0);
    EXPECT_EQ(recorder.streamURL(), ":0/");
    EXPECT_EQ(text("Hcy-StreamName"), "Sorvane LiveStream") << "no key, no change";

    initSettingsRegistry();
    SettingsStore registered;
    recorder.readSettings(registered);
    EXPECT_EQ(recorder.port(), 0) << "a key the store lacks reads 0, whatever its default";
    EXPECT_EQ(recorder.configuredSampleRate(), 0);
    EXPECT_EQ(text("Hcy-StreamName"), "Sorvane LiveStream");

    SettingsStore store;
    store.setValue("Broadcast.IcecastServer.Address", SettingValue(u"http://stream.test/live/"), true);
    store.setValue("Broadcast.IcecastServer.Port", SettingValue(int32_t(8000)), true);
    store.setValue("Broadcast.IcecastServer.MountPath", SettingValue(u"/stream"), true);
    store.setValue("Broadcast.IcecastServer.Password", SettingValue(u"pw"), true);
    store.setValue("Broadcast.IcecastServer.Samplerate", SettingValue(int32_t(48000)), true);
    store.setValue("Broadcast.IcecastServer.Bitrate", SettingValue(int32_t(160000)), true);
    store.setValue("Broadcast.IcecastMetadata.Name", SettingValue(u"Nachtschicht \u00fc"), true);
    store.setValue("Broadcast.IcecastMetadata.Genre", SettingValue(u"Techno"), true);
    store.setValue("Broadcast.IcecastMetadata.URL", SettingValue(u"http://radio.test/"), true);
    // A key that is present with an empty text does replace the default, unlike a key that is
    // absent.
    store.setValue("Broadcast.IcecastMetadata.Description", SettingValue(u""), true);
    recorder.readSettings(store);
    EXPECT_EQ(recorder.streamURL(), "stream.test:8000/live/stream");
    EXPECT_EQ(recorder.configuredSampleRate(), 48000);
    EXPECT_EQ(recorder.configuredBitrate(), 160000);
    // The settings hold UTF-16 and the upstream's fields UTF-8: the single unit U+00FC comes out
    // as the two bytes C3 BC.
    EXPECT_EQ(text("Hcy-StreamName"), "Nachtschicht \xc3\xbc");
    EXPECT_EQ(text("Hcy-StreamGenre"), "Techno");
    EXPECT_EQ(text("Hcy-StreamURL"), "http://radio.test/");
    EXPECT_EQ(text("Hcy-StreamDescription"), "");
}

TEST(BroadcastStorageAudioRecorder, BadServerSettingsAreRefusedAtConnectAndLogged)
{
    NetTest::CleanNetworkSettings clean;
    GuiThread gui;
    ASSERT_TRUE(gui.ok());
    // The server really listens, and the rows with a good port point at it: a connection opened in
    // spite of bad settings would be counted at the end.
    NetTest::ScriptedServer server({NetTest::answer("HTTP/1.0 200 OK\r\n\r\n")});
    const int32_t port = int32_t(server.port());
    const struct {
        const char* host;
        int32_t port;
        const char* mount;
        int32_t rate;
        const char* why;
    } cases[] = {
        {"127.0.0.1", 0, "/stream", 44100, "port 0"},
        {"127.0.0.1", 70000, "/stream", 44100, "port 70000"},
        {"127.0.0.1", -1, "/stream", 44100, "port -1"},
        {"127.0.0.1", port, "/my stream", 44100, "mount"},
        {"127.0.0.1", port, "/a\r\nb", 44100, "mount"},
        {"127.0.0.1", port, "/a\tb", 44100, "mount"},
        {"127.0.0.1", port, "/stream", 0, "rate"},
        {"", port, "/stream", 44100, "host"},
        {"http://", port, "/stream", 44100, "host"},
    };
    // A host the URL parser refuses: the connection cannot start ("failed").
    {
        // This host is turned down at a later step than the rows below: the last log line is the
        // connection's "failed", where the rows expect one "not connecting" error.
        TestSupport::LogCapture log;
        BroadcastStorageAudioRecorder recorder;
        recorder.setServer("bad:host", port, "/stream", kPassword, 44100, 128000);
        EXPECT_FALSE(recorder.setEnabled(true));
        EXPECT_FALSE(recorder.isConnecting());
        const auto lines = log.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "failed");
        expectNoPassword(log, kPassword);
    }
    for (const auto& c : cases) {
        TestSupport::LogCapture log;
        BroadcastStorageAudioRecorder recorder;
        recorder.setServer(c.host, c.port, c.mount, kPassword, c.rate, 128000);
        EXPECT_FALSE(recorder.setEnabled(true)) << c.why;
        EXPECT_FALSE(recorder.isConnecting()) << c.why;
        EXPECT_EQ(log.count("ERROR: BroadcastStorageAudioRecorder - not connecting"), 1u) << c.why;
        expectNoPassword(log, kPassword);
    }
    // A connection opened by mistake would reach the server a little later, on its own side, so a
    // count of 0 taken at once would prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.connections(), 0u);
}

// Asks for the switch three times: when off, while connecting and while running. The repeats
// return true but must neither log another start nor open another connection.
TEST(BroadcastStorageAudioRecorder, SwitchingOnTwiceOpensOneConnectionAndOffCloses)
{
    NetTest::CleanNetworkSettings clean;
    GuiThread gui;
    ASSERT_TRUE(gui.ok());
    TestSupport::LogCapture log;
    // Accepts the source and then keeps reading until nothing has come for 1500 ms, long enough to
    // stay open over the pause before the engine pushes its first blocks.
    NetTest::ScriptedServer server({[](NetTest::PeerConnection& peer) {
        peer.readHeader();
        peer.send("HTTP/1.0 200 OK\r\n\r\n");
        peer.readUntilQuiet(std::chrono::milliseconds(1500));
    }});
    BroadcastStorageAudioRecorder recorder;
    ASSERT_TRUE(recorder.prepare(44100));
    recorder.setServer("127.0.0.1", server.port(), "/stream", kPassword, 44100, 128000);
    ASSERT_TRUE(recorder.setEnabled(true));
    EXPECT_TRUE(recorder.isConnecting());
    EXPECT_TRUE(recorder.setEnabled(true));
    ASSERT_TRUE(GuiThread::pumpUntil([&] { return recorder.isRunning(); }));
    EXPECT_TRUE(recorder.setEnabled(true));
    EXPECT_FALSE(recorder.isConnecting());
    ASSERT_NE(recorder.encoder(), nullptr);
    EXPECT_EQ(log.count("Starting broadcast."), 1u);
    {
        // The inner scope ends the engine before the switch goes off, so no block is pushed while
        // the broadcast closes. The 0.25 paces the blocks at four times real time, which gets
        // enough audio through in 600 ms for Ogg pages to be sent.
        BroadcastTest::Engine engine(recorder, 44100, 0.25);
        GuiThread::pumpFor(std::chrono::milliseconds(600));
    }
    recorder.setEnabled(false);
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_EQ(recorder.encoder(), nullptr);
    EXPECT_EQ(log.count("Stopping broadcast."), 1u);
    ASSERT_TRUE(server.waitForConnections(1));
    EXPECT_EQ(server.connections(), 1u);
    const std::string received = server.received(0);
    // The blank line ends the request header; 4 is the length of "\r\n\r\n", so the comparison
    // starts at the first body byte. "OggS" is the mark at the start of an Ogg page.
    const size_t body = received.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(received.compare(body + 4, 4, "OggS"), 0) << "the Ogg pages follow the request";
    // Handles whatever the close has put in the GUI thread's queue. Without this the next check
    // could pass just because an event that schedules a reconnect had not been handled yet.
    GuiThread::pumpFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(recorder.isReconnectPending()) << "a switch turned off does not come back";
    expectNoPassword(log, kPassword);
}

// Such a rate and bitrate pass the checks at connect, so setEnabled(true) succeeds and the failure
// comes later, while events are pumped. It then has to end the broadcast for good, since a retry
// would meet the same encoder limits.
TEST(BroadcastStorageAudioRecorder, AnEncoderThatCannotTakeTheRateAndBitrateSwitchesTheBroadcastOff)
{
    NetTest::CleanNetworkSettings clean;
    GuiThread gui;
    ASSERT_TRUE(gui.ok());
    TestSupport::LogCapture log;
    NetTest::ScriptedServer server({[](NetTest::PeerConnection& peer) {
        peer.readHeader();
        peer.send("HTTP/1.0 200 OK\r\n\r\n");
        peer.readUntilQuiet(std::chrono::milliseconds(3000));
    }});
    BroadcastStorageAudioRecorder recorder;
    int switchedOff = 0;
    // The handler counts its calls instead of setting a flag, so that a second notice for the same
    // failure would be seen.
    recorder.setSwitchedOffHandler([&] { ++switchedOff; });
    ASSERT_TRUE(recorder.prepare(48000));
    recorder.setServer("127.0.0.1", server.port(), "/stream", kPassword, 96000, 128000);
    ASSERT_TRUE(recorder.setEnabled(true));
    ASSERT_TRUE(GuiThread::pumpUntil([&] { return switchedOff > 0; }));
    EXPECT_EQ(switchedOff, 1);
    EXPECT_FALSE(recorder.isEnabled());
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_EQ(log.count("ERROR: BroadcastStorageAudioRecorder - the Ogg Vorbis encoder cannot encode 96000 Hz at "
                        "128000 bit/s"),
              1u);
    // The server hears the connection end instead of a silent stream.
    ASSERT_TRUE(server.waitForConnections(1, std::chrono::seconds(5)));
    // Twice the delay leaves no doubt that a pending reconnect would have fired; the pump after it
    // gives such a connection time to reach the server.
    GuiThread::advance(BroadcastStorageAudioRecorder::kReconnectDelayMs * 2);
    GuiThread::pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(server.connections(), 1u) << "no reconnect after the switch went off";
}

// ---- against a real Icecast server ----

class IcecastBroadcast : public ::testing::Test {
protected:
    // A failed test shows what the recorder logged and what the server did.
    void TearDown() override
    {
        if (!HasFailure()) return;
        std::string text;
        for (const std::string& line : m_log.lines()) text += "  " + line + "\n";
        // m_server is still null when SetUp stopped at the GUI thread check. TearDown runs in that
        // case too, so the server's log is read only if there is a server.
        ADD_FAILURE() << "the recorder's log:\n" << text << "the server's log:\n"
                      << (m_server ? TestSupport::IcecastTestServer::readFile(m_server->errorLog()) : std::string());
    }
    // A fatal failure or a skip here keeps the test body from running, so the bodies may use
    // m_server without a check. A machine where the server cannot run skips these tests and does
    // not fail them.
    void SetUp() override
    {
        ASSERT_TRUE(m_gui.ok());
        m_server = std::make_unique<TestSupport::IcecastTestServer>(kPassword, kMount);
        if (!m_server->running()) GTEST_SKIP() << m_server->whyNotRunning();
    }

    // Splits the mount between the address and the mount setting, so the tests that use it also
    // rely on the two being joined to kMount. Calling it again replaces the earlier settings,
    // which is how a test mends a wrong password.
    void configure(BroadcastStorageAudioRecorder& recorder, const std::string& password = kPassword,
                   int32_t rate = 44100)
    {
        recorder.setServer("http://127.0.0.1/live/", m_server->port(), "/stream", password, rate, 128000);
    }

    // The number of connection attempts the log shows so far.
    size_t attempts() const
    {
        const auto lines = m_log.lines();
        // The text is also part of "re-connecting to icecast-server", so the first connection and
        // its retries are counted together: after one retry this gives 2, while a count of the
        // longer text gives 1.
        return occurrences(lines, "connecting to icecast-server");
    }

    // Asks the server itself, with the admin's password and not the source's, so the answer shows
    // what arrived and not what the recorder believes it sent.
    std::string stats() const
    {
        return BroadcastTest::httpGet(m_server->port(), "/admin/stats", "admin",
                                      TestSupport::IcecastTestServer::kAdminPassword);
    }

    // Members are destroyed in reverse order: the server goes first, then the log, the GUI thread
    // and the network settings. A recorder is a local of the test body and is gone before any of
    // them.
    NetTest::CleanNetworkSettings m_clean;
    GuiThread m_gui;
    TestSupport::LogCapture m_log;
    std::unique_ptr<TestSupport::IcecastTestServer> m_server;
};

TEST_F(IcecastBroadcast, TheMixReachesAListenerWithTheEncoderAndEachNewTitleAsALink)
{
    BroadcastStorageAudioRecorder recorder;
    ASSERT_TRUE(recorder.prepare(48000));
    configure(recorder);
    // Set before the connection exists, so that the first link of the stream already has a title.
    recorder.setTrackName("First Title");
    BroadcastTest::Engine engine(recorder, 48000);
    ASSERT_TRUE(recorder.setEnabled(true));
    ASSERT_TRUE(GuiThread::pumpUntil([&] { return recorder.isRunning(); }))
        << TestSupport::IcecastTestServer::readFile(m_server->errorLog());
    EXPECT_EQ(recorder.upstream().state(), Hcy::MEDIA::IceCastConnected);
    // The engine delivers 48000 Hz but the settings ask for 44100 Hz, so this test also covers the
    // change of rate.
    EXPECT_EQ(recorder.outputRate(), 44100u);

    // Two seconds of stream, then a track change while the listener listens.
    GuiThread::pumpFor(std::chrono::milliseconds(1500));
    TestSupport::OggStreamListener listener(m_server->port(), kMount);
    // At the nominal 128000 bit/s, or 16000 bytes a second, 40000 bytes are about 2.5 seconds. By
    // then the listener is well inside the first link, so the change of title below happens while
    // it listens.
    ASSERT_TRUE(GuiThread::pumpUntil([&] { return listener.bytes().size() > 40000; }))
        << listener.header();
    EXPECT_NE(listener.header().find("200 OK"), std::string::npos);
    // The artist goes in before the title, because the wait below ends on the title and the last
    // link must by then have both.
    recorder.setTrackArtist("The Artist");
    recorder.setTrackName("Second Title");
    // Decodes all bytes received so far on each pass. More than 44100 samples means over a second
    // of the new link, enough for the tone to be measured; the check for an empty list has to come
    // before back().
    ASSERT_TRUE(GuiThread::pumpUntil([&] {
        const auto links = TestSupport::decodeOggLinks(listener.bytes());
        return !links.empty() && links.back().hasComment("TITLE=Second Title") && links.back().left.size() > 44100;
    })) << "links: " << TestSupport::decodeOggLinks(listener.bytes()).size();

    const auto links = TestSupport::decodeOggLinks(listener.bytes());
    ASSERT_GE(links.size(), 2u);
    EXPECT_TRUE(links.front().hasComment("ENCODER=Halcyra Media Library"));
    EXPECT_TRUE(links.front().hasComment("TITLE=First Title"));
    EXPECT_TRUE(links.back().hasComment("ENCODER=Halcyra Media Library"));
    EXPECT_TRUE(links.back().hasComment("ARTIST=The Artist"));
    // In a chained Ogg stream each link is a logical stream with a serial number of its own. The
    // same serial twice would mean that the new title had not started a new link.
    EXPECT_NE(links.front().serial, links.back().serial);
    EXPECT_EQ(links.back().rate, 44100);
    // The tone comes back at 1 kHz, far above its neighbours.
    const auto& audio = links.back().left;
    // Leaves out the first 4410 samples, 0.1 s at 44100 Hz, so the start of the link does not
    // disturb the measurement. A sine of amplitude 0.5 gives 0.5 * 0.5 / 4 = 0.0625, and the limit
    // of 0.03 is about half of that, which leaves room for the lossy encoder.
    const double tone = TestSupport::goertzelPower(audio, 4410, audio.size(), 1000.0, 44100);
    const double off = TestSupport::goertzelPower(audio, 4410, audio.size(), 1500.0, 44100);
    EXPECT_GT(tone, 0.03) << "a 0.5 sine gives about 0.0625";
    EXPECT_GT(tone, 1000.0 * off);

    // Fetched while the broadcast is still on, since the server lists a source under its mount
    // while that source is connected.
    const std::string admin = stats();
    EXPECT_NE(admin.find("<source mount=\"/live/stream\">"), std::string::npos) << admin;
    EXPECT_NE(admin.find("<title>Second Title</title>"), std::string::npos) << admin;
    EXPECT_NE(admin.find("Sorvane LiveStream"), std::string::npos) << admin;
    recorder.setEnabled(false);
    engine.stop();
    expectNoPassword(m_log, kPassword);
}

TEST_F(IcecastBroadcast, RefusalsAreRetriedOncePer3000Milliseconds)
{
    // A wrong password, then a mount another source holds.
    for (const bool rival : {false, true}) {
        // Declared before the recorder, so the rival keeps the mount until the recorder of this
        // pass is gone.
        std::unique_ptr<BroadcastTest::RivalSource> holder;
        if (rival) {
            holder = std::make_unique<BroadcastTest::RivalSource>(m_server->port(), kMount, kPassword);
            ASSERT_TRUE(holder->accepted()) << holder->answer();
        }
        // The second pass counts the same lines from 1 again, so the lines of the first pass must
        // go.
        m_log.clear();
        BroadcastStorageAudioRecorder recorder;
        ASSERT_TRUE(recorder.prepare(44100));
        configure(recorder, rival ? kPassword : "wrong-password");
        ASSERT_TRUE(recorder.setEnabled(true));
        const std::string refused = "Remotely disconnected from icecast-server 127.0.0.1:" +
                                    std::to_string(m_server->port()) + "/live/stream.";
        for (size_t round = 1; round <= 3; ++round) {
            ASSERT_TRUE(GuiThread::pumpUntil([&] { return m_log.count(refused) == round; })) << round;
            EXPECT_EQ(recorder.upstream().statusLine(),
                      rival ? "HTTP/1.0 403 Forbidden" : "HTTP/1.0 401 Authentication Required");
            // Told apart from a dead server: the server's answer is logged
            // beside the line and is the broadcast's status.
            const std::string answer =
                rival ? "403 Forbidden" : "401 Unauthorized: the server refused the source password";
            EXPECT_EQ(m_log.count("answered " + answer), round) << ::testing::PrintToString(m_log.lines());
            EXPECT_EQ(recorder.statusText(), answer);
            // The refusal is logged before the connection is fully closed. Waiting for state 0
            // makes sure that the checks below see the end of this attempt.
            ASSERT_TRUE(GuiThread::pumpUntil([&] { return recorder.upstream().state() == 0; }));
            EXPECT_EQ(attempts(), round);
            EXPECT_TRUE(recorder.isReconnectPending());
            EXPECT_FALSE(recorder.isRunning());
            // Nothing before the delay has passed, exactly one attempt after.
            GuiThread::advance(BroadcastStorageAudioRecorder::kReconnectDelayMs - Hcy::UIA::getBaseTick());
            GuiThread::pumpFor(std::chrono::milliseconds(100));
            EXPECT_EQ(attempts(), round);
            // This tick completes the 3000 ms. The attempt is made inside advance(), so its line
            // can be counted without pumping: in round 1 attempts() goes from 1 to 2, one of them
            // a re-connect.
            GuiThread::advance(Hcy::UIA::getBaseTick());
            EXPECT_EQ(attempts(), round + 1);
            EXPECT_EQ(m_log.count("re-connecting to icecast-server"), round);
        }
        recorder.setEnabled(false);
        expectNoPassword(m_log, kPassword);
    }
}

// The switch goes off and on again while the socket's worker is still
// handling the server's refusal of the last connection (a wrong password,
// mended meanwhile): taken for the new connection's answer, that refusal
// would schedule a reconnect that drops the stream the server has just
// accepted.
TEST_F(IcecastBroadcast, ALateRefusalOfTheLastConnectionIsNotTakenForTheNext)
{
    // Destroyed after the recorder, whose socket's workers may dispatch to it.
    NetTest::HoldWorker hold(Hcy::UIA::EventHTTPHeaderParsed, std::chrono::seconds(2));
    BroadcastStorageAudioRecorder recorder;
    // The hook stops the socket's worker at the event for the parsed answer header, which is the
    // moment when the refusal is known but not yet acted on.
    recorder.upstream().addHook(&hold);
    ASSERT_TRUE(recorder.prepare(44100));
    configure(recorder, "wrong-password");
    ASSERT_TRUE(recorder.setEnabled(true));
    // Without this wait the switch could go off before the refusal had arrived, and there would be
    // no late answer to test.
    ASSERT_TRUE(hold.waitHeld());
    recorder.setEnabled(false);
    configure(recorder);
    ASSERT_TRUE(recorder.setEnabled(true));
    // Let go only after the new connection has been started, so the old refusal is handled while
    // the recorder is already waiting for the new answer.
    hold.release();
    ASSERT_TRUE(GuiThread::pumpUntil([&] { return recorder.isRunning(); }))
        << TestSupport::IcecastTestServer::readFile(m_server->errorLog());
    GuiThread::pumpFor(std::chrono::milliseconds(500));
    EXPECT_FALSE(recorder.isReconnectPending());
    // A reconnect scheduled by the old refusal would fire now and drop the running stream. The
    // pump after it lets such a drop show in the checks below.
    GuiThread::advance(BroadcastStorageAudioRecorder::kReconnectDelayMs);
    GuiThread::pumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(recorder.isRunning());
    EXPECT_EQ(recorder.upstream().state(), Hcy::MEDIA::IceCastConnected);
    // One attempt for each time the switch went on; a third would be a retry caused by the stale
    // refusal.
    EXPECT_EQ(attempts(), 2u);
    recorder.setEnabled(false);
    expectNoPassword(m_log, kPassword);
}

// The engine pushes from before the kill until after the recovery, so the recorder has to take
// blocks while no connection exists.
TEST_F(IcecastBroadcast, AServerKilledMidStreamIsRetriedUntilItIsBackAndTheStreamGoesOn)
{
    TestSupport::LogCapture& log = m_log;
    BroadcastStorageAudioRecorder recorder;
    ASSERT_TRUE(recorder.prepare(48000));
    configure(recorder);
    // Four times real time: a minute of blocks within the test.
    BroadcastTest::Engine engine(recorder, 48000, 0.25, true);
    ASSERT_TRUE(recorder.setEnabled(true));
    ASSERT_TRUE(GuiThread::pumpUntil([&] { return recorder.isRunning(); }));
    GuiThread::pumpFor(std::chrono::milliseconds(800));

    m_server->kill();
    ASSERT_TRUE(GuiThread::pumpUntil([&] { return log.count("Remotely disconnected from icecast-server") == 1; }));
    EXPECT_FALSE(recorder.isRunning());
    EXPECT_TRUE(recorder.isReconnectPending());
    // Down: each attempt is refused without an answer, and retried.
    for (int round = 1; round <= 2; ++round) {
        GuiThread::advance(BroadcastStorageAudioRecorder::kReconnectDelayMs);
        ASSERT_TRUE(GuiThread::pumpUntil([&] { return log.count("closed without an answer") == size_t(round); }))
            << round;
        EXPECT_TRUE(recorder.isEnabled());
        EXPECT_TRUE(recorder.isReconnectPending());
    }
    ASSERT_TRUE(m_server->start()) << m_server->whyNotRunning();
    // Up again: retried until the server takes the source (on a busy
    // machine a server just up may still close the first one without an
    // answer), each retry once the delay has passed.
    auto advanced = std::chrono::steady_clock::time_point{};
    ASSERT_TRUE(GuiThread::pumpUntil([&] {
        if (recorder.isRunning()) return true;
        const auto now = std::chrono::steady_clock::now();
        // The wait calls this again and again, so the clock is moved on at most once per 500 ms of
        // real time. Each attempt thus gets time to be answered, and the delays of several retries
        // are not used up in a burst.
        if (recorder.isReconnectPending() && now - advanced > std::chrono::milliseconds(500)) {
            GuiThread::advance(BroadcastStorageAudioRecorder::kReconnectDelayMs);
            advanced = now;
        }
        return false;
    })) << "no reconnect took";
    TestSupport::OggStreamListener listener(m_server->port(), kMount);
    ASSERT_TRUE(GuiThread::pumpUntil([&] { return listener.bytes().size() > 20000; }));
    const auto links = TestSupport::decodeOggLinks(listener.bytes());
    ASSERT_FALSE(links.empty());
    EXPECT_TRUE(links.front().hasComment("ENCODER=Halcyra Media Library"));
    // A minute of blocks in all, through the drop and the reconnects.
    const uint64_t minute = 60 * 48000 / 512;
    EXPECT_TRUE(GuiThread::pumpUntil([&] { return engine.blocks() >= minute; }, std::chrono::seconds(60)));
    EXPECT_TRUE(recorder.isRunning());
    recorder.setEnabled(false);
    // The engine is stopped before its counts are read, so they no longer change and cover the
    // whole run.
    engine.stop();
    // The audio thread pushed all along without allocating or waiting.
    EXPECT_TRUE(TestSupport::AllocationCounter::realTimeSafe(engine.counts()));
}

// A server that takes the connection and never answers (a stuck one) once
// kept the broadcast connecting for as long as the switch stayed on, with no
// retry. Its time up, the connection ends as one closed without an answer:
// logged, retried 3000 ms later and after each further silence, and once a
// working server listens there again the retry broadcasts.
TEST_F(IcecastBroadcast, AServerThatNeverAnswersIsRetriedUntilOneAnswers)
{
    // A short deadline for the test, set before the switch goes on so that it already holds for
    // the first connection.
    constexpr int32_t kDeadlineMs = 300;
    // The silent server has to take over this very port, because the recorder's settings stay the
    // same throughout the test.
    const uint16_t port = m_server->port();
    m_server->stop();
    auto stuck = std::make_unique<NetTest::SilentServer>(port);
    ASSERT_TRUE(stuck->listening());
    BroadcastStorageAudioRecorder recorder;
    recorder.upstream().setAnswerDeadlineForTest(kDeadlineMs);
    ASSERT_TRUE(recorder.prepare(44100));
    configure(recorder);
    BroadcastTest::Engine engine(recorder, 44100);
    ASSERT_TRUE(recorder.setEnabled(true));
    const std::string dropped =
        "the connection to icecast-server 127.0.0.1:" + std::to_string(port) + "/live/stream closed without an answer";
    for (size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(GuiThread::pumpUntil([&] { return m_log.count(dropped) == round; }));
        EXPECT_EQ(stuck->connections(), round);
        EXPECT_EQ(attempts(), round);
        EXPECT_TRUE(recorder.isEnabled());
        EXPECT_TRUE(recorder.isReconnectPending());
        EXPECT_FALSE(recorder.isConnecting());
        EXPECT_FALSE(recorder.isRunning());
        EXPECT_EQ(recorder.upstream().state(), Hcy::MEDIA::IceCastClosed);
        // The swap is made while the second retry is pending, so the third attempt is the first to
        // meet the working server. The silent one must go first, as both use the same port.
        if (round == 2) {
            // The server works again, on its port.
            stuck.reset();
            ASSERT_TRUE(m_server->start()) << m_server->whyNotRunning();
        }
        // Nothing before the delay has passed, exactly one attempt after.
        GuiThread::advance(BroadcastStorageAudioRecorder::kReconnectDelayMs - Hcy::UIA::getBaseTick());
        GuiThread::pumpFor(std::chrono::milliseconds(100));
        EXPECT_EQ(attempts(), round);
        GuiThread::advance(Hcy::UIA::getBaseTick());
        EXPECT_EQ(attempts(), round + 1);
    }
    ASSERT_TRUE(GuiThread::pumpUntil([&] { return recorder.isRunning(); }))
        << TestSupport::IcecastTestServer::readFile(m_server->errorLog());
    EXPECT_EQ(recorder.upstream().state(), Hcy::MEDIA::IceCastConnected);
    TestSupport::OggStreamListener listener(m_server->port(), kMount);
    EXPECT_TRUE(GuiThread::pumpUntil([&] { return listener.bytes().size() > 20000; })) << listener.header();
    // Three attempts in all: the first one and two retries, the second of which succeeded.
    EXPECT_EQ(m_log.count("re-connecting to icecast-server"), 2u);
    recorder.setEnabled(false);
    engine.stop();
    expectNoPassword(m_log, kPassword);
}

// A host name that did not resolve (the network down for a moment, a DNS
// failure) once left the broadcast connecting for as long as the switch
// stayed on, with no retry and nothing in the log. Each failed lookup is now
// a connection closed without an answer: logged, retried 3000 ms later, and
// once the name resolves (here to the loopback server) the retry broadcasts.
TEST_F(IcecastBroadcast, AHostNameThatDoesNotResolveIsRetriedUntilItResolves)
{
    const std::string host = "sorvane-broadcast.invalid";
    BroadcastStorageAudioRecorder recorder;
    ASSERT_TRUE(recorder.prepare(44100));
    // This address has no path, so the whole of kMount goes in as the mount; the URL still ends in
    // "/live/stream", as the log line below expects.
    recorder.setServer(host, m_server->port(), kMount, kPassword, 44100, 128000);
    BroadcastTest::Engine engine(recorder, 44100);
    ASSERT_TRUE(recorder.setEnabled(true));
    const std::string failed = "the connection to icecast-server " + host + ":" + std::to_string(m_server->port()) +
                               "/live/stream closed without an answer";
    // Lives outside the loop, because the replaced lookup must still be in force when the third
    // attempt resolves the name after the last round.
    std::unique_ptr<NetTest::ScopedLookup> resolves;
    for (size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // The system's resolver: the reserved top-level domain never resolves.
        ASSERT_TRUE(GuiThread::pumpUntil([&] { return m_log.count(failed) == round; }));
        EXPECT_EQ(attempts(), round);
        EXPECT_TRUE(recorder.isEnabled());
        EXPECT_TRUE(recorder.isReconnectPending());
        EXPECT_FALSE(recorder.isConnecting());
        EXPECT_FALSE(recorder.isRunning());
        EXPECT_EQ(recorder.upstream().state(), Hcy::MEDIA::IceCastClosed);
        // Replaces the lookup before the second retry is due. The 0 is the resolver's code for
        // success, and the name then leads to the loopback address where the fixture's server
        // listens.
        if (round == 2)
            resolves = std::make_unique<NetTest::ScopedLookup>(std::map<std::string, NetTest::ScopedLookup::Answer>{
                {host, {0, {NetTest::numeric("127.0.0.1")}}}});
        // Nothing before the delay has passed, exactly one attempt after.
        GuiThread::advance(BroadcastStorageAudioRecorder::kReconnectDelayMs - Hcy::UIA::getBaseTick());
        GuiThread::pumpFor(std::chrono::milliseconds(100));
        EXPECT_EQ(attempts(), round);
        GuiThread::advance(Hcy::UIA::getBaseTick());
        EXPECT_EQ(attempts(), round + 1);
    }
    ASSERT_TRUE(GuiThread::pumpUntil([&] { return recorder.isRunning(); }))
        << TestSupport::IcecastTestServer::readFile(m_server->errorLog());
    EXPECT_EQ(recorder.upstream().state(), Hcy::MEDIA::IceCastConnected);
    TestSupport::OggStreamListener listener(m_server->port(), kMount);
    EXPECT_TRUE(GuiThread::pumpUntil([&] { return listener.bytes().size() > 20000; })) << listener.header();
    EXPECT_EQ(m_log.count(failed), 2u);
    EXPECT_EQ(m_log.count("re-connecting to icecast-server"), 2u);
    recorder.setEnabled(false);
    engine.stop();
    expectNoPassword(m_log, kPassword);
}

// Switching off while the name is still being looked up is the owner's own
// close: the lookup failing afterwards must not read as a failed attempt and
// bring the broadcast back.
TEST(BroadcastStorageAudioRecorder, SwitchingOffDuringTheNameLookupIsNotAFailure)
{
    NetTest::CleanNetworkSettings clean;
    TestSupport::HoldPoint lookupHeld;
    // Stands in for the system's resolver: it blocks in the lookup until released and then reports
    // the name as unknown, so the test decides when the failure comes.
    NetTest::ScopedLookup lookup([&](const std::string&, std::vector<NetTest::SocketAddress>&) {
        lookupHeld.holdHere();
        return EAI_NONAME;
    });
    GuiThread gui;
    ASSERT_TRUE(gui.ok());
    TestSupport::LogCapture log;
    BroadcastStorageAudioRecorder recorder;
    ASSERT_TRUE(recorder.prepare(44100));
    recorder.setServer("held.invalid", 8000, "/stream", kPassword, 44100, 128000);
    ASSERT_TRUE(recorder.setEnabled(true));
    // Makes sure that the lookup has begun; switched off any earlier, the recorder might have no
    // lookup left to fail.
    ASSERT_TRUE(lookupHeld.waitHeld());
    recorder.setEnabled(false);
    lookupHeld.release();
    // The lookup ends on a worker that pumping does not drive, hence the wait for it to be idle.
    // Otherwise the checks below could pass before the failure had been reported at all.
    ASSERT_TRUE(TestSupport::eventually(
        [&] { return !recorder.upstream().socket()->impl().nameServices().isBusy(); }, std::chrono::seconds(10)));
    // Delivers the late failure first, then moves past the time of any reconnect it could have
    // scheduled, and then lets such an attempt show.
    GuiThread::pumpFor(std::chrono::milliseconds(200));
    GuiThread::advance(BroadcastStorageAudioRecorder::kReconnectDelayMs * 2);
    GuiThread::pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(log.count("closed without an answer"), 0u);
    EXPECT_EQ(log.count("connecting to icecast-server"), 1u);
    EXPECT_FALSE(recorder.isReconnectPending());
    EXPECT_FALSE(recorder.isConnecting());
    EXPECT_EQ(recorder.upstream().state(), Hcy::MEDIA::IceCastClosed);
    expectNoPassword(log, kPassword);
}

// No engine runs here: the test pushes the blocks and calls process() itself, so the number of
// frames by which the broadcast falls behind is exact and not a matter of timing.
TEST_F(IcecastBroadcast, ABroadcastARingBehindSkipsToTheNewestAudioWithAWarning)
{
    BroadcastStorageAudioRecorder recorder;
    ASSERT_TRUE(recorder.prepare(44100));
    configure(recorder);
    ASSERT_TRUE(recorder.setEnabled(true));
    ASSERT_TRUE(GuiThread::pumpUntil([&] { return recorder.isRunning(); }));
    // The recorder thread stalls while 1.5 rings of blocks come.
    AudioWavePair block;
    ASSERT_TRUE(block.setRateAndResize(4096, 44100));
    block.clear(4096);
    for (int i = 0; i < 48; ++i) recorder.push(block);
    ASSERT_TRUE(recorder.process());
    // 48 * 4096 = 196608 frames are pushed, which at 1.5 rings makes a ring of 131072 frames. The
    // recorder goes on from half a ring, 65536 frames, behind the newest, so 196608 - 65536 =
    // 131072 frames are skipped.
    const uint64_t skipped = 48 * 4096 - RecorderRing::kRingFrames / 2;
    EXPECT_EQ(m_log.count("WARNING: StorageAudioRecorder - the broadcast fell behind: " + std::to_string(skipped) +
                          " frames skipped"),
              1u);
    // The one call to process() also works through the half ring that was kept, and ends one chunk
    // short of the newest frame.
    EXPECT_EQ(recorder.framesPushed() - recorder.framesWritten(), RecorderRing::kChunkFrames);
    recorder.setEnabled(false);
}

} // namespace
