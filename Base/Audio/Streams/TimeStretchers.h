#pragma once
// The two time-stretch libraries behind the few operations the time-stretch
// module uses. Both change duration at constant pitch by a stretch factor
// (output frames per input frame); neither header reaches the module's users.
//
// SoundTouchStretcher (the module's mode 1): input goes in 256-frame chunks,
// output is pulled by the frame. Its tempo is 1 / factor.
// RubberBandStepStretcher (mode 4): Rubber Band in real-time mode without
// threads of its own; the input size of each call is the one it asks for,
// one `process` call is one processing step, output is fetched when the
// module's buffered output runs dry.
//
// Threads: made, destroyed and re-made for a new rate on the job thread or
// the load thread. The calls marked "audio thread" neither allocate, free
// nor lock once `create` has warmed the libraries' buffers up; the tests
// prove it with the allocation counter.

#include <cstdint>
#include <memory>
#include <vector>

namespace soundtouch {
class SoundTouch;
}
namespace RubberBand {
class RubberBandStretcher;
}

class SoundTouchStretcher {
public:
    static constexpr uint32_t kChunkFrames = 256;

    // Stereo at `sampleRate`; `maxFrames` bounds what one `take` may ask
    // for. The library's buffers are grown to what the extreme factors need
    // (0.1 and 10 with maxFrames taken), so they never grow later. Null when
    // the library or the heap refuses. Not on the audio thread.
    static std::unique_ptr<SoundTouchStretcher> create(uint32_t sampleRate, uint32_t maxFrames);
    ~SoundTouchStretcher();
    SoundTouchStretcher(const SoundTouchStretcher&) = delete;
    SoundTouchStretcher& operator=(const SoundTouchStretcher&) = delete;

    // Audio thread. Tempo 1 / factor; nothing when unchanged.
    void setStretchFactor(double factor);
    // Audio thread: stretched frames ready to take.
    uint32_t availableFrames() const;
    // Audio thread: at most kChunkFrames frames.
    void put(const float* left, const float* right, uint32_t frames);
    // Audio thread: up to `frames` stretched frames; the frames taken.
    uint32_t take(float* left, float* right, uint32_t frames);
    // Audio thread: drops all input and output held.
    void reset();

private:
    SoundTouchStretcher() = default;

    std::unique_ptr<soundtouch::SoundTouch> m_touch;
    std::vector<float> m_interleaved; // 2 x kChunkFrames
    double m_factor = 1.0;
};

enum class RubberBandEngine : uint8_t {
    Faster, // the R2 engine
    Finer,  // the R3 engine
};

class RubberBandStepStretcher {
public:
    // Stereo at `sampleRate`, pitch scale 1, time ratio 1, never more than
    // `maxProcessFrames` per call. The faster engine reshapes its buffers
    // when the ratio first reaches a new extreme: both extremes (0.1 and 10)
    // are visited here so that later ratio changes find them in place. Null
    // when the library or the heap refuses. Not on the audio thread.
    static std::unique_ptr<RubberBandStepStretcher> create(uint32_t sampleRate, RubberBandEngine engine,
                                                           uint32_t maxProcessFrames);
    ~RubberBandStepStretcher();
    RubberBandStepStretcher(const RubberBandStepStretcher&) = delete;
    RubberBandStepStretcher& operator=(const RubberBandStepStretcher&) = delete;

    // Audio thread: the time ratio; nothing when unchanged. Returns the
    // factor in use (Rubber Band takes it as given).
    double setStretchFactor(double factor);
    // Audio thread: the input frames the next call wants (at least 1, at
    // most maxProcessFrames).
    uint32_t requiredFrames() const;
    // Audio thread: one processing step over `frames` input frames.
    void process(const float* left, const float* right, uint32_t frames);
    // Audio thread: stretched frames ready.
    uint32_t availableFrames() const;
    // Audio thread: up to `frames` of them; the frames fetched.
    uint32_t retrieve(float* left, float* right, uint32_t frames);
    // Audio thread: drops everything held (the library's reset does not
    // allocate).
    void reset();
    RubberBandEngine engine() const { return m_engine; }

private:
    RubberBandStepStretcher() = default;

    std::unique_ptr<RubberBand::RubberBandStretcher> m_stretcher;
    RubberBandEngine m_engine = RubberBandEngine::Finer;
    uint32_t m_maxProcessFrames = 0;
    double m_factor = 1.0;
};
