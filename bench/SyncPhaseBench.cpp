// Beat sync over ten minutes: how far deck B's beats land from deck A's.
//
// Two click tracks (a 1.5 kHz click on every beat, louder on the bar's
// first), 124 BPM with its first beat at 0.100 s and 128 BPM with its first
// at 0.370 s, written as 16-bit WAV files and analysed by the collection's
// track analyzer with "Set Beat-Grid when detecting BPM" on: their tempo and
// grid marker are our analysis's. The engine and mixer deck are built as the
// Jack run builds them (the program's mixer deck of the decks' parts, track
// players linked to a collection); the tracks go into decks A and B through
// the collection and the load thread, both play, and one second in deck B's
// "Beat Sync" is pressed. Ten minutes of audio follow.
//
// The engine's block processing is driven directly, faster than real time,
// at 44100 Hz in blocks of 128 frames; the decks' stream refresh is stepped
// by hand every eight blocks (the refresh thread's 20 ms tick), so that the
// decoding keeps up with a run that does not wait for the clock.
//
// The clicks of each deck are found in its channel's output (the first
// sample over the threshold after a silence, placed between samples), and
// each of B's clicks is paired with A's nearest. Printed per run: the mean
// of B's offset to A's nearest click (ms), the largest offset, and the drift
// (the least-squares slope of the offset followed from beat to beat, ms per
// minute). Runs, in the same process one after
// the other:
//   - without sync (the peer): the same decks, B at its own tempo;
//   - synced, the program's default (a phase sync when "Beat Sync" is
//     pressed, no continuous phase lock);
//   - synced with the continuous phase lock ("Transport.SyncMode" 1).
//
// Target: in both synced runs every click of B within 1 ms of A's from two
// seconds after the press to the end. The program exits 1 when it is
// missed, 2 when it could not run.
//
// SORVANE_SYNC_PHASE_MINUTES (default 10) is the length of each run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Base/Audio/Mixer/AudioDeck.h"
#include "Base/Database/ContentEntryTrackAnalyzer.h"
#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/RefCount.h"
#include "bench/BenchSupport.h"
#include "bench/RatioReporter.h"
#include "tests/Base/Audio/Mixer/EngineHandlersRig.h"
#include "tests/support/TrackAnalysisRig.h"

namespace {

using namespace EngineControl;

constexpr uint32_t kRate = 44100;
constexpr int32_t kFrames = 128;
constexpr double kBpmA = 124.0;
constexpr double kBpmB = 128.0;
constexpr double kFirstBeatA = 0.100;
constexpr double kFirstBeatB = 0.370;
constexpr double kPressAt = 1.0;     // seconds into the run
constexpr double kSettle = 2.0;      // seconds after the press before the clicks are judged
constexpr double kTolerance = 1.0;   // ms
constexpr float kThreshold = 0.05f;  // a click's first sample over this
constexpr double kSilence = 0.15;    // seconds under it before a click counts

// A click track as a 16-bit stereo WAV file, written as it is made (ten
// minutes of float samples would be a quarter of a gigabyte).
bool writeClickTrack(const std::string& path, double bpm, double firstBeat, double seconds)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t frames = uint32_t(seconds * kRate);
    const uint32_t dataBytes = frames * 4;
    const auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    const auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    const double beat = 60.0 / bpm;
    const size_t clickFrames = size_t(0.01 * kRate);
    std::vector<int16_t> chunk;
    chunk.reserve(2 * 65536);
    int64_t nextBeat = 0;
    size_t clickAt = SIZE_MAX;
    float gain = 0.0f;
    for (uint32_t i = 0; i < frames; ++i) {
        const size_t at = size_t((firstBeat + double(nextBeat) * beat) * kRate);
        if (i == at) {
            clickAt = at;
            gain = nextBeat % 4 == 0 ? 0.9f : 0.6f;
            ++nextBeat;
        }
        float v = 0.0f;
        if (clickAt != SIZE_MAX && i - clickAt < clickFrames) {
            const double t = double(i - clickAt) / kRate;
            v = gain * float(std::sin(2.0 * M_PI * 1500.0 * t) * std::exp(-t / 0.002));
        }
        const int16_t s = int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        chunk.push_back(s);
        chunk.push_back(s);
        if (chunk.size() >= 2 * 65536) {
            std::fwrite(chunk.data(), 2, chunk.size(), f);
            chunk.clear();
        }
    }
    std::fwrite(chunk.data(), 2, chunk.size(), f);
    return std::fclose(f) == 0;
}

struct Analysed {
    float bpm = 0.0f;
    double gridMs = -1.0;
};

// The collection's analysis of the file, with the grid set from the BPM
// detection as a user's settings ask by default.
Analysed analyse(const std::string& path)
{
    Analysed result;
    SettingsStore store;
    store.setValue("Browser.BPM.AutoGrid", SettingValue(true));
    ContentEntryTrack::applySettings(store);
    TestSupport::TrackAnalysisRig rig;
    const uint32_t id = rig.addTrack(path);
    ContentEntryTrackAnalyzer analyzer(nullptr);
    if (!id || !analyzer.analyzeTrack(rig.manager, id, nullptr, true, true, false)) return result;
    const SmartPtr<ContentEntryTrack> track = rig.track(id);
    result.bpm = track->getBpm();
    for (const ContentEntryTrackCue& cue : track->getCues())
        if (cue.getType() == ContentEntryTrackCue::TypeGrid) {
            result.gridMs = cue.getStart();
            break;
        }
    return result;
}

// Clicks found in one channel's output, block by block.
struct ClickFinder {
    std::vector<double> times; // seconds
    int64_t frame = 0;
    int64_t quietSince = 0;
    float last = 0.0f;

    void take(const AudioWavePair& out, uint32_t frames)
    {
        const float* l = out.left();
        for (uint32_t i = 0; i < frames; ++i, ++frame) {
            const float v = std::fabs(l[i]);
            if (v > kThreshold) {
                if (double(frame - quietSince) > kSilence * kRate) {
                    // Between the sample under the threshold and this one.
                    const double f = (kThreshold - last) / std::max(v - last, 1e-9f);
                    times.push_back((double(frame - 1) + std::clamp(f, 0.0, 1.0)) / kRate);
                }
                quietSince = frame;
            }
            last = v;
        }
    }
};

struct Figures {
    size_t clicks = 0;
    double meanMs = 0.0, maxMs = 0.0, driftMsPerMinute = 0.0;
    bool ran = false;
    std::string why;
};

// Each of B's clicks after `from` against A's nearest: offset (B - A), its
// mean and its largest size, and its slope over the offsets unwrapped by
// A's beat, so that a deck that slips shows its slip as drift.
Figures compare(const std::vector<double>& a, const std::vector<double>& b, double from, double beatA)
{
    Figures r;
    std::vector<double> t, d, nearest;
    size_t j = 0;
    double previous = 0.0;
    bool first = true;
    for (double tb : b) {
        if (tb < from) continue;
        while (j + 1 < a.size() && std::fabs(a[j + 1] - tb) <= std::fabs(a[j] - tb)) ++j;
        if (a.empty()) break;
        double off = tb - a[j];
        nearest.push_back(off * 1000.0);
        if (!first) off += std::round((previous - off) / beatA) * beatA;
        previous = off;
        first = false;
        t.push_back(tb);
        d.push_back(off * 1000.0);
    }
    r.clicks = d.size();
    if (d.size() < 2) {
        r.why = "too few clicks";
        return r;
    }
    double st = 0, sd = 0, sn = 0;
    for (size_t i = 0; i < d.size(); ++i) {
        st += t[i];
        sd += d[i];
        sn += nearest[i];
        r.maxMs = std::max(r.maxMs, std::fabs(nearest[i]));
    }
    const double n = double(d.size());
    r.meanMs = sn / n;
    double num = 0, den = 0;
    for (size_t i = 0; i < d.size(); ++i) {
        num += (t[i] - st / n) * (d[i] - sd / n);
        den += (t[i] - st / n) * (t[i] - st / n);
    }
    r.driftMsPerMinute = den > 0 ? 60.0 * num / den : 0.0;
    r.ran = true;
    return r;
}

enum class Run { Unsynced, Synced, SyncedWithPhaseLock };

const char* name(Run run)
{
    switch (run) {
    case Run::Unsynced: return "without sync (peer)";
    case Run::Synced: return "synced (phase sync on the press)";
    case Run::SyncedWithPhaseLock: return "synced, continuous phase lock";
    }
    return "?";
}

Figures runDecks(Run run, const std::string& pathA, const Analysed& a, const std::string& pathB, const Analysed& b,
                 double minutes)
{
    Figures failed;
    EngineHandlersTest::EngineRig rig(false);
    const auto store = [&](const std::string& path, const Analysed& analysed) {
        SmartPtr<ContentEntryTrack> track = CollectionTest::trackAt(&rig.world.appBase, path);
        track->setAttr24Float(analysed.bpm);
        track->setCues({EngineHandlersTest::cueAt(analysed.gridMs, ContentEntryTrackCue::TypeGrid)});
        rig.engine.collection->commitChange(track, 0);
        return rig.entry(track);
    };
    if (!rig.load(0, store(pathA, a)) || !rig.load(1, store(pathB, b))) {
        failed.why = "the decks did not load";
        return failed;
    }
    rig.deck().setSyncMode(run == Run::SyncedWithPhaseLock ? 1 : 0);
    for (int32_t d : {0, 1}) {
        rig.set(kVolumeFader, d, ControlValue::fromFloat(0.8f));
        rig.set(kDeckPlay, d, ControlValue::fromInt(1));
    }
    ClickFinder clicks[2];
    const double blockMs = double(kFrames) * 1000.0 / double(kRate);
    const int64_t total = int64_t((kPressAt + minutes * 60.0) * kRate / kFrames);
    const int64_t press = int64_t(kPressAt * kRate / kFrames);
    for (int64_t i = 0; i < total; ++i) {
        if (i == press && run != Run::Unsynced) rig.set(kBeatSync, 1, ControlValue::fromInt(1));
        rig.engine.updateBlock(kFrames, blockMs);
        for (int32_t d : {0, 1}) clicks[d].take(rig.channel(d).getOutputBuffer(), kFrames);
        if (i % 8 == 7)
            for (int32_t d : {0, 1}) rig.channel(d).refresh(uint32_t(8.0 * blockMs));
    }
    if (run != Run::Unsynced && rig.ival(kMasterTempoSelect) != 0) {
        failed.why = "deck A did not lead";
        return failed;
    }
    return compare(clicks[0].times, clicks[1].times, kPressAt + kSettle, 60.0 / kBpmA);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const char* text = std::getenv("SORVANE_SYNC_PHASE_MINUTES");
    const double minutes = text && std::atof(text) > 0.0 ? std::atof(text) : 10.0;
    Hcy::GP::initThreadFlagSlot();
    Hcy::GP::registerStandardFileTypes();
    startDeferredDeletion();
    initSettingsRegistry();

    TestSupport::TempDir folder;
    const double seconds = kPressAt + minutes * 60.0 + 15.0;
    const std::string pathA = folder.str() + "/clicks-124.wav", pathB = folder.str() + "/clicks-128.wav";
    if (!writeClickTrack(pathA, kBpmA, kFirstBeatA, seconds) || !writeClickTrack(pathB, kBpmB, kFirstBeatB, seconds)) {
        std::printf("Sync phase: the tracks could not be written\n");
        return 2;
    }
    const Analysed a = analyse(pathA), b = analyse(pathB);
    std::printf("Sync phase: %u Hz, blocks of %d frames driven directly (faster than real time), %.1f minutes per "
                "run; our analysis: A %.3f BPM, grid %.1f ms (its first click at %.1f ms); B %.3f BPM, grid %.1f ms "
                "(%.1f ms)\n",
                kRate, kFrames, minutes, a.bpm, a.gridMs, kFirstBeatA * 1000.0, b.bpm, b.gridMs, kFirstBeatB * 1000.0);
    std::fflush(stdout);
    if (!(a.bpm > 0.0f) || !(b.bpm > 0.0f) || a.gridMs < 0.0 || b.gridMs < 0.0) {
        std::printf("Sync phase: the analysis found no tempo or no grid\n");
        return 2;
    }

    RatioReporter reporter;
    bool ranAll = true;
    for (Run run : {Run::Unsynced, Run::Synced, Run::SyncedWithPhaseLock}) {
        const Figures f = runDecks(run, pathA, a, pathB, b, minutes);
        if (!f.ran) {
            std::printf("%s: not run (%s)\n", name(run), f.why.c_str());
            ranAll = false;
            continue;
        }
        std::printf("%-34s %zu clicks of B from %.0f s: offset to A mean %+.3f ms, max %.3f ms, drift %+.4f ms/min\n",
                    name(run), f.clicks, kPressAt + kSettle, f.meanMs, f.maxMs, f.driftMsPerMinute);
        std::fflush(stdout);
        const std::string what = std::string(name(run)) + ": ";
        const Target target = run == Run::Unsynced ? Target::reported() : Target::atMost(kTolerance);
        reporter.ratio(what + "largest offset of B's clicks to A's", f.maxMs, target, Timing::None, " ms");
        reporter.ratio(what + "mean offset", f.meanMs, Target::reported(), Timing::None, " ms");
        reporter.ratio(what + "drift", f.driftMsPerMinute, Target::reported(), Timing::None, " ms/min");
    }
    stopDeferredDeletion();
    if (!ranAll) return 2;
    return reporter.allMet() ? 0 : 1;
}
