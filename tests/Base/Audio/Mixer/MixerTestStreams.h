#pragma once
// Streams and effects the mixer tests render: a source writing a constant
// (or whatever its producer writes), a bus, an effect that records what it
// was handed, and a few helpers to read buffers.

#include "Base/Audio/Effects/MixerEffect.h"
#include "Base/Audio/Mixer/AudioMixer.h"
#include "Base/Audio/Mixer/MixerStream.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace MixerTest {

// A buffered stream whose processBlock runs `produce` on its work buffer
// (by default: left = level, right = level / 2) and counts what happens to it.
class Stream : public BufferedMixerStream {
public:
    explicit Stream(float level = 0.0f, const char16_t* name = u"") : BufferedMixerStream(name), level(level) {}

    void processBlock() override
    {
        ++processCalls;
        lastThread = std::this_thread::get_id();
        if (produce) {
            produce(getWorkBuffer());
            return;
        }
        AudioWavePair& work = getWorkBuffer();
        for (uint32_t i = 0; i < work.frames(); ++i) {
            work.left()[i] = level;
            work.right()[i] = level * 0.5f;
        }
    }
    void afterRender() override
    {
        ++afterRenderCalls;
        if (order) order->push_back(this);
    }
    void setFormat(uint32_t blockSize, uint32_t sampleRate) override
    {
        ++formatCalls;
        BufferedMixerStream::setFormat(blockSize, sampleRate);
    }
    void shutdown() override
    {
        ++shutdownCalls;
        if (onShutdown) onShutdown();
    }

    float level;
    std::function<void(AudioWavePair&)> produce;
    std::function<void()> onShutdown;
    std::vector<const Stream*>* order = nullptr;
    int processCalls = 0;
    int afterRenderCalls = 0;
    int formatCalls = 0;
    int shutdownCalls = 0;
    std::thread::id lastThread;
};

// Records the timing and the first left sample it was handed, and counts calls.
class ProbeEffect : public MixerEffect {
public:
    explicit ProbeEffect(uint32_t type = Generic) : MixerEffect(type) {}
    void process(AudioWavePair& buffer, const MixerEffectTiming& timing) override
    {
        ++calls;
        lastTiming = timing;
        firstLeft = buffer.frames() ? buffer.left()[0] : 0.0f;
        if (onProcess) onProcess(buffer);
    }
    int calls = 0;
    MixerEffectTiming lastTiming;
    float firstLeft = 0.0f;
    std::function<void(AudioWavePair&)> onProcess;
};

inline GainFunction fixedGain(float g)
{
    return [g] { return g; };
}

// A gain read from a variable the test changes between blocks.
inline GainFunction variableGain(const float& g)
{
    return [&g] { return g; };
}

inline bool allFrames(const AudioWavePair& b, float left, float right)
{
    for (uint32_t i = 0; i < b.frames(); ++i)
        if (b.left()[i] != left || b.right()[i] != right) return false;
    return true;
}

inline bool silent(const AudioWavePair& b) { return allFrames(b, 0.0f, 0.0f); }

} // namespace MixerTest
