#pragma once
// A deck stream reader playing a stream the test generated, with a job
// thread of its own for the key-lock jobs and the refresh step run by hand
// (or by a thread the test starts). Blocks are 128 frames at 44.1 kHz.

#include "Base/Audio/Streams/AudioWavePair.h"
#include "Base/Audio/Streams/DeckStreamReader.h"
#include "Base/Audio/Streams/MemoryAudioStream.h"
#include "Base/Utils/JobThread.h"
#include "tests/support/Eventually.h"
#include "tests/support/PatternAudioStream.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace TestSupport {

// A stereo sine of `hz` (left sine, right the same) at `rate`.
inline std::shared_ptr<MemoryAudioStream> makeSineStream(double hz, double seconds, uint32_t rate = 44100,
                                                         float amplitude = 0.5f)
{
    auto stream = std::make_shared<MemoryAudioStream>(rate);
    AudioWavePair pair;
    const uint32_t frames = uint32_t(seconds * rate);
    pair.resize(frames);
    for (uint32_t i = 0; i < frames; ++i)
        pair.left()[i] = pair.right()[i] = float(amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate));
    stream->append(pair);
    return stream;
}

// Frame i holds PatternAudioStream's pattern, so a test reads off which
// frames it got.
inline std::shared_ptr<MemoryAudioStream> makeRampStream(uint32_t frames, uint32_t rate = 44100)
{
    auto stream = std::make_shared<MemoryAudioStream>(rate);
    AudioWavePair pair;
    pair.resize(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        pair.left()[i] = patternLeft(i);
        pair.right()[i] = patternRight(i);
    }
    stream->append(pair);
    return stream;
}

// The frame a ramp-stream sample came from (of the first 65536).
inline int64_t rampFrame(float sample) { return int64_t(std::lround(double(sample) * 65536.0)) - 1; }

// Frequency of a signal by its rising zero crossings (interpolated).
inline double zeroCrossingHz(const std::vector<float>& y, double rate, size_t from = 0)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = std::max<size_t>(from, 1); i < y.size(); ++i) {
        if (y[i - 1] < 0.0f && y[i] >= 0.0f) {
            const double t = double(i - 1) + double(-y[i - 1]) / double(y[i] - y[i - 1]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return double(crossings - 1) / (last - first) * rate;
}

struct DeckReaderRig {
    static constexpr uint32_t kBlock = 128;

    explicit DeckReaderRig(std::shared_ptr<AudioStream> stream, PlayedRangeSink* owner = nullptr)
        : reader(owner, true, true, &jobs)
    {
        reader.loader().setStream(stream);
        reader.setSampleRate(stream->getSampleRate());
        reader.setEngineSampleRate(44100.0);
        out.setRateAndResize(kBlock, 44100);
        fill();
    }

    // Decodes ahead generously (a second of turns).
    void fill()
    {
        for (int i = 0; i < 4; ++i) reader.refresh(250.0f);
    }

    // Switches key lock on and waits for the job thread to make the
    // stretchers; then the mode.
    bool enableKeyLock(int32_t mode)
    {
        reader.setTimeStretchEnabled(true);
        reader.refresh(0.0f);
        if (!eventually([&] { return reader.module().isReady() && reader.module().isEnabled(); }, std::chrono::seconds(20)))
            return false;
        reader.setMode(mode);
        return true;
    }

    // One block at `speed`, refreshed by hand every few blocks unless a
    // refresh thread does it.
    void block(double speed)
    {
        reader.setTempoMultiplier(1.0);
        reader.setSpeed(speed);
        reader.render(out);
        if (handRefresh && ++blocks % 8 == 0) reader.refresh(40.0f);
    }

    // Blocks at `speed`, keeping the left channel.
    std::vector<float> play(double speed, uint32_t blockCount)
    {
        std::vector<float> left;
        left.reserve(size_t(blockCount) * kBlock);
        for (uint32_t b = 0; b < blockCount; ++b) {
            block(speed);
            left.insert(left.end(), out.left(), out.left() + kBlock);
        }
        return left;
    }

    JobThread jobs;
    DeckStreamReader reader;
    AudioWavePair out;
    bool handRefresh = true;
    uint64_t blocks = 0;
};

} // namespace TestSupport
