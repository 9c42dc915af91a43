// Tempo detection of whole tracks: the track analyzer (decode, the analysis
// deck's pass, transients, the BPM detection of the track) against aubio's
// tempo tracker (its own file source and its tracker's tempo estimate), on
// the same 20 generated 60-second patterns at known tempi in 80..190 BPM:
// clicks and drums (kick, snare, hats), some swung, some under noise and a
// held chord, written as 16-bit WAV files.
//
// A second set is a DJ's ten: click tracks at 87, 100, 124 and 135 BPM and
// kick-and-hat patterns (a kick on the beat, a hat on the off-beat) at 95,
// 126 and 140, each with and without a noise bed.
//
// Accuracy: the share of files whose tempo is within 0.5 BPM of the truth
// (half or double tempo counts as a miss). Targets: at least aubio's, at
// the better of two settings; on the DJ's ten at least 9 of 10 and at least
// aubio's count.
// Speed: seconds of audio analysed per second on one core (x real time),
// decoding included. Targets: the whole analysis (decoding, waveform,
// loudness, the audio id, transients and the tempo) at least 50x; the tempo
// alone (decoding, the onset detector and the BPM detection: the work
// aubio's tracker does) at least aubio's speed at its tools' default.
//
// The tempo range is the settings' default, 80..190 BPM.

#include <benchmark/benchmark.h>

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Base/Analysis/BpmDetection.h"
#include "Base/Analysis/LiveBeatDetector.h"
#include "Base/Analysis/TransientList.h"
#include "Base/Audio/Streams/WAVAudioStream.h"
#include "Base/Database/ContentEntryTrackAnalyzer.h"
#include "libs/gp/String.h"
#include "BenchSupport.h"
#include "tests/support/DrumPatterns.h"
#include "tests/support/TrackAnalysisRig.h"

namespace {

using TestSupport::PatternKind;

constexpr double kSeconds = 60.0;
constexpr double kTolerance = 0.5;

struct Case {
    double bpm;
    PatternKind kind;
    bool djTen = false; // one of the DJ's ten
};

// Twenty tempi over 80..190, each kind five times, fractional ones among them.
constexpr Case kCases[] = {
    {80.0, PatternKind::Drums},       {84.5, PatternKind::SwungDrums}, {88.0, PatternKind::Clicks},
    {92.0, PatternKind::NoisyDrums},  {96.0, PatternKind::Drums},      {99.5, PatternKind::SwungDrums},
    {104.0, PatternKind::Clicks},     {110.0, PatternKind::NoisyDrums}, {115.0, PatternKind::Drums},
    {120.0, PatternKind::Clicks},     {123.0, PatternKind::SwungDrums}, {126.0, PatternKind::NoisyDrums},
    {128.0, PatternKind::Drums},      {132.5, PatternKind::Clicks},     {138.0, PatternKind::NoisyDrums},
    {145.0, PatternKind::SwungDrums}, {152.0, PatternKind::Drums},      {164.0, PatternKind::Clicks},
    {174.0, PatternKind::SwungDrums}, {190.0, PatternKind::NoisyDrums},
    // The DJ's ten.
    {87.0, PatternKind::Clicks, true},       {100.0, PatternKind::Clicks, true},
    {124.0, PatternKind::Clicks, true},      {135.0, PatternKind::Clicks, true},
    {95.0, PatternKind::KickHat, true},      {126.0, PatternKind::KickHat, true},
    {140.0, PatternKind::KickHat, true},     {95.0, PatternKind::NoisyKickHat, true},
    {126.0, PatternKind::NoisyKickHat, true}, {140.0, PatternKind::NoisyKickHat, true},
};
constexpr size_t kCaseCount = sizeof kCases / sizeof kCases[0];

const char* kindName(PatternKind kind)
{
    switch (kind) {
    case PatternKind::Clicks: return "clicks";
    case PatternKind::Drums: return "drums";
    case PatternKind::SwungDrums: return "swung drums";
    case PatternKind::NoisyDrums: return "noisy drums";
    case PatternKind::KickHat: return "kick-hat";
    case PatternKind::NoisyKickHat: return "noisy k-h";
    }
    return "?";
}

// The analysis set-up and the files, made once.
struct Fixture {
    TestSupport::TrackAnalysisRig rig;
    std::vector<std::string> paths;
    std::vector<uint32_t> ids;

    Fixture()
    {
        for (size_t i = 0; i < kCaseCount; ++i) {
            TestSupport::BeatPattern pattern;
            pattern.bpm = kCases[i].bpm;
            pattern.kind = kCases[i].kind;
            pattern.seconds = kSeconds;
            pattern.offset = 0.1 + 0.013 * double(i);
            pattern.seed = uint32_t(i + 1);
            const std::string path = rig.dir.str() + "/pattern" + std::to_string(i) + ".wav";
            if (!TestSupport::writeWav16(path, TestSupport::renderPattern(pattern), pattern.rate)) std::abort();
            paths.push_back(path);
            ids.push_back(rig.addTrack(path));
        }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Our tempo of one file: a full analysis with BPM detection, starting from
// no tempo (a stored one would steer the detection).
double analyzerBpm(ContentEntryTrackAnalyzer& analyzer, size_t i)
{
    Fixture& f = fixture();
    SmartPtr<ContentEntry> copy = f.rig.manager->lookupEntryCopy(f.ids[i]);
    copy->asTrack()->setAttr24Float(0.0f);
    f.rig.manager->commitChange(copy, 0);
    if (!analyzer.analyzeTrack(f.rig.manager, f.ids[i], nullptr, true, true, true)) return 0.0;
    return f.rig.track(f.ids[i])->getBpm();
}

// Our tempo of one file by the tempo path alone: the file decoded by our
// WAV stream into the onset detector, its two onset lists, the BPM
// detection of the collection over the list it takes.
double tempoAloneBpm(const std::string& path)
{
    WAVAudioStream stream;
    if (!stream.open(Hcy::GP::W(path).c_str())) return 0.0;
    const uint32_t rate = stream.getSampleRate();
    LiveBeatDetector detector;
    detector.setSampleRate(rate);
    detector.reserveFor(stream.getTotalFrames());
    std::vector<float> left(stream.getBlockFrames()), right(stream.getBlockFrames());
    uint32_t position = 0;
    for (uint32_t n = 0, blocks = stream.getBlockCount(); n < blocks; ++n) {
        const uint32_t delivered = stream.readBlock(left.data(), right.data());
        if (delivered == 0) break;
        detector.process(position, left.data(), right.data(), delivered);
        position += delivered;
    }
    stream.close();
    TransientList markers[TransientList::kBands];
    for (uint32_t row = 0; row < LiveBeatDetector::kRows; ++row) {
        markers[row].resize(int32_t(detector.onsetCount(row)));
        for (uint32_t j = 0; j < detector.onsetCount(row); ++j)
            markers[row][int32_t(j)] = detector.onsetPosition(row, int32_t(j)) * 1000.0 / double(rate);
    }
    double bpm = 0.0, offset = 0.0;
    return detectBpm(false, tempoOnsets(markers), bpm, offset) ? roundToDecimals(bpm, 3) : 0.0;
}

// aubio's tempo of one file: its tracker's tempo estimate once the whole
// file has passed. (The median of the intervals between the beats the
// tracker marks, as its tempo example takes, scored lower on these files:
// the tracker skips beats.) Its tools' default window and hop (1024, 512)
// measure the beat period in whole hops, about 1 BPM apart at these tempi,
// so the baseline also runs at a quarter of that hop, where the period is
// four times finer; the target is set against the better of the two.
struct AubioSetting {
    const char* name;
    uint_t window;
    uint_t hop;
};
constexpr AubioSetting kAubioDefault{"aubio 1024/512", 1024, 512};
constexpr AubioSetting kAubioFine{"aubio 512/128", 512, 128};

double aubioBpm(const std::string& path, const AubioSetting& setting)
{
    const uint_t hop = setting.hop, window = setting.window;
    aubio_source_t* source = new_aubio_source(path.c_str(), 0, hop);
    if (!source) return 0.0;
    const uint_t rate = aubio_source_get_samplerate(source);
    aubio_tempo_t* tempo = new_aubio_tempo("default", window, hop, rate);
    fvec_t* in = new_fvec(hop);
    // aubio's own tools give the tracker two output values.
    fvec_t* out = new_fvec(2);
    uint_t read = 0;
    do {
        aubio_source_do(source, in, &read);
        aubio_tempo_do(tempo, in, out);
    } while (read == hop);
    const double bpm = aubio_tempo_get_bpm(tempo);
    del_fvec(out);
    del_fvec(in);
    del_aubio_tempo(tempo);
    del_aubio_source(source);
    return bpm;
}

void BM_Analyze_Sorvane(benchmark::State& state)
{
    ContentEntryTrackAnalyzer analyzer(nullptr);
    for (auto _ : state)
        for (size_t i = 0; i < kCaseCount; ++i) benchmark::DoNotOptimize(analyzerBpm(analyzer, i));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCaseCount * kSeconds));
}
BENCHMARK(BM_Analyze_Sorvane)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Tempo_Sorvane(benchmark::State& state)
{
    for (auto _ : state)
        for (size_t i = 0; i < kCaseCount; ++i) benchmark::DoNotOptimize(tempoAloneBpm(fixture().paths[i]));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCaseCount * kSeconds));
}
BENCHMARK(BM_Tempo_Sorvane)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Tempo_Aubio(benchmark::State& state)
{
    for (auto _ : state)
        for (size_t i = 0; i < kCaseCount; ++i) benchmark::DoNotOptimize(aubioBpm(fixture().paths[i], kAubioDefault));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCaseCount * kSeconds));
}
BENCHMARK(BM_Tempo_Aubio)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Tempo_AubioFine(benchmark::State& state)
{
    for (auto _ : state)
        for (size_t i = 0; i < kCaseCount; ++i) benchmark::DoNotOptimize(aubioBpm(fixture().paths[i], kAubioFine));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kCaseCount * kSeconds));
}
BENCHMARK(BM_Tempo_AubioFine)->Unit(benchmark::kMillisecond)->Iterations(1);

bool hit(double found, double truth) { return std::fabs(found - truth) <= kTolerance; }

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv)) return 1;
    Fixture& f = fixture();
    if (!f.rig.foldersReady) return 1;

    // What a user has: the settings' default range.
    setBpmRange(80.0, 190.0);
    std::printf("Tempo of each file (hit: within %.1f BPM; half or double tempo is a miss; + the DJ's ten):\n",
                kTolerance);
    std::printf("  %-6s %-13s %10s %10s %15s %15s\n", "truth", "pattern", "analyzer", "tempo", kAubioDefault.name,
                kAubioFine.name);
    struct Hits {
        size_t ours = 0, alone = 0, aubio = 0, aubioFine = 0, files = 0;
    } general, ten;
    {
        ContentEntryTrackAnalyzer analyzer(nullptr);
        for (size_t i = 0; i < kCaseCount; ++i) {
            const double truth = kCases[i].bpm;
            const double ours = analyzerBpm(analyzer, i);
            const double alone = tempoAloneBpm(f.paths[i]);
            const double theirs = aubioBpm(f.paths[i], kAubioDefault);
            const double theirsFine = aubioBpm(f.paths[i], kAubioFine);
            Hits& h = kCases[i].djTen ? ten : general;
            ++h.files;
            h.ours += hit(ours, truth);
            h.alone += hit(alone, truth);
            h.aubio += hit(theirs, truth);
            h.aubioFine += hit(theirsFine, truth);
            std::printf("  %-6.1f %-12s%s %9.3f%s %9.3f%s %14.3f%s %14.3f%s\n", truth, kindName(kCases[i].kind),
                        kCases[i].djTen ? "+" : " ", ours, hit(ours, truth) ? " " : "*", alone,
                        hit(alone, truth) ? " " : "*", theirs, hit(theirs, truth) ? " " : "*", theirsFine,
                        hit(theirsFine, truth) ? " " : "*");
        }
    }

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    BenchSupport::printSummaryHeading(reporter, "BM_Analyze_Sorvane");
    const double ours = reporter.counter("BM_Analyze_Sorvane", "items_per_second");
    const double alone = reporter.counter("BM_Tempo_Sorvane", "items_per_second");
    const double theirs = reporter.counter("BM_Tempo_Aubio", "items_per_second");
    const double theirsFine = reporter.counter("BM_Tempo_AubioFine", "items_per_second");
    auto share = [](size_t hits, size_t files) { return files ? 100.0 * double(hits) / double(files) : 0.0; };
    const size_t better = std::max(general.aubio, general.aubioFine);
    reporter.ratio("files within " + RatioReporter::format(kTolerance) + " BPM, analyzer", share(general.ours, general.files),
                   Target::atLeast(share(better, general.files)), Timing::None, " %",
                   std::string(kAubioDefault.name) + " " + RatioReporter::format(share(general.aubio, general.files)) +
                       " %, " + kAubioFine.name + " " + RatioReporter::format(share(general.aubioFine, general.files)) + " %");
    const size_t tenBetter = std::max(ten.aubio, ten.aubioFine);
    reporter.ratio("the DJ's ten within " + RatioReporter::format(kTolerance) + " BPM, analyzer", double(ten.ours),
                   Target::atLeast(double(std::max<size_t>(9, tenBetter))), Timing::None, " of 10",
                   std::string(kAubioDefault.name) + " " + std::to_string(ten.aubio) + ", " + kAubioFine.name + " " +
                       std::to_string(ten.aubioFine) + "; the tempo path alone " + std::to_string(ten.alone));
    reporter.ratio("analyzer, seconds of audio per CPU second (decoding included)", ours > 0 ? ours : std::nan(""),
                   Target::atLeast(50.0), Timing::Cpu, "x");
    reporter.ratio(std::string("tempo alone / aubio ") + kAubioDefault.name, RatioReporter::quotient(alone, theirs),
                   Target::atLeast(1.0), Timing::Cpu, "x",
                   "tempo alone " + RatioReporter::format(alone) + "x real time, aubio " + RatioReporter::format(theirs) +
                       "x, " + kAubioFine.name + " " + RatioReporter::format(theirsFine) + "x");
    reporter.ratio(std::string("analyzer speed / aubio ") + kAubioDefault.name, RatioReporter::quotient(ours, theirs),
                   Target::reported(), Timing::Cpu, "x");
    benchmark::Shutdown();
    return reporter.allMet() ? 0 : 2;
}
