// A timecode record played into the running program through a Jack server
// of the test's own: the program on Jack in timecode mode ("Audio.Mode" 1;
// the start assigns deck A to input pair 0, and the user's routing puts
// that pair's timecode inputs on the program's first two inputs), deck A in
// scratch control ("Deck Mode" 1) holding a track dropped on its track
// display, and a client of the test playing a synthesized second-generation
// vinyl into "In 1" and "In 2". The scope of deck A's scratch area waits
// (not "Scratch disabled"), then names the medium and draws the signal's
// figure; the deck goes absolute and its remaining time runs with the
// record, its tempo at 0.0% once the record's speed is stable; the scope's
// platter button shows the platter, which turns while the record plays and
// stands, with the deck's times, when the record stops.

#include "Base/App/AppControlTypes.h"
#include "Base/Audio/Timecode/TimecodeMedium.h"
#include "Base/GUI/Controls/RotatableLabelControl.h"
#include "tests/app/DeckPictures.h"
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramScreen.h"
#include "tests/app/ProgramSession.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/TimecodeSignal.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XTestHand.h"
#include "tests/support/XdndPeer.h"
#include "tests/support/XvfbTestServer.h"

#include "libs/uia/UriList.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

using namespace ProgramRun;
using namespace DeckScreen;
using ProgramScreen::Screen;
using ProgramScreen::Shown;

namespace {

const char* const kClient = "HcySorvane";
constexpr uint32_t kRate = 48000;

// A record player of the test: its two outputs play a second-generation
// vinyl from 20 s into its play area at the speed asked for. The callback
// renders into the port buffers and reads the speed from an atomic: no
// allocation, no lock.
class RecordPlayer {
public:
    explicit RecordPlayer(const TimecodeMedium& medium) : m_signal(optionsFor(medium)) {}
    ~RecordPlayer()
    {
        if (m_probe.client) jack_deactivate(m_probe.client);
    }
    // False (and nothing registered) when the player could not join the
    // server.
    bool start()
    {
        if (!m_probe.client) return false;
        m_left = m_probe.output("left");
        m_right = m_probe.output("right");
        if (!m_left || !m_right) return false;
        jack_set_process_callback(m_probe.client, &RecordPlayer::process, this);
        return jack_activate(m_probe.client) == 0;
    }
    // Puts the needle on the program's input pair 0 (its first two inputs).
    bool connect()
    {
        return m_probe.connect("probe:left", std::string(kClient) + ":In 1") &&
               m_probe.connect("probe:right", std::string(kClient) + ":In 2");
    }
    bool programHasInputs() { return m_probe.hasPort(std::string(kClient) + ":In 2"); }
    void setSpeed(double speed) { m_speed.store(speed, std::memory_order_relaxed); }
    uint64_t framesPlayed() const { return m_frames.load(std::memory_order_relaxed); }

private:
    static TestSupport::Gen2TimecodeSignal::Options optionsFor(const TimecodeMedium& m)
    {
        TestSupport::Gen2TimecodeSignal::Options o;
        o.sampleRate = kRate;
        o.family = m.family;
        o.carrierHz = m.carrierHz;
        o.codesPerSecond = m.codesPerSecond;
        o.startCode = m.zeroCode + 20.0 * m.codesPerSecond;
        return o;
    }
    static int process(jack_nframes_t n, void* arg)
    {
        auto* self = static_cast<RecordPlayer*>(arg);
        auto* l = static_cast<float*>(jack_port_get_buffer(self->m_left, n));
        auto* r = static_cast<float*>(jack_port_get_buffer(self->m_right, n));
        self->m_signal.setSpeed(self->m_speed.load(std::memory_order_relaxed));
        self->m_signal.render(l, r, int32_t(n));
        self->m_frames.fetch_add(n, std::memory_order_relaxed);
        return 0;
    }

    TestSupport::JackProbe m_probe;
    jack_port_t* m_left = nullptr;
    jack_port_t* m_right = nullptr;
    TestSupport::Gen2TimecodeSignal m_signal;
    std::atomic<double> m_speed{1.0};
    std::atomic<uint64_t> m_frames{0};
};

constexpr auto entry = &ProgramRun::settingsEntry;

// Jack in timecode mode, the routing left to its defaults (deck A's
// timecode input on the first two inputs), both deck pairs full with the
// advanced panels shown, deck A in scratch control with its scratch area
// showing the scope.
void writeTimecodeSettings(const User& user)
{
    fs::create_directories(rootOf(user));
    std::ofstream(rootOf(user) / "Sorvane Settings.qsi")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<HcyXML><SorvaneSettings>"
        << entry("Audio.DriverName", 3, "Jack") << entry("Audio.DeviceName.Win", 3, "Jack audio device")
        << entry("Audio.Mode", 1, "1") << entry("Status.Deck Size", 5, "3;3")
        << entry("Status.Show Advanced Panel", 5, "1;1") << entry("Status.Platter / Scope Style", 5, "3;0;0;0")
        << entry("Status.Deck Mode", 5, "1;0;0;0") << entry("Version", 1, "3") << "</SorvaneSettings></HcyXML>\n";
}

// A form drawn whole from the program's resources, with the places of its
// widgets (in the form's own coordinates).
struct FormPicture {
    Patch picture;
    std::vector<std::pair<int32_t, Hcy::UIA::Rect>> widgets;
    Hcy::UIA::Rect rectOf(int32_t key) const
    {
        for (const auto& [k, r] : widgets)
            if (k == key) return r;
        return {};
    }
};

class FormPictures {
public:
    bool start()
    {
        m_module.setInstance(&Hcy::GP::programResources());
        Hcy::GP::startRegionPool();
        if (!Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion)) return false;
        // The program's own widget types (the scope, the platter).
        AppControlTypes::registerAll();
        return m_resources.init(Hcy::TKL::App::kPictureIndexId, Hcy::TKL::App::kFontIndexId);
    }
    // The platter (widget 2 of form 800) turned by each of `count` equal
    // steps of a turn, as the form draws it.
    std::vector<std::vector<uint32_t>> platterTurns(int32_t count)
    {
        std::vector<std::vector<uint32_t>> out;
        Hcy::TKL::Form form;
        form.setResourceManager(&m_resources);
        if (!form.loadResource(800)) return out;
        auto* platter = dynamic_cast<RotatableLabelControl*>(form.findControl(2));
        if (!platter) return out;
        const Hcy::UIA::Rect r = platter->getRect();
        const Hcy::TKL::Size size = form.getSize();
        Hcy::UIA::Picture picture;
        if (!picture.resize(size.width, size.height, true)) return out;
        for (int32_t k = 0; k < count; ++k) {
            platter->setAngle(float(2.0 * std::numbers::pi * k / count));
            picture.fill(0xFF000000);
            form.paintTo(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, size.width, size.height}));
            std::vector<uint32_t> pixels;
            for (int32_t y = r.top; y < r.bottom; ++y)
                for (int32_t x = r.left; x < r.right; ++x) pixels.push_back(picture.pixel(x, y));
            out.push_back(std::move(pixels));
        }
        return out;
    }
    ~FormPictures()
    {
        m_resources.release();
        Hcy::TKL::exitToolkit();
        Hcy::GP::endRegionPool();
        m_module.setInstance(nullptr);
    }
    std::optional<FormPicture> form(int32_t id, const std::vector<std::pair<int32_t, std::string>>& texts,
                                    const std::vector<int32_t>& keys)
    {
        Hcy::TKL::Form form;
        form.setResourceManager(&m_resources);
        if (!form.loadResource(id)) return std::nullopt;
        for (const auto& [key, text] : texts) {
            auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(form.findControl(key));
            if (!label) return std::nullopt;
            label->setTextString(Hcy::GP::W(text));
        }
        FormPicture out;
        for (int32_t key : keys) {
            Hcy::TKL::Control* widget = form.findControl(key);
            if (!widget) return std::nullopt;
            out.widgets.emplace_back(key, widget->getRect());
        }
        const Hcy::TKL::Size size = form.getSize();
        Hcy::UIA::Picture picture;
        if (!picture.resize(size.width, size.height, true)) return std::nullopt;
        picture.fill(0xFF000000);
        form.paintTo(picture, Hcy::GP::UpdateRegion(Hcy::GP::RegionRect{0, 0, size.width, size.height}));
        out.picture.width = size.width;
        out.picture.height = size.height;
        for (int32_t y = 0; y < size.height; ++y)
            for (int32_t x = 0; x < size.width; ++x) out.picture.pixels.push_back(picture.pixel(x, y));
        return out;
    }

private:
    class Module : public Hcy::UIA::AppModule {
    public:
        bool init() override { return true; }
        void exit(bool) override {}
    } m_module;
    Hcy::TKL::ResourceManager m_resources;
};

bool inside(const Hcy::UIA::Rect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Whether the window shows the form at (x0, y0), every pixel but those of
// the widgets `live` (which change as the program runs).
bool formAt(const TestSupport::XScreenshot& shot, const FormPicture& form, const std::vector<Hcy::UIA::Rect>& live,
            int32_t x0, int32_t y0)
{
    for (int32_t y = 0; y < form.picture.height; ++y)
        for (int32_t x = 0; x < form.picture.width; ++x) {
            bool skip = false;
            for (const Hcy::UIA::Rect& r : live) skip = skip || inside(r, x, y);
            if (!skip && shot.pixel(x0 + x, y0 + y) != shot.pixelOf(form.picture.at(x, y))) return false;
        }
    return true;
}

std::optional<Hcy::UIA::Point> findForm(const TestSupport::XScreenshot& shot, int32_t width, int32_t height,
                                        const FormPicture& form, const std::vector<Hcy::UIA::Rect>& live)
{
    for (int32_t y = 0; y + form.picture.height <= height; ++y)
        for (int32_t x = 0; x + form.picture.width <= width; ++x)
            if (formAt(shot, form, live, x, y)) return Hcy::UIA::Point{x, y};
    return std::nullopt;
}

std::vector<uint32_t> pixelsOf(const TestSupport::XScreenshot& shot, Hcy::UIA::Point at, const Hcy::UIA::Rect& r)
{
    return region(shot, at.x + r.left, at.y + r.top, r.width(), r.height());
}

// A WAV of our own for deck A: a quiet tone of a minute.
bool writeTrack(const fs::path& path)
{
    TestSupport::StereoSamples samples(size_t(44100) * 60 * 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * float(std::sin(double(i / 2) * 0.0627));
    return TestSupport::writeWav16(path.string(), samples, 44100);
}

} // namespace

// The scope form (700): switch 1 shows the platter, label 5 the status, 2
// the scope, 7 the signal meter and 8 and 6 the input meters. The platter
// form (800): switch 1 back to the scope, 2 the platter, 5 the status.
TEST(SorvaneTimecode, ARecordPlayedIntoPairZeroShowsInTheScopeTurnsThePlatterAndMovesDeckA)
{
    REQUIRE_XVFB(server);
    REQUIRE_JACK_SERVER(jack);
    const TimecodeMedium& medium = gen2Media()[1];
    const std::string name(medium.name, strnlen(medium.name, sizeof medium.name));

    FormPictures pictures;
    ASSERT_TRUE(pictures.start());
    const std::vector<int32_t> scopeKeys = {1, 2, 5, 7, 8, 6};
    const std::optional<FormPicture> disabled = pictures.form(700, {{5, "Scratch\ndisabled"}}, scopeKeys);
    const std::optional<FormPicture> waiting = pictures.form(700, {{5, "Waiting..."}}, scopeKeys);
    const std::optional<FormPicture> locked = pictures.form(700, {{5, "\n" + name}}, scopeKeys);
    const std::optional<FormPicture> platterForm = pictures.form(800, {{5, ""}}, {1, 2, 5});
    ASSERT_TRUE(disabled && waiting && locked && platterForm);
    ASSERT_NE(waiting->picture.pixels, locked->picture.pixels) << "the status shows";
    const Hcy::UIA::Rect scope = locked->rectOf(2);
    // What changes as the program runs: the scope and the meters.
    const std::vector<Hcy::UIA::Rect> scopeLive = {scope, locked->rectOf(7), locked->rectOf(8), locked->rectOf(6)};
    const Hcy::UIA::Rect platter = platterForm->rectOf(2);

    Screen screen(server.display());
    ASSERT_NE(screen.x(), nullptr);
    User user;
    writeTimecodeSettings(user);
    const fs::path track = user.out("track.wav");
    ASSERT_TRUE(writeTrack(track));
    // The record player goes before the program at the end of a test that
    // stopped half-way: its client leaves the Jack server while every
    // client of the server still runs.
    Running run;
    RecordPlayer player(medium);
    ASSERT_TRUE(player.start()) << "the test's record player could not join the Jack server";

    run.pid = user.start("tc", server.display());
    const std::optional<Shown> main = startedMainWindow(screen, user, run.pid);
    ASSERT_TRUE(main) << readAll(user.out("tc.err"));
    const int32_t width = main->width, height = main->height;
    auto shoot = [&] { return TestSupport::XScreenshot(server.display(), main->id, 0, 0, width, height); };
    auto toRoot = [&](Hcy::UIA::Point p) {
        int x = 0, y = 0;
        ::Window child = 0;
        XTranslateCoordinates(screen.x(), main->id, DefaultRootWindow(screen.x()), p.x, p.y, &x, &y, &child);
        return Hcy::UIA::Point{x, y};
    };
    const std::string log = (rootOf(user) / "Sorvane.log").string();

    // Timecode on and the input assigned: the scope waits for a signal
    // ("Scratch disabled" is what it says with timecode off).
    std::optional<Hcy::UIA::Point> at;
    ASSERT_TRUE(eventually([&] {
        const auto shot = shoot();
        return shot.valid() && (at = findForm(shot, width, height, *waiting, scopeLive));
    })) << "deck A's scope waiting; " << keep(shoot(), width, height, user.out("waiting.ppm")) << "\n"
        << logText(log);
    EXPECT_FALSE(formAt(shoot(), *disabled, scopeLive, at->x, at->y));

    // A file manager drops the track on deck A's track display above the
    // scratch area: the deck loads it and stands, its tempo at +0.0%.
    // Right-aligned "%+5.1f%%": "+0.0%" has its sign in the columns
    // kSignFrom..kSignTo, where "-100.0%" has its second "0".
    const Hcy::UIA::Rect tempo{46, -72, 106, -54};
    constexpr int32_t kSignFrom = 9, kSignTo = 19;
    const auto emptyTempo = pixelsOf(shoot(), *at, tempo);
    {
        const std::string list =
            Hcy::UIA::DETAIL::fileUri(Hcy::GP::toWideString(track.string())) + "\r\n";
        const Hcy::UIA::Point drop = toRoot({at->x + 20, at->y - 60});
        TestSupport::XdndDragPeer peer(server.display(), {{"text/uri-list", list}});
        peer.dragTo(main->id, drop.x, drop.y);
        ASSERT_TRUE(eventually([&] { return peer.finished(); }));
        EXPECT_TRUE(peer.finishedAccepted()) << "the deck takes the track";
    }

    std::vector<uint32_t> stillTempo;
    ASSERT_TRUE(eventually([&] {
        const auto a = shoot();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto b = shoot();
        stillTempo = pixelsOf(b, *at, tempo);
        return stillTempo != emptyTempo && pixelsOf(a, *at, tempo) == stillTempo;
    })) << "deck A shows its track; " << keep(shoot(), width, height, user.out("loaded.ppm"));

    // The scope at rest draws nothing of a figure.
    auto figure = [&](const TestSupport::XScreenshot& shot) {
        int32_t quarters[4] = {0, 0, 0, 0};
        const int32_t cx = (scope.left + scope.right) / 2, cy = (scope.top + scope.bottom) / 2;
        for (int32_t y = scope.top; y < scope.bottom; ++y)
            for (int32_t x = scope.left; x < scope.right; ++x)
                if (shot.pixel(at->x + x, at->y + y) != shot.pixelOf(locked->picture.at(x, y)))
                    ++quarters[(x < cx ? 0 : 1) + (y < cy ? 0 : 2)];
        return *std::min_element(std::begin(quarters), std::end(quarters));
    };
    EXPECT_EQ(figure(shoot()), 0) << "the scope at rest; " << keep(shoot(), width, height, user.out("rest.ppm"));

    // The record plays into the first two inputs.
    ASSERT_TRUE(eventually([&] { return player.programHasInputs(); })) << logText(log);
    ASSERT_TRUE(eventually([&] { return player.connect(); }));
    EXPECT_TRUE(eventually([&] { return formAt(shoot(), *locked, scopeLive, at->x, at->y); }))
        << "the scope names the medium; " << keep(shoot(), width, height, user.out("locked.ppm"));

    // The signal's figure: pixels inside the scope other than those of the
    // scope at rest, in each quarter around its middle (a turning pair
    // draws a ring, not a dot or a line).
    EXPECT_TRUE(eventually([&] { return figure(shoot()) > 20; }))
        << "the scope draws the figure; " << keep(shoot(), width, height, user.out("figure.ppm"));

    // The deck follows the record: its times run.
    // Its remaining and total times, left of the tempo, above the scope.
    const Hcy::UIA::Rect times{-44, -92, 16, -52};
    {
        const auto first = pixelsOf(shoot(), *at, times);
        EXPECT_TRUE(eventually([&] { return pixelsOf(shoot(), *at, times) != first; }))
            << "deck A's times run with the record; " << keep(shoot(), width, height, user.out("times.ppm"));
    }

    // Once the record has turned steadily for a while its stable speed is
    // the deck's tempo: 0.0% again, as at rest before (not -100.0%). The
    // sign is not compared: a stable speed a hair below 1 reads -0.0%.
    auto zeroTempo = [&](const std::vector<uint32_t>& shown) {
        for (size_t i = 0; i < shown.size(); ++i) {
            const int32_t column = int32_t(i % size_t(tempo.width()));
            if ((column < kSignFrom || column >= kSignTo) && shown[i] != stillTempo[i]) return false;
        }
        return true;
    };
    EXPECT_TRUE(eventually([&] { return zeroTempo(pixelsOf(shoot(), *at, tempo)); }))
        << "deck A's tempo follows the record at 33 1/3; " << keep(shoot(), width, height, user.out("tempo.ppm"));

    // The scope's platter switch: the scratch area shows the platter,
    // which turns.
    TestSupport::XTestHand hand(server.display());
    {
        const Hcy::UIA::Rect button = locked->rectOf(1);
        const Hcy::UIA::Point p = toRoot({at->x + (button.left + button.right) / 2, at->y + (button.top + button.bottom) / 2});
        hand.moveTo(p.x, p.y);
        hand.click(1);
        const Hcy::UIA::Point away = toRoot({2, height - 2});
        hand.moveTo(away.x, away.y);
    }
    // The platter: the turned picture (one of kSteps steps of a turn) that
    // differs least from the window, searched where the scope stood; the
    // record's grooves and edge look the same at every angle, so the
    // nearest step differs in a few pixels only where nothing else does.
    constexpr int32_t kSteps = 120;
    const std::vector<std::vector<uint32_t>> turns = pictures.platterTurns(kSteps);
    ASSERT_EQ(turns.size(), size_t(kSteps));
    const size_t platterPixels = size_t(platter.width() * platter.height());
    // A turned picture is sampled afresh at each angle: the grooves' edges
    // differ a little in colour from step to step.
    auto alike = [](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(int32_t((a >> shift) & 255) - int32_t((b >> shift) & 255)) > 48) return false;
        return true;
    };
    // The nearest step at (x, y), and how many pixels differ from it.
    auto nearestStep = [&](const TestSupport::XScreenshot& shot, int32_t x0, int32_t y0, size_t& fewest) {
        int32_t best = -1;
        for (int32_t k = 0; k < kSteps; ++k) {
            size_t differ = 0;
            const std::vector<uint32_t>& turn = turns[size_t(k)];
            for (int32_t y = 0; y < platter.height() && differ < fewest; ++y)
                for (int32_t x = 0; x < platter.width() && differ < fewest; ++x)
                    if (!alike(shot.pixel(x0 + x, y0 + y), shot.pixelOf(turn[size_t(y * platter.width() + x)])))
                        ++differ;
            if (differ < fewest) {
                fewest = differ;
                best = k;
            }
        }
        return best;
    };
    // Found by its label, the one thing that looks the same at every angle:
    // a disc of the label's colour (its colour 8 pixels right of the
    // picture's middle) around the dark spindle hole, where the scope stood;
    // then the place within a few pixels where a turned picture differs
    // least.
    const int32_t half = platter.width() / 2;
    const uint32_t label = turns[0][size_t(half * platter.width() + half + 8)];
    std::optional<Hcy::UIA::Point> turntable;
    ASSERT_TRUE(eventually([&] {
        const auto shot = shoot();
        if (!shot.valid()) return false;
        const uint32_t orange = shot.pixelOf(label);
        std::optional<Hcy::UIA::Point> middle;
        for (int32_t y = std::max(12, at->y - 40); y < std::min(height - 12, at->y + 200) && !middle; ++y)
            for (int32_t x = std::max(12, at->x - 60); x < std::min(width - 12, at->x + 300) && !middle; ++x) {
                bool disc = !alike(shot.pixel(x, y), orange);
                for (auto [dx, dy] : {std::pair{8, 0}, {-8, 0}, {0, 8}, {0, -8}, {6, 6}, {-6, 6}, {6, -6}, {-6, -6}})
                    disc = disc && alike(shot.pixel(x + dx, y + dy), orange);
                if (disc) middle = Hcy::UIA::Point{x, y};
            }
        if (!middle) return false;
        size_t fewest = platterPixels;
        Hcy::UIA::Point best{};
        for (int32_t dy = -6; dy <= 6; ++dy)
            for (int32_t dx = -6; dx <= 6; ++dx) {
                const int32_t x0 = middle->x - half + dx, y0 = middle->y - half + dy;
                if (x0 < 0 || y0 < 0 || x0 + platter.width() > width || y0 + platter.height() > height) continue;
                const size_t before = fewest;
                nearestStep(shot, x0, y0, fewest);
                if (fewest < before) best = {x0, y0};
            }
        if (fewest > platterPixels / 5) return false;
        turntable = Hcy::UIA::Point{best.x - platter.left, best.y - platter.top};
        return true;
    })) << "deck A's platter; " << keep(shoot(), width, height, user.out("platter.ppm"));
    {
        const auto first = pixelsOf(shoot(), *turntable, platter);
        EXPECT_TRUE(eventually([&] { return pixelsOf(shoot(), *turntable, platter) != first; }))
            << "the platter turns; " << keep(shoot(), width, height, user.out("turning.ppm"));
    }

    // Forward at 33 1/3 (a turn in 1.8 s, 200 degrees a second of the
    // record played: a loaded machine slows the test's server, whose cycles
    // wait for every client, so the rate is per frame the record player
    // played, not per second of the clock): the nearest step grows from
    // shot to shot at about that rate. Two pictures
    // more than half a turn apart cannot tell forward from back, so the
    // rate is read from steps between two readings that are both quick and
    // close in time, the platter moved a little and less than a third of a
    // turn: seven such steps (as many as a row of eight readings gives),
    // taken wherever the machine let them be taken (for at most 120 s). A
    // loaded machine that holds a shot or this thread, or the program's
    // deck or its picture (which then stands and catches up), spoils only
    // the step it falls in. A platter that turns back, stands or races
    // never gives seven such steps. A shot takes the platter alone: the
    // whole window's shot, read pixel by pixel, took longer than a reading
    // may on a loaded machine.
    {
        using Clock = std::chrono::steady_clock;
        struct Reading {
            Clock::time_point end;
            uint64_t frames = 0; // played by the middle of the shot
            int32_t step = 0;
        };
        struct Step {
            double seconds = 0.0;
            int32_t steps = 0;
        };
        std::optional<Reading> last;
        std::vector<Step> steps;
        const Clock::time_point until = Clock::now() + std::chrono::seconds(120);
        // Why steps were left out: a slow shot or a late reading (this test
        // held), the platter standing or catching up (the program's deck or
        // its picture held).
        int32_t slowShots = 0, lateReadings = 0, stoodStill = 0, caughtUpAfter = 0;
        const int32_t px = turntable->x + platter.left, py = turntable->y + platter.top;
        while (steps.size() < 7 && Clock::now() < until) {
            const Clock::time_point start = Clock::now();
            const uint64_t framesBefore = player.framesPlayed();
            const TestSupport::XScreenshot shot(server.display(), main->id, px, py, platter.width(), platter.height());
            const uint64_t framesAfter = player.framesPlayed();
            const Clock::time_point end = Clock::now();
            size_t fewest = platterPixels;
            const int32_t step = shot.valid() ? nearestStep(shot, 0, 0, fewest) : -1;
            if (end - start > std::chrono::milliseconds(150) || step < 0) {
                last.reset(); // when it shows is unsure
                ++slowShots;
            } else {
                const Reading reading{end, (framesBefore + framesAfter) / 2, step};
                if (last) {
                    const int32_t moved = (step - last->step + kSteps) % kSteps;
                    // A reading 150 ms or more after the one before shows
                    // the platter about where that one did while the record
                    // turns: the deck or its picture stood. Readings at most
                    // 600 ms apart are under a third of a turn apart
                    // forward: more is a picture that stood and caught up
                    // (or a platter turning back).
                    const bool late = end - last->end > std::chrono::milliseconds(450);
                    const bool stood = moved < kSteps / 40;
                    const bool caughtUp = moved > kSteps / 3;
                    lateReadings += late;
                    stoodStill += !late && stood;
                    caughtUpAfter += !late && !stood && caughtUp;
                    if (!late && !stood && !caughtUp)
                        steps.push_back({double(reading.frames - last->frames) / kRate, moved});
                }
                last = reading;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        ASSERT_EQ(steps.size(), 7u) << "no seven quick steps of deck A's platter within 120 s; left out after "
                                    << slowShots << " slow shots, " << lateReadings << " late readings, "
                                    << stoodStill << " readings where the platter stood, " << caughtUpAfter
                                    << " where it caught up";
        int32_t forward = 0;
        double seconds = 0.0;
        for (const Step& s : steps) {
            forward += s.steps;
            seconds += s.seconds;
        }
        ASSERT_GT(seconds, 0.0) << "the record player played nothing meanwhile";
        const double degreesPerSecond = forward * 360.0 / kSteps / seconds;
        EXPECT_GT(degreesPerSecond, 120.0);
        EXPECT_LT(degreesPerSecond, 280.0);
    }

    // The record stops: the platter and the deck's times stand.
    player.setSpeed(0.0);
    auto standing = [&] {
        const auto a = shoot();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const auto b = shoot();
        return pixelsOf(a, *turntable, platter) == pixelsOf(b, *turntable, platter) &&
               pixelsOf(a, *at, times) == pixelsOf(b, *at, times);
    };
    EXPECT_TRUE(eventually(standing)) << keep(shoot(), width, height, user.out("stopped.ppm"));
    {
        const auto held = shoot();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto later = shoot();
        EXPECT_EQ(pixelsOf(held, *turntable, platter), pixelsOf(later, *turntable, platter)) << "the platter stands";
        EXPECT_EQ(pixelsOf(held, *at, times), pixelsOf(later, *at, times)) << "deck A stands";
    }
    screen.askToClose(main->id);
    EXPECT_EQ(waitForExit(run.pid), 0) << readAll(user.out("tc.err"));
}
