// The CD track stream over its ring of sectors, on the tests' fake drive.
//
//  1. readBlock from a filled ring (768 sectors held, no fetch due) beside a
//     plain loop that turns the same bytes, 16-bit little-endian stereo, into
//     two float channels (value / 32768). CPU time per frame; the outputs
//     are compared once for equality (the same work). Target: readBlock at
//     most 1.5x the plain loop's time.
//  2. Playing in real time from a drive that reads at 4x CD speed (300
//     sectors a second) with 20 ms more for every chunk of 16 sectors (73 ms
//     a chunk, 2.9x real time): after the first fill, forward play must
//     never get 0 frames. Also the wall time from a far seek to the first
//     audio at the new place (the stream's refill of 256 sectors).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Base/Audio/Streams/CDDAAudioStreamLinux.h"
#include "Base/Audio/Streams/CdDriveAccess.h"
#include "Base/Audio/Streams/CdReaderThread.h"
#include "bench/BenchSupport.h"
#include "libs/gp/String.h"
#include "tests/support/FakeCdDrive.h"

namespace {

constexpr double kReadTarget = 1.5;
constexpr int32_t kBlocks = 256;
// 16 sectors at 300 a second, and 20 ms.
constexpr int32_t kChunkMs = 20 + 16 * 1000 / 300;
constexpr int32_t kPlaySeconds = 10;
constexpr int32_t kSeeks = 5;

// The drive slot with one long track, the reader running; undone at the end.
class CdRig {
public:
    CdRig()
    {
        m_drive.discs["/dev/sr0"].toc = TestSupport::makeCdToc({200000});
        setCdDriveBackend(&m_drive);
        startCdReader();
        CdDriveAccess::setCdDriveLetter(0, Hcy::GP::W("/dev/sr0"));
        m_ok = CdDriveAccess::prepareCdDrive(0, false) == 1;
    }
    ~CdRig()
    {
        stopCdReader();
        setCdDriveBackend(nullptr);
    }
    bool ok() const { return m_ok; }
    TestSupport::FakeCdDrive& drive() { return m_drive; }

private:
    TestSupport::FakeCdDrive m_drive;
    bool m_ok = false;
};

bool settled(const CDDAAudioStreamLinux& stream)
{
    for (int i = 0; i < 10000 && stream.ring().isFilling(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !stream.ring().isFilling();
}

// A stream whose ring holds sectors 0-767: reading 0-255 asks for nothing.
bool openFilled(CDDAAudioStreamLinux& stream)
{
    if (!stream.open(u"/dev/sr0/Track01.cda")) return false;
    stream.seekToBlock(150);
    if (!settled(stream)) return false;
    stream.seekToBlock(400);
    if (!settled(stream)) return false;
    return stream.ring().validFirst() == 0 && stream.ring().validCount() == 768;
}

void plainConvert(const uint8_t* bytes, float* left, float* right)
{
    for (uint32_t i = 0; i < 588; ++i) {
        const uint8_t* frame = bytes + i * 4;
        left[i] = float(int16_t(uint16_t(frame[0] | frame[1] << 8))) / 32768.0f;
        right[i] = float(int16_t(uint16_t(frame[2] | frame[3] << 8))) / 32768.0f;
    }
}

void ReadBlock(benchmark::State& state)
{
    CdRig rig;
    CDDAAudioStreamLinux stream;
    if (!rig.ok() || !openFilled(stream)) {
        state.SkipWithError("the stream did not fill");
        return;
    }
    std::vector<float> left(588), right(588);
    const size_t reads = rig.drive().reads().size();
    for (auto _ : state) {
        stream.seekToBlock(0);
        for (int32_t block = 0; block < kBlocks; ++block) {
            stream.readBlock(left.data(), right.data());
            benchmark::DoNotOptimize(left.data());
            benchmark::DoNotOptimize(right.data());
        }
    }
    if (rig.drive().reads().size() != reads) state.SkipWithError("a fetch ran while reading");
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlocks * 588);
}
BENCHMARK(ReadBlock)->Name("ReadBlock");

void PlainLoop(benchmark::State& state)
{
    // The same sector bytes, contiguous.
    std::vector<uint8_t> bytes(size_t(kBlocks) * kCdSectorBytes);
    for (int32_t s = 0; s < kBlocks; ++s) TestSupport::fillCdSector(s, bytes.data() + size_t(s) * kCdSectorBytes);
    std::vector<float> left(588), right(588);
    for (auto _ : state) {
        for (int32_t block = 0; block < kBlocks; ++block) {
            plainConvert(bytes.data() + size_t(block) * kCdSectorBytes, left.data(), right.data());
            benchmark::DoNotOptimize(left.data());
            benchmark::DoNotOptimize(right.data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlocks * 588);
}
BENCHMARK(PlainLoop)->Name("PlainLoop");

// Real-time play from the slow drive, then far seeks; wall time.
void SlowDrive(benchmark::State& state)
{
    CdRig rig;
    int64_t gaps = 0;
    std::vector<double> seekMs;
    for (auto _ : state) {
        CDDAAudioStreamLinux stream;
        rig.drive().delayMs = kChunkMs;
        if (!stream.open(u"/dev/sr0/Track01.cda")) {
            state.SkipWithError("no open");
            return;
        }
        std::vector<float> left(588), right(588);
        const auto start = std::chrono::steady_clock::now();
        for (int32_t block = 0; block < kPlaySeconds * 75; ++block) {
            // One sector every 1/75 s, as a deck playing forward takes them.
            std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t(block) * 1000000 / 75));
            if (stream.readBlock(left.data(), right.data()) == 0) {
                ++gaps;
                stream.seekToBlock(uint32_t(block + 1));
            }
        }
        for (int32_t seek = 0; seek < kSeeks; ++seek) {
            const uint32_t target = uint32_t(20000 + seek * 30000);
            const auto asked = std::chrono::steady_clock::now();
            stream.seekToBlock(target);
            while (stream.readBlock(left.data(), right.data()) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                stream.seekToBlock(target);
            }
            seekMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
        }
    }
    std::sort(seekMs.begin(), seekMs.end());
    state.counters["zero_frame_reads"] = double(gaps);
    state.counters["seek_to_audio_ms"] = seekMs.empty() ? 0.0 : seekMs[seekMs.size() / 2];
}
BENCHMARK(SlowDrive)->Name("SlowDrive")->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two loops of case 1 must deliver the same floats.
bool sameOutput()
{
    CdRig rig;
    CDDAAudioStreamLinux stream;
    if (!rig.ok() || !openFilled(stream)) return false;
    std::vector<uint8_t> bytes(kCdSectorBytes);
    std::vector<float> l1(588), r1(588), l2(588), r2(588);
    for (int32_t block = 0; block < kBlocks; ++block) {
        stream.seekToBlock(uint32_t(block));
        if (stream.readBlock(l1.data(), r1.data()) != 588) return false;
        TestSupport::fillCdSector(block, bytes.data());
        plainConvert(bytes.data(), l2.data(), r2.data());
        if (l1 != l2 || r1 != r2) return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (!BenchSupport::initialize(argc, argv, BenchSupport::Repetitions::Interleaved)) return 1;
    const bool same = sameOutput();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    BenchSupport::printSummaryHeading(reporter, "ReadBlock");
    std::printf("  readBlock from a filled ring, %d sectors (CPU time):\n", kBlocks);
    reporter.ratio("readBlock's floats differing from the plain loop's (1: they differ)", same ? 0.0 : 1.0,
                   Target::atMost(0.0), Timing::None, "");
    // Differing outputs are not the same work: no ratio then.
    const double stream = reporter.cpuSeconds("ReadBlock"), plain = reporter.cpuSeconds("PlainLoop");
    reporter.ratio("readBlock from a filled ring / plain 16-bit to float loop over the same bytes",
                   same ? RatioReporter::quotient(stream, plain) : std::nan(""), Target::atMost(kReadTarget),
                   Timing::Cpu, "x", RatioReporter::perItemPair(stream, plain, kBlocks, "sector"));
    std::printf("  Real-time forward play for %d s, drive at 4x with 20 ms a chunk (%d ms per 16 sectors; wall time):\n",
                kPlaySeconds, kChunkMs);
    reporter.ratio("slow drive: zero-frame reads after the first fill",
                   reporter.counterIfRan("SlowDrive", "zero_frame_reads"), Target::atMost(0.0), Timing::Wall, "");
    reporter.ratio("slow drive: far seek to audio, median of " + std::to_string(kSeeks) + " seeks",
                   reporter.counterIfRan("SlowDrive", "seek_to_audio_ms"), Target::reported(), Timing::Wall, " ms");
    benchmark::Shutdown();
    return !same ? 1 : reporter.allMet() ? 0 : 2;
}
