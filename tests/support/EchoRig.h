#pragma once
// Running a stereo effect model over a whole signal in blocks, and
// measuring what comes out: where an echo lands, how much energy a stretch
// holds, whether every sample is a normal number.
//
//     TestSupport::StereoSignal signal(44100);
//     signal.left[100] = 1.0f;                          // an impulse
//     TestSupport::runInBlocks(delay, signal, 0, signal.size(), 128,
//                              [&](size_t) { delay.setTempo(2.0f); });
//     size_t echo = TestSupport::loudestIn(signal.left, 200, 30000);

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace TestSupport {

struct StereoSignal {
    explicit StereoSignal(size_t frames) : left(frames, 0.0f), right(frames, 0.0f) {}
    size_t size() const { return left.size(); }
    std::vector<float> left;
    std::vector<float> right;
};

// Processes frames [from, to) in place in blocks of `block` frames (the last
// one shorter); before(position) runs before each block, where a host would
// set the tempo or turn a knob.
template <class Model, class Before>
void runInBlocks(Model& model, StereoSignal& signal, size_t from, size_t to, uint32_t block, Before before)
{
    for (size_t position = from; position < to;) {
        const uint32_t frames = uint32_t(std::min<size_t>(block, to - position));
        before(position);
        model.process(signal.left.data() + position, signal.right.data() + position, frames);
        position += frames;
    }
}

template <class Model>
void runInBlocks(Model& model, StereoSignal& signal, size_t from, size_t to, uint32_t block = 128)
{
    runInBlocks(model, signal, from, to, block, [](size_t) {});
}

// The frame of the largest magnitude in [from, to).
inline size_t loudestIn(const std::vector<float>& samples, size_t from, size_t to)
{
    size_t best = from;
    for (size_t i = from; i < to; ++i)
        if (std::fabs(samples[i]) > std::fabs(samples[best])) best = i;
    return best;
}

inline float largestIn(const std::vector<float>& samples, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t i = from; i < to; ++i) largest = std::max(largest, std::fabs(samples[i]));
    return largest;
}

// Sum of squares over [from, to).
inline double energyIn(const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += double(samples[i]) * double(samples[i]);
    return sum;
}

// Every sample finite and either zero or normal (no subnormal survived the
// audio thread's flush-to-zero mode). The index of the first that is not,
// or the size when all are fine.
inline size_t firstAbnormal(const std::vector<float>& samples)
{
    for (size_t i = 0; i < samples.size(); ++i) {
        const int kind = std::fpclassify(samples[i]);
        if (kind != FP_ZERO && kind != FP_NORMAL) return i;
    }
    return samples.size();
}

} // namespace TestSupport
