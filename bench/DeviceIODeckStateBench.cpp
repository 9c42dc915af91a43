// One GUI tick of the controllers' deck snapshot for four decks: every
// deck's facts read from the application's answer (texts assigned into the
// snapshot's own storage), the records refreshed with their changed flags,
// each deck's display line (title and elapsed time) composed from the
// record, moved one step on its marquee and written into a 32-byte report as
// 8-bit characters, then the changes cleared. Positions move by a tick's
// 20 ms each time, so every time field changes on every tick.
//
// Peer: formatting the same four lines (title and elapsed minutes, seconds
// and hundredths computed from the same positions) with snprintf alone.
// Target: the tick within 3x of the peer. A tick that allocates fails.
//
// CPU time, µs per iteration.

#include "Base/DeviceIO/DeviceIOAppHost.h"
#include "Base/DeviceIO/DeviceIODeckState.h"
#include "Base/DeviceIO/ScrollingDisplayText.h"
#include "bench/BenchSupport.h"
#include "tests/support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr int kDecks = 4;
constexpr double kTickSeconds = 0.02;
const char* const kTitles[kDecks] = {"Midnight Harbour Lights", "Second Wind (Extended Mix)", "Copper Skyline",
                                     "Low Tide Rituals"};

struct Engine : DeviceIOAppHost {
    std::array<DeviceIODeckFacts, kDecks> decks;
    Engine()
    {
        for (int i = 0; i < kDecks; ++i) {
            DeviceIODeckFacts& f = decks[size_t(i)];
            f.hasTrackDeck = true;
            f.loaded = true;
            f.title = Hcy::GP::toWideString(kTitles[i]);
            f.artist = u"Artist";
            f.album = u"Album";
            f.genre = u"House";
            f.bpm = 122.0f + float(i);
            f.trackNumber = i + 1;
            f.trackCount = 12;
            f.playTime = 360 + 17 * i;
            f.positionSeconds = 10.0 * i;
            f.speed = 1.0 + 0.01 * i;
            f.reportedValue = f.bpm;
            f.pitchAvailable = true;
            f.pitchSemitones = 12.0 * std::log2(f.speed);
        }
    }
    SettingsStore* settings() override { return nullptr; }
    CallbackSink* appSinks() override { return nullptr; }
    void applySettings(SettingsStore&, bool) override {}
    // As the application answers: the entry's texts assigned into the
    // caller's record.
    bool readDeck(int32_t deck, DeviceIODeckFacts& out) override
    {
        const DeviceIODeckFacts& f = decks[size_t(deck)];
        out.hasTrackDeck = f.hasTrackDeck;
        out.loaded = f.loaded;
        out.title.assign(f.title);
        out.artist.assign(f.artist);
        out.album.assign(f.album);
        out.genre.assign(f.genre);
        out.bpm = f.bpm;
        out.trackNumber = f.trackNumber;
        out.trackCount = f.trackCount;
        out.playTime = f.playTime;
        out.positionSeconds = f.positionSeconds;
        out.speed = f.speed;
        out.reportedValue = f.reportedValue;
        out.pitchAvailable = f.pitchAvailable;
        out.pitchSemitones = f.pitchSemitones;
        return true;
    }
    void advance()
    {
        for (DeviceIODeckFacts& f : decks) {
            f.positionSeconds += kTickSeconds;
            if (f.positionSeconds > f.playTime) f.positionSeconds = 0.0;
        }
    }
};

void appendNumber(Hcy::GP::String& out, int32_t value, int digits)
{
    char16_t text[12];
    int n = 0;
    do {
        text[n++] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 11);
    while (n < digits) text[n++] = u'0';
    while (n > 0) out.push_back(text[--n]);
}

struct Rig {
    Engine engine;
    DeviceIODeckState state;
    std::array<ScrollingDisplayText, kDecks> marquees;
    std::array<Hcy::GP::String, kDecks> lines;
    std::array<std::array<uint8_t, 32>, kDecks> reports{};
    std::array<std::array<char, 64>, kDecks> formatted{};
    uint64_t checksum = 0;

    Rig()
    {
        state.init(&engine);
        for (ScrollingDisplayText& m : marquees) {
            m.configure(16);
            m.setScrolling(true, true);
        }
        for (Hcy::GP::String& line : lines) line.reserve(128);
        // Warm: every text at its full size once.
        for (int i = 0; i < 8; ++i) tick();
    }

    void tick()
    {
        engine.advance();
        state.updateAll();
        for (int d = 0; d < kDecks; ++d) {
            const DeviceIODeckRecord& r = state.deck(d);
            Hcy::GP::String& line = lines[size_t(d)];
            if (r.title.changed || r.elapsedHundredths.changed || r.elapsedSeconds.changed) {
                line.assign(r.title.value);
                line.push_back(u' ');
                appendNumber(line, r.elapsedMinutes.value, 1);
                line.push_back(u':');
                appendNumber(line, r.elapsedSeconds.value, 2);
                line.push_back(u'.');
                appendNumber(line, r.elapsedHundredths.value, 2);
                marquees[size_t(d)].setText(line);
            }
            marquees[size_t(d)].tick();
            writeDisplayText(reports[size_t(d)].data(), 32, marquees[size_t(d)].window(), true);
            checksum += reports[size_t(d)][0];
        }
        state.clearChanges();
    }

    void formatOnly()
    {
        engine.advance();
        for (int d = 0; d < kDecks; ++d) {
            const DeviceIODeckFacts& f = engine.decks[size_t(d)];
            const double elapsed = std::clamp(f.positionSeconds, 0.0, double(f.playTime));
            // The snapshot's own arithmetic, so that only the formatting differs.
            const int64_t whole = int64_t(elapsed);
            std::snprintf(formatted[size_t(d)].data(), 64, "%s %d:%02d.%02d", kTitles[d], int(whole / 60),
                          int(whole % 60), int(int64_t(elapsed * 100.0) % 100));
            checksum += uint8_t(formatted[size_t(d)][0]);
        }
    }
};

Rig& rig()
{
    static Rig r;
    return r;
}

void deckStateTick(benchmark::State& state)
{
    Rig& r = rig();
    TestSupport::AllocationCounter::markThisThread();
    for (auto _ : state) {
        r.tick();
        benchmark::DoNotOptimize(r.checksum);
    }
    const uint64_t made = TestSupport::AllocationCounter::unmarkThisThread().allocations;
    if (made) state.SkipWithError(("allocated " + std::to_string(made) + " times while running").c_str());
    // The report holds the line the record gave.
    if (r.reports[0][0] == 0) state.SkipWithError("no text reached the report");
}

void snprintfOnly(benchmark::State& state)
{
    Rig& r = rig();
    for (auto _ : state) {
        r.formatOnly();
        benchmark::DoNotOptimize(r.checksum);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("DeckStateTick/4Decks", deckStateTick)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Baseline/Snprintf4Lines", snprintfOnly)->Unit(benchmark::kMicrosecond);
    if (!BenchSupport::initialize(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "DeckStateTick/4Decks");
    reporter.timeRatio("deck-state tick with display text, 4 decks / snprintf of the same 4 lines",
                       "DeckStateTick/4Decks", "Baseline/Snprintf4Lines", Target::atMost(3.0), Timing::Cpu);
    benchmark::Shutdown();
    return 0;
}
