#pragma once
// The engine audio host's tests: an application that records what the host
// asks of it and renders a test signal, and the program's interface on a
// pumped null device.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base/Audio/Mixer/IAppBaseAudio.h"
#include "Base/Audio/Mixer/SorvaneAudio.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/ab/MidiEvent.h"
#include "libs/gp/Registry.h"
#include "libs/gp/Thread.h"
#include "libs/qsa/NullDriver.h"
#include "tests/Base/Audio/Mixer/NullHostInterface.h"
#include "tests/support/AllocationCounter.h"

#include "libs/gp/FloatMode.h"

namespace HostTest {

inline uint32_t readMxcsr() { return Hcy::GP::currentFloatMode(); }

// Called outside the bridge, processBlock leaves the engine's float mode
// behind (the bridge would restore the caller's): tests that call it
// directly keep their own.
class KeepFloatMode {
public:
    KeepFloatMode() : m_saved(readMxcsr()) {}
    ~KeepFloatMode() { Hcy::GP::setFloatMode(m_saved); }
    KeepFloatMode(const KeepFloatMode&) = delete;
    KeepFloatMode& operator=(const KeepFloatMode&) = delete;

private:
    uint32_t m_saved;
};

// The controls the application registers (2706 CPU meter, 2600 and 2601
// input levels, one channel per metered pair).
inline void registerMeterControls(ControlManager& controls)
{
    controls.addControl(ControlManager::kAudioList, u"CPU Meter", SorvaneAudio::kCpuMeterControl, 1, 4,
                        ControlValue::fromFloat(0.0f), ControlValue::fromFloat(1.0f), ControlValue::fromFloat(0.0f));
    for (int32_t id : {SorvaneAudio::kInputLevelLeftControl, SorvaneAudio::kInputLevelRightControl})
        controls.addControl(ControlManager::kAudioList,
                            id == SorvaneAudio::kInputLevelLeftControl ? u"Soundcard Input Level Left"
                                                                       : u"Soundcard Input Level Right",
                            id, 4, 4, ControlValue::fromFloat(0.0f), ControlValue::fromFloat(1.0f),
                            ControlValue::fromFloat(0.0f));
}

// The application as the host sees it. Rendering (audio thread) writes into
// fixed arrays only, so it can run under the allocation counter.
class RecordingApp : public IAppBaseAudio {
public:
    enum class Render {
        Silence,     // the engine writes nothing
        PassThrough, // output pair k = input pair k
        Constants,   // engine output j = (j + 1) / 64
        FrameMarks,  // output channel 0 carries 1.0 on the first frame of each block
    };
    struct Dispatched {
        uint64_t render = 0; // renders before this dispatch
        int32_t frame = 0;
        uint32_t word = 0;
    };
    struct Restart {
        uint32_t rate;
        uint32_t blockSize;
        int32_t flag;
        int32_t suspendCount; // the interface's, during the call
    };
    static constexpr size_t kDispatchRecords = 4096;
    static constexpr size_t kRenderRecords = 4096;

    ControlManager* getControls() override { return &controls; }
    CallbackSink* getAppBaseSinks() override { return &sinks; }
    AudioSettings* getAudioSettings() override { return &settings; }
    void* getMainWindow() override { return mainWindow; }
    int32_t getMeteredInputPair() override { return meteredPair; }

    void beginAudioBlock() override
    {
        beginBlocks.fetch_add(1, std::memory_order_relaxed);
        if (!countOnAudioThread.load(std::memory_order_acquire)) return;
        // Counted from one block's start to the next one's on whichever
        // thread the device runs (a restarted device has a new thread).
        if (TestSupport::AllocationCounter::isThisThreadMarked()) {
            const TestSupport::AllocationCounts counts = TestSupport::AllocationCounter::unmarkThisThread();
            audioAllocations.fetch_add(counts.allocations, std::memory_order_relaxed);
            audioFrees.fetch_add(counts.deallocations, std::memory_order_relaxed);
            audioWaits.fetch_add(counts.blockingWaits, std::memory_order_relaxed);
        }
        TestSupport::AllocationCounter::markThisThread();
    }
    bool dispatchMidiInput(const Hcy::AB::MidiEvent& event) override
    {
        const uint64_t n = dispatchCount.fetch_add(1, std::memory_order_relaxed);
        if (n < kDispatchRecords)
            dispatched[n] = {renders.load(std::memory_order_relaxed), event.frame, event.messageWord()};
        return false;
    }
    void processAudioBlock() override
    {
        const uint64_t n = renders.load(std::memory_order_relaxed);
        mxcsrDuringRender.store(readMxcsr(), std::memory_order_relaxed);
        if (audio) {
            if (n < kRenderRecords) {
                frameTimes[n] = audio->getFrameTime();
                calm[n] = audio->blockIsCalm();
            }
            render(*audio);
            if (sendMidi) {
                Hcy::AB::MidiEvent event;
                event.setMessageWord(0x7F3090);
                midiQueued.fetch_add(audio->sendMidiEvent(event) ? 1 : 0, std::memory_order_relaxed);
            }
        }
        renders.store(n + 1, std::memory_order_relaxed);
    }
    void restartEngine(uint32_t rate, uint32_t blockSize, int32_t flag) override
    {
        restarts.push_back({rate, blockSize, flag, audio ? audio->interface().suspendCount() : -1});
    }
    void refreshInputState() override { ++inputRefreshes; }
    void audioDeviceLost() override { devicesLost.fetch_add(1); }
    void audioDeviceFound(uint64_t lostMs) override
    {
        lastLostMs.store(lostMs);
        devicesFound.fetch_add(1);
    }

    void registerMeterControls() { HostTest::registerMeterControls(controls); }
    float controlValue(int32_t id, int32_t channel = 0) const
    {
        const Control* c = controls.control(id);
        return c ? float(c->currentValue(channel).toDouble()) : -1.0f;
    }
    uint64_t renderCount() const { return renders.load(std::memory_order_acquire); }

    ControlManager controls;
    AudioSettings settings;
    CallbackSink sinks{true};
    SorvaneAudio* audio = nullptr;
    void* mainWindow = nullptr;
    int32_t meteredPair = 0;
    Render mode = Render::PassThrough;
    bool sendMidi = false;

    std::atomic<bool> countOnAudioThread{false};
    std::atomic<uint64_t> audioAllocations{0};
    std::atomic<uint64_t> audioFrees{0};
    std::atomic<uint64_t> audioWaits{0};
    std::atomic<uint64_t> beginBlocks{0};
    std::atomic<uint64_t> renders{0};
    std::atomic<uint64_t> dispatchCount{0};
    std::atomic<uint64_t> midiQueued{0};
    std::atomic<uint32_t> mxcsrDuringRender{0};
    std::array<Dispatched, kDispatchRecords> dispatched{};
    std::array<uint32_t, kRenderRecords> frameTimes{};
    // Per render: whether the host called its input calm (blockIsCalm).
    std::array<bool, kRenderRecords> calm{};
    std::vector<Restart> restarts;
    int inputRefreshes = 0;
    std::atomic<int> devicesLost{0};
    std::atomic<int> devicesFound{0};
    std::atomic<uint64_t> lastLostMs{0};

private:
    void render(SorvaneAudio& host)
    {
        const uint32_t frames = host.blockSize();
        for (uint32_t k = 0; k < SorvaneAudio::kEnginePairs; ++k) {
            AudioWavePair& out = host.outputBuffer(k);
            AudioWavePair& in = host.inputBuffer(k);
            for (uint32_t i = 0; i < frames; ++i) {
                switch (mode) {
                case Render::Silence: break;
                case Render::PassThrough:
                    out.left()[i] = in.left()[i];
                    out.right()[i] = in.right()[i];
                    break;
                case Render::Constants:
                    out.left()[i] = float(2 * k + 1) / 64.0f;
                    out.right()[i] = float(2 * k + 2) / 64.0f;
                    break;
                case Render::FrameMarks:
                    out.left()[i] = (k == 0 && i == 0) ? 1.0f : 0.0f;
                    out.right()[i] = 0.0f;
                    break;
                }
            }
        }
    }
};

// The registry opened on user and machine stores in the test's folder (the
// bridge keeps its settings there), and closed and let go again.
inline void openTestStores(const std::filesystem::path& dir, const char* name)
{
    Hcy::GP::initThreadFlagSlot();
    std::filesystem::create_directories(dir / "user");
    std::filesystem::create_directories(dir / "machine");
    Hcy::GP::setUserStoreFolder((dir / "user").string());
    Hcy::GP::setMachineStoreFolder((dir / "machine").string(), true);
    Hcy::GP::Registry::open(name, (std::string(name) + " 2").c_str());
}

inline void closeTestStores()
{
    Hcy::GP::Registry::close();
    Hcy::GP::setUserStoreFolder("");
    Hcy::GP::setMachineStoreFolder("");
}

// A pumped null device of 12 inputs and 12 outputs at 44100 Hz, its output
// kept in memory.
inline Hcy::QSA::NullDeviceConfig pumpedDevice(uint32_t blockSize, uint32_t rate = 44100, uint32_t channels = 12)
{
    Hcy::QSA::NullDeviceConfig c;
    c.clock = Hcy::QSA::NullDeviceConfig::Clock::Pumped;
    c.inputChannels = channels;
    c.outputChannels = channels;
    c.sampleRates = {22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
    c.sampleRate = rate;
    c.blockSize = blockSize;
    c.minimumBlockSize = 16;
    return c;
}

} // namespace HostTest
