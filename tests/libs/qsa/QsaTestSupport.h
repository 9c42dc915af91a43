/*
 * Gives the device tests an engine that records what it is told, a device and driver whose answers
 * are set from the test, and a rig that joins the engine to a null driver. Notifications reach
 * RecordingEngine as virtual calls and end up as text lines, while MIDI input is kept in vectors;
 * both sit behind one mutex. What the audio callback saw is kept in atomics, so a test can read it
 * while blocks still run. Driver callbacks have to be set before the engine's drivers are
 * initialised, as NullRig does in its constructor.
 */
#pragma once
// A recording engine and a scriptable device for the device library's tests.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/ab/AudioBlock.h"
#include "libs/gp/Thread.h"
#include "libs/qsa/AudioEngine.h"
#include "libs/qsa/BaseDriver.h"
#include "libs/qsa/NullDriver.h"

namespace QsaTest {

using Hcy::GP::String;
using namespace Hcy::QSA;

// Records every notification in order as text ("added Card", "removed Card").
class RecordingEngine : public AudioEngine {
public:
    // The audio-thread mark needs the base library's flag slot.
    RecordingEngine() { Hcy::GP::initThreadFlagSlot(); }
    // Shuts down here, while the overrides and members of this class still exist. Notifications
    // sent from the base destructor would no longer reach them.
    ~RecordingEngine() override { shutdownDrivers(); }

    // Runs at the end of process(), on the thread that delivers the block. It is not guarded, so
    // set it before the device starts.
    std::function<void(AudioDevice*, Hcy::AB::AudioBlock&, uint64_t, Hcy::AB::AudioBlock&, uint64_t)> onProcess;
    // createDrivers() passes an empty vector and moves each driver pushed into it on to the
    // engine.
    std::function<void(std::vector<std::unique_ptr<BaseDriver>>&)> makeAudioDrivers;
    std::function<void(std::vector<std::unique_ptr<BaseDriver>>&)> makeMidiDrivers;

    void process(AudioDevice* device, Hcy::AB::AudioBlock& in, uint64_t inTime, Hcy::AB::AudioBlock& out,
                 uint64_t outTime) override
    {
        // Counted before onProcess runs, so a test that sees the count rise can't yet rely on that
        // block's callback being finished.
        ++blocks;
        audioThreadSeen = Hcy::GP::isAudioThread();
        lastInputTime = inTime;
        lastOutputTime = outTime;
        if (onProcess) onProcess(device, in, inTime, out, outTime);
    }
    // What the engine says of the blocks that follow (the device may run
    // blocks at rest together).
    bool atRest() const override { return resting.load(std::memory_order_relaxed); }
    // Relaxed order is enough because no other data is published with the flag; a change may take
    // effect some blocks later.
    std::atomic<bool> resting{false};
    void sysExReceived(MidiDevice*, const Hcy::AB::SysExRecordShared& event) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        sysEx.push_back(event);
    }
    void queueMidiEvent(MidiDevice*, const Hcy::AB::MidiEvent& event) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        events.push_back(event);
    }
    // A rate of 44100 becomes "rate 44100". The device is dropped, so lines from two devices look
    // alike.
    void sampleRateChanged(AudioDevice*, uint32_t rate) override { note("rate " + std::to_string(rate)); }
    void blockSizeChanged(AudioDevice*, uint32_t frames) override { note("block " + std::to_string(frames)); }
    void audioDeviceAdded(AudioDevice* device) override { note("added " + Hcy::GP::toUtf8(device->getName())); }
    void audioDeviceRemoved(AudioDevice* device) override
    {
        // Asked before the line is logged, so the answer is in place once a test finds the line.
        // It holds for the last device removed.
        runningWhenRemoved = device->isRunning();
        note("removed " + Hcy::GP::toUtf8(device->getName()));
    }
    void midiDeviceAdded(MidiDevice* device) override { note("midi added " + Hcy::GP::toUtf8(device->getName())); }
    void midiDeviceRemoved(MidiDevice* device) override { note("midi removed " + Hcy::GP::toUtf8(device->getName())); }
    bool getOutputChannelCount(uint32_t& count) override
    {
        count = outputCount;
        return true;
    }
    bool getInputChannelCount(uint32_t& count) override
    {
        count = inputCount;
        return true;
    }
    bool getOutputChannelName(uint32_t channel, String& text) override
    {
        // False leaves the text untouched. With nameChannels set, channel 1 gives "Eng Out 1".
        if (!nameChannels) return false;
        text = Hcy::GP::W("Eng Out " + std::to_string(channel));
        return true;
    }
    bool getInputChannelName(uint32_t channel, String& text) override
    {
        if (!nameChannels) return false;
        text = Hcy::GP::W("Eng In " + std::to_string(channel));
        return true;
    }

    void note(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(mutex);
        log.push_back(text);
    }
    // Takes the lines and empties the log under one lock, so a line from another thread lands in
    // this result or the next and is not lost.
    std::vector<std::string> takeLog()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return std::exchange(log, {});
    }
    std::vector<std::string> logCopy()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return log;
    }

    // The counts and nameChannels are plain members: set them before another thread can ask for
    // them.
    uint32_t outputCount = 2;
    uint32_t inputCount = 2;
    bool nameChannels = false;
    std::atomic<uint64_t> blocks{0};
    std::atomic<bool> audioThreadSeen{false};
    std::atomic<bool> runningWhenRemoved{false};
    std::atomic<uint64_t> lastInputTime{0};
    std::atomic<uint64_t> lastOutputTime{0};
    // Guards log, events and sysEx. It is not recursive, so note() and takeLog() must not be
    // called with it held.
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<Hcy::AB::MidiEvent> events;
    std::vector<Hcy::AB::SysExRecordShared> sysEx;

    using AudioEngine::addAudioDriver;
    using AudioEngine::addMidiDriver;

protected:
    void createDrivers() override
    {
        std::vector<std::unique_ptr<BaseDriver>> drivers;
        if (makeAudioDrivers) makeAudioDrivers(drivers);
        for (auto& d : drivers) addAudioDriver(std::move(d));
        // The vector serves both passes. Without the clear, the slots already handed over as audio
        // drivers would go to addMidiDriver too.
        drivers.clear();
        if (makeMidiDrivers) makeMidiDrivers(drivers);
        for (auto& d : drivers) addMidiDriver(std::move(d));
    }
};

// A test's helper thread that runs until `done`: the guard sets the flag
// and joins, also when an assertion leaves the test early.
struct StopAndJoin {
    // Both are references, so declare the flag and the thread before the guard. Locals are
    // destroyed in reverse order, and a thread destroyed while joinable ends the process.
    std::atomic<bool>& done;
    std::thread& thread;
    ~StopAndJoin()
    {
        // The flag must be set before the join, which would otherwise wait for ever on a loop that
        // was not told to end.
        done.store(true, std::memory_order_release);
        if (thread.joinable()) thread.join();
    }
};

// A device whose answers the test sets.
class FakeDevice : public AudioDeviceOS<int> {
public:
    FakeDevice(BaseDriver* driver, std::string name, uint32_t outputs, uint32_t inputs, int key = 0)
        : AudioDeviceOS<int>(driver), name(std::move(name)), outputs(outputs), inputs(inputs), key(key)
    {
    }
    ~FakeDevice() override
    {
        // The members are still alive here, so the callback gets a valid name. Whatever it
        // captured must outlive the device.
        if (onDestroy) onDestroy(name);
    }

    String getName() override { return Hcy::GP::W(name); }
    bool open() override
    {
        if (opened) return false;
        opened = true;
        return true;
    }
    void close() override
    {
        // Does nothing while running: without a stop() first, the device stays open.
        if (!running) opened = false;
    }
    bool start() override
    {
        // A refusal changes no state, so a later start can succeed once the test clears
        // startFails.
        if (!opened || running || startFails) return false;
        // running is set only after the buffers are ready, so a failure here leaves the device
        // open but stopped.
        if (!prepareBuffers()) return false;
        running = true;
        return true;
    }
    void stop() override { running = false; }
    bool isOpen() override { return opened; }
    bool isRunning() override { return running; }
    bool getOutputChannelCount(uint32_t& count) override
    {
        count = opened ? outputs : 0;
        return opened;
    }
    bool getInputChannelCount(uint32_t& count) override
    {
        count = opened ? inputs : 0;
        return opened;
    }
    bool getSupportedSampleRates(std::vector<uint32_t>& rates) override
    {
        rates = opened ? supportedRates : std::vector<uint32_t>{};
        return opened;
    }
    bool getSampleRate(uint32_t& r) override
    {
        // Unlike the channel counts, the rate is left untouched on failure. With rateKnown false,
        // even an open device can't tell its rate.
        if (!opened || !rateKnown) return false;
        r = rate;
        return true;
    }
    bool setSampleRate(uint32_t r) override
    {
        // The rate is fixed while running. Otherwise 96000 is taken, while 22050 is not in the
        // list and leaves the old rate.
        if (!opened || running) return false;
        for (uint32_t s : supportedRates)
            if (s == r) {
                rate = r;
                return true;
            }
        return false;
    }
    bool getBlockSize(uint32_t& frames) override
    {
        frames = opened ? blockSize : 0;
        return opened;
    }
    bool setBlockSize(uint32_t& frames) override
    {
        if (!opened || running || !adjustable) return false;
        blockSize = frames;
        return true;
    }
    bool isBlockSizeAdjustable() override { return adjustable; }
    bool getBlockSizeRange(uint32_t& a, uint32_t& b) override
    {
        a = 16;
        b = 4096;
        return opened;
    }
    bool getLatencies(uint32_t& in, uint32_t& out) override
    {
        in = out = opened ? blockSize : 0;
        return opened;
    }
    // Devices made without a key all have 0, so devices that must be told apart need different
    // keys.
    bool matches(const int& k) const override { return k == key; }

    std::string name;
    uint32_t outputs;
    uint32_t inputs;
    int key;
    bool opened = false;
    bool running = false;
    bool rateKnown = true;
    bool adjustable = true;
    std::atomic<bool> startFails{false}; // opens, but will not run (its server went again)
    uint32_t rate = 48000;
    uint32_t blockSize = 256;
    std::vector<uint32_t> supportedRates{44100, 48000, 96000};
    std::function<void(const std::string&)> onDestroy;
};

// Adds only a name to the base. Its key type, int, is the one FakeDevice uses.
class FakeDriver : public AudioDriver<int> {
public:
    FakeDriver(AudioEngine* owner, std::string name) : AudioDriver<int>(owner), name(std::move(name)) {}
    String getName() const override { return Hcy::GP::W(name); }
    std::string name;
};

// A recording engine whose only driver is the null driver.
struct NullRig {
    explicit NullRig(NullDeviceConfig config)
    {
        // The callback holds a copy of config but a pointer to the rig, so the rig must stay where
        // it was built.
        engine.makeAudioDrivers = [this, config](auto& drivers) {
            auto d = std::make_unique<NullDriver>(&engine, config);
            // Taken before the move, which leaves d empty.
            driver = d.get();
            drivers.push_back(std::move(d));
        };
        engine.initializeDrivers();
    }
    NullAudioDevice& device() { return *driver->device(); }
    // Opens, enables every channel and starts.
    void run()
    {
        // A failed ASSERT_TRUE returns from run() alone; the calling test goes on unless it checks
        // for fatal failures. Channels are enabled between open and start.
        ASSERT_TRUE(device().open());
        for (uint32_t c = 0; c < device().config().outputChannels; ++c) ASSERT_TRUE(device().setOutputChannelEnabled(c, true));
        for (uint32_t c = 0; c < device().config().inputChannels; ++c) ASSERT_TRUE(device().setInputChannelEnabled(c, true));
        ASSERT_TRUE(device().start());
    }

    RecordingEngine engine;
    // Borrowed from the engine, and null until the callback above has run.
    NullDriver* driver = nullptr;
};

} // namespace QsaTest
