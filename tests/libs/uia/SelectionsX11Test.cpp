#include "libs/uia/SelectionsX11.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "libs/gp/FileType.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DataObject.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/WindowSystemX11.h"
#include "tests/libs/uia/WindowProbe.h"
#include "tests/support/TempDir.h"
#include "tests/support/XSelectionPeer.h"
#include "tests/support/XvfbTestServer.h"

using namespace Hcy::UIA;
using Hcy::GP::FileName;
using Hcy::GP::String;
using TestSupport::XSelectionOwner;
using WindowTests::pumpUntil;

namespace {

// xclip, started beside the GUI thread (which must keep serving while it
// reads): stdin and stdout from and to files.
class Xclip {
public:
    Xclip(const std::string& display, const std::vector<std::string>& args, const std::string& in,
          const std::string& out)
    {
        std::vector<std::string> argv = {"xclip"};
        argv.insert(argv.end(), args.begin(), args.end());
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setenv("DISPLAY", display.c_str(), 1);
            const int input = ::open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
            const int output = ::open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(input, 0);
            ::dup2(output, 1);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 2);
            std::vector<char*> raw;
            for (auto& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            ::execvp("xclip", raw.data());
            ::_exit(127);
        }
    }
    ~Xclip()
    {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool exited()
    {
        int status = 0;
        if (!m_exited && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exited = true;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return m_exited;
    }
    int status() const { return m_status; }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = -1;
};

bool haveXclip() { return std::system("command -v xclip >/dev/null 2>&1") == 0; }

std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the clipboard with xclip while the GUI thread serves.
std::string xclipRead(const std::string& display, const std::string& target, const TestSupport::TempDir& dir)
{
    const auto out = dir.path() / "xclip-out";
    Xclip reader(display, {"-selection", "clipboard", "-o", "-target", target}, "", out.string());
    if (!pumpUntil([&] { return reader.exited(); }, std::chrono::seconds(30))) return "<no answer>";
    return reader.status() == 0 ? fileText(out) : "<failed>";
}

class SelectionsX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_server.running()) GTEST_SKIP() << "Xvfb unavailable: " << m_server.whyNotRunning();
        ASSERT_TRUE(connectDisplayX11(m_server.display().c_str()));
        Hcy::GP::registerStandardFileTypes();
    }
    void TearDown() override { disconnectDisplayX11(); }

    TestSupport::XvfbTestServer m_server;
    TestSupport::TempDir m_dir;
};

} // namespace

TEST_F(SelectionsX11Test, TextTravelsBothWaysWithXclip)
{
    if (!haveXclip()) GTEST_SKIP() << "xclip is not installed";
    const String text = u"Gr\u00fc\u00dfe \U0001D11E clef";
    setClipboard(TextClipBoardFormat(text));
    EXPECT_EQ(xclipRead(m_server.display(), "UTF8_STRING", m_dir), Hcy::GP::toUtf8(text));
    EXPECT_EQ(xclipRead(m_server.display(), "text/plain;charset=utf-8", m_dir), Hcy::GP::toUtf8(text));
    // Latin-1: the pair is one character without a Latin-1 form.
    EXPECT_EQ(xclipRead(m_server.display(), "STRING", m_dir), "Gr\xfc\xdf" "e ? clef");
    const std::string targets = xclipRead(m_server.display(), "TARGETS", m_dir);
    for (const char* t : {"TARGETS", "TIMESTAMP", "UTF8_STRING", "STRING", "text/plain;charset=utf-8"})
        EXPECT_NE(targets.find(t), std::string::npos) << t << " in " << targets;
    EXPECT_EQ(targets.find("text/uri-list"), std::string::npos);

    // xclip takes the clipboard: our copy is freed, and its text is read.
    const auto in = m_dir.path() / "xclip-in";
    const String theirs = u"x \U0001F3B5 y";
    writeFile(in, Hcy::GP::toUtf8(theirs));
    Xclip owner(m_server.display(), {"-selection", "clipboard", "-i", "-quiet"}, in.string(), "");
    ASSERT_TRUE(pumpUntil([] { return DETAIL::ownedClipboard() == nullptr; }));
    TextClipBoardFormat read;
    ASSERT_TRUE(getClipboard(read));
    EXPECT_EQ(read.text(), theirs);
}

// Text read step by step must come out as the whole decoded at once,
// wherever the owner's steps cut it (inside a sequence, between a sequence
// and its stray continuation bytes, after a zero byte).
TEST(IncomingTextTest, TextInPiecesDecodesAsTheWhole)
{
    auto whole = [](const std::string& bytes, bool latin1) {
        const std::string upToZero = bytes.substr(0, bytes.find('\0'));
        if (latin1) return Hcy::GP::wideFromNarrow({upToZero.data(), uint32_t(upToZero.size())});
        String text;
        text.appendUtf8(upToZero.data(), int32_t(upToZero.size()));
        return text;
    };
    auto inPieces = [](const std::string& bytes, bool latin1, const std::vector<size_t>& sizes) {
        DETAIL::IncomingText text;
        text.start(latin1, 0);
        size_t at = 0;
        for (size_t i = 0; at < bytes.size(); ++i) {
            const size_t size = std::min(sizes[i % sizes.size()], bytes.size() - at);
            text.add(reinterpret_cast<const unsigned char*>(bytes.data() + at), size);
            at += size;
        }
        return text.finish();
    };

    struct Case {
        const char* what;
        std::string bytes;
        std::vector<size_t> sizes;
    } cases[] = {
        {"a clef cut after each byte", "a\xF0\x9D\x84\x9Ez", {1}},
        {"a sequence cut short, then ASCII", "\xE2\x82" "A\xE2\x82\xAC", {2, 1, 3}},
        {"stray continuation bytes after a sequence", "\xC3\xA9\xA9\xA9\xA9x", {1, 2}},
        {"four continuation bytes after a lead", "\xF0\x90\x80\x80\x80\x80", {1, 1, 3}},
        {"invalid leads, an overlong, a surrogate", "\xC0\xAF\xE0\x80\xAF\xED\xA0\x80\xF5\xFF", {3}},
        {"the text ends inside a sequence", "ok\xF0\x9F\x8E", {2, 2}},
        {"a zero byte ends the text", std::string("ab\xC3\xA9", 4) + std::string(1, '\0') + "\xC3\xA9" "cd", {3}},
        // Long runs of ASCII are taken sixteen bytes at a time.
        {"a zero byte inside a long run", std::string(21, 'a') + std::string(1, '\0') + std::string(40, 'b'), {100}},
        {"a sequence inside a long run", std::string(21, 'a') + "\xC3\xA9" + std::string(40, 'b'), {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(inPieces(c.bytes, false, c.sizes), whole(c.bytes, false));
        EXPECT_EQ(inPieces(c.bytes, true, c.sizes), whole(c.bytes, true));
    }

    // Random texts of ASCII, sequences whole and broken and now and then a
    // zero, in random pieces, as UTF-8 and as Latin-1.
    std::mt19937 random(110);
    const std::vector<std::string> parts = {"a",    "Zq ",  "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E",
                                            "\x80", "\xBF", "\xC3",      "\xE2\x82",     "\xF0\x9D\x84",
                                            "\xC0", "\xF8", "\xED\xA0",  "\xEF\xBF\xBF", std::string(1, '\0')};
    for (int round = 0; round < 400; ++round) {
        std::string bytes;
        const int count = int(random() % 200);
        for (int i = 0; i < count; ++i) {
            const size_t pick = random() % parts.size();
            // A zero in one text of four.
            if (pick + 1 == parts.size() && round % 4 != 0) continue;
            bytes += parts[pick];
        }
        std::vector<size_t> sizes;
        for (int i = 0; i < 8; ++i) sizes.push_back(1 + random() % (round % 2 ? 5 : 40));
        SCOPED_TRACE(round);
        ASSERT_EQ(inPieces(bytes, false, sizes), whole(bytes, false));
        ASSERT_EQ(inPieces(bytes, true, sizes), whole(bytes, true));
    }
}

TEST_F(SelectionsX11Test, TextInIncrStepsIsReadAsSent)
{
    // Steps of an odd size cut the multi-byte characters anywhere.
    std::string utf8;
    while (utf8.size() < 300 * 1024) utf8 += "Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC \xF0\x9D\x84\x9E ";
    {
        XSelectionOwner owner(m_server.display(), "UTF8_STRING", utf8, XSelectionOwner::Behaviour::Answer, 4099);
        ASSERT_TRUE(owner.owns());
        TextClipBoardFormat text;
        ASSERT_TRUE(getClipboard(text));
        EXPECT_TRUE(text.text() == Hcy::GP::toWideString(utf8));
    }
    // Latin-1, up to the zero byte that ends it.
    std::string latin1;
    while (latin1.size() < 200 * 1024) latin1 += "Gr\xFC\xDF" "e ";
    const std::string sent = latin1 + std::string(1, '\0') + "after";
    XSelectionOwner owner(m_server.display(), "STRING", sent, XSelectionOwner::Behaviour::Answer, 4099);
    ASSERT_TRUE(owner.owns());
    TextClipBoardFormat text;
    ASSERT_TRUE(getClipboard(text));
    EXPECT_TRUE(text.text() == Hcy::GP::wideFromNarrow({latin1.data(), uint32_t(latin1.size())}));
}

TEST_F(SelectionsX11Test, TenMegabytesGoThroughIncrBothWays)
{
    if (!haveXclip()) GTEST_SKIP() << "xclip is not installed";
    String big;
    big.reserve(10u << 20);
    for (size_t i = 0; i < (10u << 20); ++i) big.push_back(char16_t('a' + i % 26));
    setClipboard(TextClipBoardFormat(big));
    TestSupport::XSelectionReader peer(m_server.display(), "UTF8_STRING");
    ASSERT_TRUE(pumpUntil([&] { return peer.finished(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(peer.succeeded());
    EXPECT_TRUE(peer.usedIncr());
    EXPECT_EQ(peer.bytes().size(), size_t(10u << 20));
    EXPECT_TRUE(peer.bytes() == Hcy::GP::toUtf8(big));
    EXPECT_TRUE(xclipRead(m_server.display(), "UTF8_STRING", m_dir) == Hcy::GP::toUtf8(big));

    const auto in = m_dir.path() / "big-in";
    std::string theirs(10u << 20, 'z');
    for (size_t i = 0; i < theirs.size(); i += 4099) theirs[i] = char('0' + i % 10);
    writeFile(in, theirs);
    Xclip owner(m_server.display(), {"-selection", "clipboard", "-i", "-quiet"}, in.string(), "");
    ASSERT_TRUE(pumpUntil([] { return DETAIL::ownedClipboard() == nullptr; }));
    TextClipBoardFormat read;
    ASSERT_TRUE(getClipboard(read));
    EXPECT_TRUE(read.text() == Hcy::GP::toWideString(theirs));
}

TEST_F(SelectionsX11Test, FileListsTravelAsUriLists)
{
    if (!haveXclip()) GTEST_SKIP() << "xclip is not installed";
    const auto folder = m_dir.path() / "a folder";
    std::filesystem::create_directory(folder);
    writeFile(m_dir.path() / "x y.wav", "");
    const std::string base = m_dir.path().string();
    setClipboard(FileListClipBoardFormat({FileName(Hcy::GP::toWideString(base + "/x y.wav")),
                                          FileName(Hcy::GP::toWideString(folder.string()))}));
    EXPECT_EQ(xclipRead(m_server.display(), "text/uri-list", m_dir),
              DETAIL::fileUri(Hcy::GP::toWideString(base + "/x y.wav")) + "\r\n" +
                  DETAIL::fileUri(Hcy::GP::toWideString(folder.string() + "/")) + "\r\n");

    // Another program's list: comments, a file on another machine and a
    // web address are no files of ours.
    const std::string list = "# dropped\r\nfile://" + DETAIL::fileUri(Hcy::GP::toWideString(base)).substr(7) +
                             "/x%20y.wav\r\nfile://elsewhere.example/etc/passwd\r\nhttp://example.org/a.wav\r\n" +
                             DETAIL::fileUri(Hcy::GP::toWideString(folder.string())) + "\r\n";
    XSelectionOwner owner(m_server.display(), "text/uri-list", list);
    ASSERT_TRUE(owner.owns());
    FileListClipBoardFormat files;
    ASSERT_TRUE(getClipboard(files));
    ASSERT_EQ(files.files().size(), 2u);
    EXPECT_EQ(files.files()[0].fullPath(), Hcy::GP::toWideString(base + "/x y.wav"));
    EXPECT_EQ(files.files()[0].fileType(), Hcy::GP::FileType::byIndex(Hcy::GP::FileType::Wav));
    EXPECT_EQ(files.files()[1].fullPath(), Hcy::GP::toWideString(folder.string() + "/"));
    TextClipBoardFormat text;
    EXPECT_FALSE(getClipboard(text));
}

TEST_F(SelectionsX11Test, MisbehavingOwnersEndTheReadInTime)
{
    // The GUI thread's loop keeps running during the wait: a descriptor
    // made ready before the read is served during it.
    const int ready = ::eventfd(1, EFD_CLOEXEC);
    bool served = false;
    const uint32_t watch = addLoopWatch(ready, POLLIN, [&](short) {
        uint64_t value = 0;
        (void)!::read(ready, &value, sizeof value);
        served = true;
    });

    using B = XSelectionOwner::Behaviour;
    struct Case {
        B behaviour;
        size_t chunk;
        const char* what;
    } cases[] = {
        {B::Silent, 64 * 1024, "never answers"},
        {B::DieMidIncr, 64 * 1024, "dies during INCR"},
        {B::WrongType, 64 * 1024, "sends 32-bit integers"},
        {B::HugeSizeHint, 64 * 1024, "announces 1 GiB"},
        {B::Endless, 4u << 20, "sends without end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XSelectionOwner owner(m_server.display(), "UTF8_STRING", std::string(300 * 1024, 'q'), c.behaviour, c.chunk);
        ASSERT_TRUE(owner.owns());
        const auto start = std::chrono::steady_clock::now();
        TextClipBoardFormat text(u"before");
        EXPECT_FALSE(getClipboard(text));
        const auto took = std::chrono::steady_clock::now() - start;
        // Two seconds without progress end a read; the endless sender is
        // stopped by the size limit first.
        EXPECT_LT(took, std::chrono::seconds(c.behaviour == B::Endless ? 60 : 8));
    }
    EXPECT_TRUE(served);
    removeLoopWatch(watch);
    ::close(ready);

    // The program still reads an owner that answers afterwards.
    XSelectionOwner good(m_server.display(), "UTF8_STRING", "fine");
    TextClipBoardFormat text;
    ASSERT_TRUE(getClipboard(text));
    EXPECT_EQ(text.text(), u"fine");
}

namespace {

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when missing.
long statusKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return -1;
}

} // namespace

// An owner sending without end held 265 MiB at its peak against the 256 MiB
// limit: the text, a grown text beside the old one and the piece Xlib
// hands over were each checked, never their sum. The sum is held to the
// limit now; the process's resident peak during the read shows it.
TEST_F(SelectionsX11Test, AnOwnerSendingForEverIsStoppedWithinTheLimitInTotal)
{
    using B = XSelectionOwner::Behaviour;
    // Small steps, so that the owner's own buffers in this process count
    // for little beside the reader's.
    XSelectionOwner owner(m_server.display(), "UTF8_STRING", std::string(300 * 1024, 'q'), B::Endless, 256 * 1024);
    ASSERT_TRUE(owner.owns());
    // The resident peak starts again from what is resident now.
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        reset.flush();
        if (!reset) GTEST_SKIP() << "the resident peak cannot be reset here";
    }
    const long before = statusKiB("VmRSS:");
    ASSERT_GT(before, 0);
    TextClipBoardFormat text(u"before");
    EXPECT_FALSE(getClipboard(text));
    const long peak = statusKiB("VmHWM:");
    EXPECT_LE(uint64_t(peak - before) * 1024, DETAIL::SelectionsX11::MaximumSize)
        << "resident peak " << (peak - before) / 1024 << " MiB above the start";
}

TEST_F(SelectionsX11Test, OwnDataIsReadWithoutTheServerAndFreedWhenTaken)
{
    setClipboard(TextClipBoardFormat(u"mine"));
    ASSERT_NE(DETAIL::ownedClipboard(), nullptr);
    TextClipBoardFormat text;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(getClipboard(text));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(text.text(), u"mine");

    std::weak_ptr<DataObject> mine = DETAIL::ownedClipboard();
    XSelectionOwner other(m_server.display(), "UTF8_STRING", "theirs");
    ASSERT_TRUE(pumpUntil([&] { return mine.expired(); }));
    ASSERT_TRUE(getClipboard(text));
    EXPECT_EQ(text.text(), u"theirs");
}
