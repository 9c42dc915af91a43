// Two figures of the clipboard and the file dialog, in one run:
//   BM_GetClipboard10MiB   our getClipboard of 10 MiB of UTF-8 text that
//                          another X client owns (TARGETS, then the INCR
//                          steps, the text made UTF-16 step by step into
//                          the format's string);
//   BM_BareXlibIncrRead    the peer: a bare Xlib client reading the same
//                          selection from the same owner with the same INCR
//                          steps into a byte string (its connection and
//                          window made once, as a program keeps them; the
//                          string reserved from the announced size);
//   BM_DialogListing10k    the file dialog's listing of a folder of 10,000
//                          files (names, folder or file, the filter, the
//                          user's collation order);
//   BM_ReaddirStat10k      the peer: readdir and a stat of every entry,
//                          the names kept.
// The owner serves both reads in steps of 256 KiB on a server of the
// benchmark's own. Times are wall-clock (the X server and the file system
// work outside the benchmark thread); the summary prints ratios of medians.
#include "bench/BenchSupport.h"
#include "Base/GUI/Dialogs/FileDialogBrowser.h"
#include "libs/gp/FileType.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DataObject.h"
#include "libs/uia/DisplayX11.h"
#include "tests/support/TempDir.h"
#include "tests/support/XSelectionPeer.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Hcy::UIA;

namespace {

constexpr size_t kTextBytes = size_t(10) << 20;
constexpr int kFiles = 10000;

std::unique_ptr<TestSupport::XvfbTestServer> g_server;
std::unique_ptr<TestSupport::XSelectionOwner> g_owner;
std::unique_ptr<TestSupport::TempDir> g_folder;
std::string g_text;

void BM_GetClipboard10MiB(benchmark::State& state)
{
    for (auto _ : state) {
        TextClipBoardFormat text;
        if (!getClipboard(text) || text.text().size() != kTextBytes) state.SkipWithError("the clipboard was not read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextBytes));
}

// The peer's reader: XConvertSelection, then the property, in INCR steps
// when the owner sends them, on a connection of its own.
class BareIncrReader {
public:
    explicit BareIncrReader(const std::string& display)
    {
        m_display = XOpenDisplay(display.c_str());
        if (!m_display) return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(m_display, m_window, PropertyChangeMask);
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        m_target = XInternAtom(m_display, "UTF8_STRING", False);
        m_property = XInternAtom(m_display, "PEER_DATA", False);
        m_incr = XInternAtom(m_display, "INCR", False);
    }
    ~BareIncrReader()
    {
        if (m_display) XCloseDisplay(m_display);
    }

    bool read(std::string& out)
    {
        out.clear();
        if (!m_display) return false;
        XConvertSelection(m_display, m_clipboard, m_target, m_property, m_window, CurrentTime);
        XFlush(m_display);
        XEvent event;
        do {
            if (!next(event)) return false;
        } while (event.type != SelectionNotify);
        if (event.xselection.property == None) return false;
        Atom type = None;
        if (!take(out, type)) return false;
        if (type != m_incr) return true;
        // The announced size, then the steps until an empty one.
        long size = 0;
        if (out.size() == sizeof size) std::memcpy(&size, out.data(), sizeof size);
        out.clear();
        out.reserve(size_t(std::max(size, 0L)));
        for (;;) {
            if (!next(event)) return false;
            if (event.type != PropertyNotify || event.xproperty.atom != m_property ||
                event.xproperty.state != PropertyNewValue)
                continue;
            const size_t before = out.size();
            if (!take(out, type)) return false;
            if (out.size() == before) return true;
        }
    }

private:
    bool next(XEvent& event)
    {
        while (XPending(m_display) == 0) {
            pollfd watch{ConnectionNumber(m_display), POLLIN, 0};
            if (::poll(&watch, 1, 5000) <= 0) return false;
        }
        XNextEvent(m_display, &event);
        return true;
    }
    // Appends the property's data and deletes it.
    bool take(std::string& out, Atom& type)
    {
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, m_window, m_property, 0, 0x7FFFFFF, True, AnyPropertyType, &type, &format,
                               &items, &after, &data) != Success)
            return false;
        if (data) {
            out.append(reinterpret_cast<const char*>(data), items * (format == 32 ? sizeof(long) : size_t(format / 8)));
            XFree(data);
        }
        return true;
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    Atom m_clipboard = 0, m_target = 0, m_property = 0, m_incr = 0;
};

void BM_BareXlibIncrRead(benchmark::State& state)
{
    BareIncrReader reader(g_server->display());
    std::string bytes;
    for (auto _ : state) {
        if (!reader.read(bytes) || bytes.size() != kTextBytes) state.SkipWithError("the peer read failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTextBytes));
}

void BM_DialogListing10k(benchmark::State& state)
{
    FileDialogRequest request;
    request.mode = FileDialog::ModeOpen;
    request.initialFolder = u"/";
    request.filters = {{u"All Files (*.*)", u"*.*"}};
    FileDialogBrowser browser(request);
    const Hcy::GP::String folder = Hcy::GP::pathFromNative(g_folder->path().string());
    for (auto _ : state) {
        if (!browser.openFolder(folder) || browser.entries().size() != size_t(kFiles))
            state.SkipWithError("the folder was not listed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

void BM_ReaddirStat10k(benchmark::State& state)
{
    const std::string folder = g_folder->path().string();
    for (auto _ : state) {
        std::vector<std::string> names;
        DIR* dir = ::opendir(folder.c_str());
        while (const dirent* item = dir ? ::readdir(dir) : nullptr) {
            if (item->d_name[0] == '.') continue;
            struct stat info{};
            if (::fstatat(::dirfd(dir), item->d_name, &info, 0) == 0) names.emplace_back(item->d_name);
        }
        if (dir) ::closedir(dir);
        if (names.size() != size_t(kFiles)) state.SkipWithError("the folder was not read");
        benchmark::DoNotOptimize(names.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFiles);
}

BENCHMARK(BM_GetClipboard10MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareXlibIncrRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DialogListing10k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReaddirStat10k)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    g_server = std::make_unique<TestSupport::XvfbTestServer>();
    if (!g_server->running()) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", g_server->whyNotRunning().c_str());
        return 1;
    }
    if (!createAsyncEventWindow() || !connectDisplayX11(g_server->display().c_str())) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    Hcy::GP::registerStandardFileTypes();
    g_text.assign(kTextBytes, 'a');
    for (size_t i = 0; i < g_text.size(); ++i) g_text[i] = char('a' + i % 26);
    g_owner = std::make_unique<TestSupport::XSelectionOwner>(g_server->display(), "UTF8_STRING", g_text,
                                                            TestSupport::XSelectionOwner::Behaviour::Answer,
                                                            size_t(256) << 10);
    if (!g_owner->owns()) {
        std::fprintf(stderr, "the peer does not own the clipboard\n");
        return 1;
    }
    g_folder = std::make_unique<TestSupport::TempDir>();
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Track %05d.wav", (i * 7919) % kFiles);
        const int fd = ::open((g_folder->path() / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    // Both reads give the owner's text before anything is timed.
    TextClipBoardFormat check;
    if (!getClipboard(check) || Hcy::GP::toUtf8(check.text()) != g_text) {
        std::fprintf(stderr, "getClipboard did not read the owner's text\n");
        return 1;
    }
    {
        BareIncrReader peer(g_server->display());
        std::string bytes;
        if (!peer.read(bytes) || bytes != g_text) {
            std::fprintf(stderr, "the peer did not read the owner's text\n");
            return 1;
        }
    }
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "BM_BareXlibIncrRead");
    reporter.timeRatio("getClipboard of 10 MiB through INCR / a bare Xlib INCR read of the same selection",
                       "BM_GetClipboard10MiB", "BM_BareXlibIncrRead", Target::atMost(1.5), Timing::Wall);
    reporter.timeRatio("the dialog's listing of 10,000 files / readdir and stat of each", "BM_DialogListing10k",
                       "BM_ReaddirStat10k", Target::atMost(3.0), Timing::Wall);
    g_owner.reset();
    disconnectDisplayX11();
    destroyAsyncEventWindow();
    return 0;
}
