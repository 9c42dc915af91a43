#pragma once
// Instruments and an interface on the null device for the bridge's tests.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "libs/ab/Interface/IInstrument.h"
#include "libs/ab/Interface/InterfaceBase.h"
#include "libs/ab/Interface/InterfaceQSA.h"
#include "libs/gp/Registry.h"
#include "libs/gp/Thread.h"
#include "libs/qsa/NullDriver.h"
#include "libs/gp/FloatMode.h"
#include "tests/support/TempDir.h"

namespace BridgeTest {

using namespace Hcy::AB;
using Hcy::GP::String;

inline uint32_t currentMxcsr() { return Hcy::GP::currentFloatMode(); }

// The registry store in user and machine folders of the test's own, open
// for the test: the bridge reads and writes its "AB2 ..." values there.
class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Hcy::GP::initThreadFlagSlot();
        std::filesystem::create_directories(dir / "user");
        std::filesystem::create_directories(dir / "machine");
        Hcy::GP::setUserStoreFolder((dir / "user").string());
        Hcy::GP::setMachineStoreFolder((dir / "machine").string(), true);
        Hcy::GP::Registry::open("Sorvane Test", "Sorvane Test 2");
    }
    void TearDown() override
    {
        Hcy::GP::Registry::close();
        Hcy::GP::setUserStoreFolder("");
        Hcy::GP::setMachineStoreFolder("");
    }

    TestSupport::TempDir dir;
};

// Renders through `render` (default: each output channel copies the engine
// input of the same index, or a constant when there is none), supports the
// rates given (all when empty) and records what the bridge told it.
class TestInstrument : public IInstrument {
public:
    using Render = std::function<void(TestInstrument&, uint32_t frames)>;

    TestInstrument(InterfaceBase* host, std::set<uint32_t> rates = {}, Render render = {})
        : IInstrument(host, 1), rates(std::move(rates)), render(std::move(render))
    {
    }

    void process(uint32_t frames) override
    {
        ++blocks;
        lastFrames = frames;
        mxcsr = currentMxcsr();
        audioThread = Hcy::GP::isAudioThread();
        if (render) render(*this, frames);
        else copyInputsToOutputs(frames);
    }
    void activate() override { ++activations; }
    void channelLayoutChanged() override { ++layoutChanges; }
    void sampleRateChanged(uint32_t rate) override { lastRate = rate; }
    bool supportsSampleRate(uint32_t rate) override { return rates.empty() || rates.count(rate) != 0; }
    bool open() override { return opens; }

    // Engine channel k of a list (null when it has no buffer or is off).
    static float* channel(AudioBlockList& list, uint32_t k)
    {
        const auto location = list.locateChannel(k);
        if (!location) return nullptr;
        AudioBlock& block = list.block(location->block);
        if (!block.isValid() || block.disabledChannels().test(location->channel)) return nullptr;
        return block.channel(location->channel);
    }

    void copyInputsToOutputs(uint32_t frames)
    {
        for (uint32_t k = 0; k < outputBlocks().channelCount(); ++k) {
            float* out = channel(outputBlocks(), k);
            if (!out) continue;
            const float* in = channel(inputBlocks(), k);
            for (uint32_t i = 0; i < frames; ++i) out[i] = in ? in[i] : constant;
        }
    }

    std::set<uint32_t> rates;
    Render render;
    bool opens = true;
    float constant = 0.25f;
    std::atomic<uint64_t> blocks{0};
    std::atomic<uint32_t> lastFrames{0};
    std::atomic<uint32_t> lastRate{0};
    std::atomic<uint32_t> mxcsr{0};
    std::atomic<bool> audioThread{false};
    std::atomic<int> activations{0};
    std::atomic<int> layoutChanges{0};
};

// An interface whose drivers are the null driver (pumped, stereo in and
// out, 48000 Hz, 256-frame blocks unless configured) and, when asked, a
// driver of the test's own.
class NullInterface : public InterfaceQSA {
public:
    NullInterface(uint32_t inputs, uint32_t outputs, Hcy::QSA::NullDeviceConfig config = pumpedConfig())
        : InterfaceQSA(inputs, outputs), m_config(std::move(config))
    {
    }
    ~NullInterface() override
    {
        if (isOpen()) close();
    }

    static Hcy::QSA::NullDeviceConfig pumpedConfig()
    {
        Hcy::QSA::NullDeviceConfig c;
        c.clock = Hcy::QSA::NullDeviceConfig::Clock::Pumped;
        c.blockSize = 256;
        c.sampleRate = 48000;
        return c;
    }

    Hcy::QSA::NullDriver* nullDriver() const { return m_null; }
    Hcy::QSA::NullAudioDevice* nullDevice() const { return m_null ? m_null->device() : nullptr; }
    std::function<void(InterfaceQSA&, std::vector<std::unique_ptr<Hcy::QSA::BaseDriver>>&)> extraDrivers;
    std::function<void(InterfaceQSA&, std::vector<std::unique_ptr<Hcy::QSA::BaseDriver>>&)> midiDrivers;

    using InterfaceBase::m_lock;

protected:
    void createDrivers() override
    {
        auto driver = std::make_unique<Hcy::QSA::NullDriver>(this, m_config);
        m_null = driver.get();
        addAudioDriver(std::move(driver));
        if (extraDrivers) {
            std::vector<std::unique_ptr<Hcy::QSA::BaseDriver>> drivers;
            extraDrivers(*this, drivers);
            for (auto& d : drivers) addAudioDriver(std::move(d));
        }
        if (midiDrivers) {
            std::vector<std::unique_ptr<Hcy::QSA::BaseDriver>> drivers;
            midiDrivers(*this, drivers);
            for (auto& d : drivers) addMidiDriver(std::move(d));
        }
    }

private:
    Hcy::QSA::NullDeviceConfig m_config;
    Hcy::QSA::NullDriver* m_null = nullptr;
};

} // namespace BridgeTest
