#include "Base/Audio/Mixer/SorvaneAudio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "Base/Audio/Mixer/IAppBaseAudio.h"
#include "Base/Audio/Mixer/SorvaneInstrument.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/Log.h"
#include "libs/ab/AudioBlockList.h"
#include "libs/ab/Interface/MasterClock.h"
#include "libs/dsp/FiniteSamples.h"
#include "libs/gp/ChangeCount.h"
#include "libs/gp/FloatMode.h"
#include "libs/gp/String.h"

using Hcy::AB::AudioBlock;
using Hcy::AB::AudioBlockList;
using Hcy::AB::EventNode;
using Hcy::AB::MidiEvent;

namespace {

// Whether every sample is +0.0 exactly (a -0.0 is a sample too: it does
// not pass every effect as +0.0 does).
inline bool allPositiveZero(const float* samples, uint32_t frames)
{
    uint32_t bits = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        uint32_t word;
        std::memcpy(&word, samples + i, sizeof(word));
        bits |= word;
    }
    return bits == 0;
}

// The buffer of a port that is switched on and bound to a device channel;
// null otherwise. Every port is a mono block.
inline float* portBuffer(AudioBlock& block)
{
    if (block.allDisabled() || !block.isChannelEnabled(0)) return nullptr;
    return block.channel(0);
}

// An output port the block leaves unwritten but must zero: one that is off
// yet holds a buffer, or one that is on with channels switched off. Unrouted
// ports are bound without buffers: nothing to clear.
bool isIdleOutput(const AudioBlock& block)
{
    if (!block.hasBuffers()) return false;
    const uint32_t channels = block.channelCount();
    if (block.allDisabled()) {
        for (uint32_t c = 0; c < channels; ++c)
            if (block.channel(c)) return true;
        return false;
    }
    return channels != 1 || !block.isChannelEnabled(0);
}

// A write to a port's channel is bracketed by its busy count, so a meter
// never takes a half-written block's stored peak; afterwards the channel
// carries signal (its peak must be measured anew). The audio thread is the
// only writer of a port's count: a plain load and store serve.
void beginPortWrite(Hcy::AB::ChannelState& state)
{
    state.busy.store(state.busy.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void endPortWrite(Hcy::AB::ChannelState& state)
{
    state.busy.store(state.busy.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    state.peakValid.store(false, std::memory_order_relaxed);
}

// A piece of a few frames (the frame that completes an engine block, say)
// is moved inline: the library call would cost more than the move.
inline void copyFrames(float* __restrict to, const float* __restrict from, uint32_t frames)
{
    if (frames >= 8) {
        std::memcpy(to, from, size_t(frames) * sizeof(float));
        return;
    }
    if (frames & 4) {
        __builtin_memcpy(to, from, 4 * sizeof(float));
        to += 4;
        from += 4;
    }
    if (frames & 2) {
        __builtin_memcpy(to, from, 2 * sizeof(float));
        to += 2;
        from += 2;
    }
    if (frames & 1) *to = *from;
}

// Four frames per step, the rest one by one.
void addFrames(float* __restrict out, const float* __restrict in, uint32_t frames)
{
    uint32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        out[i] += in[i];
        out[i + 1] += in[i + 1];
        out[i + 2] += in[i + 2];
        out[i + 3] += in[i + 3];
    }
    for (; i < frames; ++i) out[i] += in[i];
}

// Zeroes what an idle output port holds: every channel of a port that is
// off, the switched-off channels of one that is on.
void clearIdlePort(AudioBlock& block, uint32_t frames)
{
    if (block.allDisabled()) block.clearChannels(0, frames, true);
    else block.clearDisabledChannels();
}

} // namespace

// What a device block reads of the settings and the ports. The key is read
// at the start of every device block (the ports' bindings do not change
// while a block runs): the ports themselves only when their lists' binding
// revisions moved, the settings' tables only when their routing generation
// did. The tables derived from it are built again only when the key differs
// from the last block's, which is rare: a device or routing change.
struct SorvaneAudio::Routing {
    // Everything the derived tables depend on.
    struct Key {
        const AudioSettings* settings;
        // The settings' routing generation the tables below were read at;
        // the tables are read again only when it moves.
        uint32_t settingsGeneration;
        bool tablesRead;
        // The port lists' binding revisions the ports below were read at.
        uint64_t inputRevision;
        uint64_t outputRevision;
        bool portsRead;
        // Counts the readings of the ports: moves whenever they were read
        // again (the meters' table follows it).
        uint64_t portReadings;
        // Each port's buffer, null when the port is off or unbound.
        std::array<float*, kEngineChannels> inputPort;
        // The input ports' blocks, for the meters (set where inputPort is).
        std::array<AudioBlock*, kEngineChannels> inputBlock;
        std::array<float*, kEngineChannels> outputPort;
        std::array<AudioBlock*, kEngineChannels> outputBlock;
        AudioSettings::InputTable inputs;
        // Read in external-mixer mode only; unassigned otherwise.
        AudioSettings::ExternalTable outputs;
        uint32_t inputCount; // ports, at most kEngineChannels
        uint32_t outputCount;
        uint32_t external;
        // Bit p: output port p holds a buffer that the block must zero.
        uint32_t idleOutputs;

        // Reads what may have changed; true when any field differs from
        // what it held. Compared field by field as they are read: a second
        // key read and compared as bytes cost a fifth of a 64-frame block.
        bool refresh(const AudioSettings* from, AudioBlockList& inputPorts, AudioBlockList& outputPorts);
        // The ports' buffers and idle outputs; true when any changed.
        bool readPorts(AudioBlockList& inputPorts, AudioBlockList& outputPorts);
        // The settings' tables at that generation; true when they changed.
        bool readTables(uint32_t generation);
    };

    // How each engine input channel is filled, in channel order (a left
    // channel before its right).
    enum class Input : uint8_t { Port, Mirror, Silent };
    struct InputLane {
        float* engine = nullptr;
        // The device port (Port) or the engine's left channel (Mirror).
        const float* source = nullptr;
        Input kind = Input::Silent;
    };
    struct OutputPort {
        float* buffer = nullptr;
        Hcy::AB::ChannelState* state = nullptr;
        uint32_t sourceCount = 0;
        // The engine output channels summed into the port.
        const float* sources[kEngineChannels] = {};
    };
    using EnginePairs = std::array<AudioWavePair, kEnginePairs>;

    Key key{};
    // Cleared when the engine's buffers are resized: the tables hold them.
    std::atomic<bool> built{false};
    std::array<InputLane, kEngineChannels> inputs{};
    // The ports written, in port order.
    std::array<OutputPort, kEngineChannels> outputs{};
    uint32_t outputCount = 0;

    // Whether the key would read as it stands: the tables built, the same
    // settings at the same routing generation, the ports' bindings where
    // they were. Reads three counters; changes nothing.
    bool stands(const AudioSettings* from, const AudioBlockList& inputPorts, const AudioBlockList& outputPorts) const
    {
        return built.load(std::memory_order_relaxed) && key.portsRead && key.tablesRead && key.settings == from &&
               inputPorts.bindingRevision() == key.inputRevision &&
               outputPorts.bindingRevision() == key.outputRevision &&
               (from ? from->routingGeneration() : 0) == key.settingsGeneration;
    }

    // Reads the key and rebuilds the tables when it changed.
    void update(const AudioSettings* settings, AudioBlockList& inputPorts, AudioBlockList& outputPorts,
                EnginePairs& engineInputs, EnginePairs& engineOutputs)
    {
        const bool changed = key.refresh(settings, inputPorts, outputPorts);
        if (!changed && built.load(std::memory_order_relaxed)) return;
        build(engineInputs, engineOutputs);
        built.store(true, std::memory_order_relaxed);
        // Other ports, other input: a resting engine looks again.
        Hcy::GP::countChange();
    }

    void build(EnginePairs& engineInputs, EnginePairs& engineOutputs)
    {
        auto channelOf = [](EnginePairs& pairs, uint32_t j) {
            return j % 2 == 0 ? pairs[j / 2].left() : pairs[j / 2].right();
        };
        for (uint32_t i = 0; i < kEngineChannels; ++i) {
            InputLane& lane = inputs[i];
            lane.engine = channelOf(engineInputs, i);
            const int32_t d = key.inputs[i];
            const float* port = d >= 0 && uint32_t(d) < key.inputCount ? key.inputPort[uint32_t(d)] : nullptr;
            if (port) {
                lane.kind = Input::Port;
                lane.source = port;
            } else if (d == AudioSettings::kUnassigned && i % 2 == 1) {
                // A mono input feeds both sides.
                lane.kind = Input::Mirror;
                lane.source = inputs[i - 1].engine;
            } else {
                // Unassigned left, or an assigned input that is off or
                // unbound: silent. Keeping the engine's old frames would
                // loop a block's fragment into the mix until the device
                // comes back.
                lane.kind = Input::Silent;
                lane.source = nullptr;
            }
        }
        outputCount = 0;
        auto addPort = [&](uint32_t p) -> OutputPort& {
            OutputPort& port = outputs[outputCount++];
            port.buffer = key.outputPort[p];
            port.state = &key.outputBlock[p]->state(0);
            port.sourceCount = 0;
            return port;
        };
        if (key.external) {
            // Every port that is on gets written (silence when nothing is
            // assigned to it); engine outputs sharing a port are summed.
            std::array<int32_t, kEngineChannels> slot;
            slot.fill(-1);
            for (uint32_t p = 0; p < key.outputCount; ++p) {
                if (!key.outputPort[p]) continue;
                slot[p] = int32_t(outputCount);
                addPort(p);
            }
            for (uint32_t j = 0; j < kEngineChannels; ++j) {
                const int32_t d = key.outputs[j];
                if (d < 0 || uint32_t(d) >= key.outputCount || slot[uint32_t(d)] < 0) continue;
                OutputPort& port = outputs[uint32_t(slot[uint32_t(d)])];
                port.sources[port.sourceCount++] = channelOf(engineOutputs, j);
            }
        } else {
            // The internal mixer's six outputs on ports 0-5; the interface's
            // channel map takes them to the device. Outputs 6-11 are not
            // delivered.
            for (uint32_t j = 0; j < AudioSettings::kInternalOutputCount && j < key.outputCount; ++j) {
                if (!key.outputPort[j]) continue;
                OutputPort& port = addPort(j);
                port.sources[0] = channelOf(engineOutputs, j);
                port.sourceCount = 1;
            }
        }
    }
};

namespace {

// Stores `value` in `field`; true when that changed it.
template <class T>
inline bool replaceField(T& field, const T& value)
{
    const bool differs = field != value;
    field = value;
    return differs;
}

// The same for a table, element by element: a library compare of a few
// dozen bytes costs more than the loop.
template <class T, size_t N>
inline bool replaceTable(std::array<T, N>& field, const std::array<T, N>& value)
{
    bool differs = false;
    for (size_t i = 0; i < N; ++i) {
        differs |= field[i] != value[i];
        field[i] = value[i];
    }
    return differs;
}

// What the key needs of a port, each field of the block read once: the
// buffer (portBuffer) and, for an output, whether it is idle (isIdleOutput).
struct PortFacts {
    float* buffer;
    bool idle;
};

inline PortFacts readPort(const AudioBlock& block)
{
    float* const* buffers = block.buffers();
    // Unbound or switched off: rare.
    if (__builtin_expect(!buffers || block.allDisabled(), 0)) return {nullptr, isIdleOutput(block)};
    const uint32_t channels = block.channelCount();
    const bool firstEnabled = block.isChannelEnabled(0);
    float* buffer = firstEnabled && channels > 0 ? buffers[0] : nullptr;
    return {buffer, channels != 1 || !firstEnabled};
}

} // namespace

bool SorvaneAudio::Routing::Key::refresh(const AudioSettings* from, AudioBlockList& inputPorts,
                                         AudioBlockList& outputPorts)
{
    bool changed = replaceField(settings, from);
    // The ports only when a binding changed: reading all 24 cost a sixth of
    // a 64-frame block. The revisions are read before the ports, so a
    // change after this read moves them again.
    const uint64_t inRevision = inputPorts.bindingRevision();
    const uint64_t outRevision = outputPorts.bindingRevision();
    if (!portsRead || inRevision != inputRevision || outRevision != outputRevision) {
        inputRevision = inRevision;
        outputRevision = outRevision;
        portsRead = true;
        ++portReadings;
        changed |= readPorts(inputPorts, outputPorts);
    }
    // The settings' tables only when they may have changed: read every
    // block, they cost a tenth of a 64-frame block.
    const uint32_t generation = settings ? settings->routingGeneration() : 0;
    if (tablesRead && !changed && generation == settingsGeneration) return false;
    return readTables(generation) | changed;
}

bool SorvaneAudio::Routing::Key::readPorts(AudioBlockList& inputPorts, AudioBlockList& outputPorts)
{
    bool changed = false;
    const uint32_t ins = std::min<uint32_t>(inputPorts.blockCount(), kEngineChannels);
    const uint32_t outs = std::min<uint32_t>(outputPorts.blockCount(), kEngineChannels);
    if (ins != inputCount || outs != outputCount) {
        // The ports beyond the counts hold nothing; those within are read below.
        inputCount = ins;
        outputCount = outs;
        inputPort.fill(nullptr);
        inputBlock.fill(nullptr);
        outputPort.fill(nullptr);
        outputBlock.fill(nullptr);
        changed = true;
    }
    // The differences are gathered without a branch per port: the reads of
    // the ports then overlap.
    bool differs = false;
    for (uint32_t p = 0; p < ins; ++p) {
        AudioBlock* const block = &inputPorts.block(p);
        float* const buffer = readPort(*block).buffer;
        differs |= inputPort[p] != buffer;
        inputPort[p] = buffer;
        inputBlock[p] = block;
    }
    uint32_t idle = 0;
    for (uint32_t p = 0; p < outs; ++p) {
        AudioBlock* const block = &outputPorts.block(p);
        const PortFacts facts = readPort(*block);
        differs |= outputBlock[p] != block;
        differs |= outputPort[p] != facts.buffer;
        outputBlock[p] = block;
        outputPort[p] = facts.buffer;
        idle |= uint32_t(facts.idle) << p;
    }
    changed |= differs;
    changed |= replaceField(idleOutputs, idle);
    return changed;
}

bool SorvaneAudio::Routing::Key::readTables(uint32_t generation)
{
    bool changed = false;
    settingsGeneration = generation;
    tablesRead = true;
    if (settings) {
        changed |= replaceTable(inputs, settings->inputChannels());
        changed |= replaceField(external, uint32_t(settings->mixerExternal() ? 1 : 0));
    } else {
        AudioSettings::InputTable none;
        none.fill(AudioSettings::kUnassigned);
        changed |= replaceTable(inputs, none);
        changed |= replaceField(external, 0u);
    }
    AudioSettings::ExternalTable assigned;
    if (external) assigned = settings->outputChannels();
    else assigned.fill(AudioSettings::kUnassigned);
    changed |= replaceTable(outputs, assigned);
    return changed;
}

uint32_t SorvaneAudio::engineBlockLength(uint32_t sampleRate)
{
    // The factor is 1/44100 rounded to a float; the product is taken in
    // extended precision and rounded to the nearest frame.
    const float factor = 1.0f / 44100.0f;
    return uint32_t(std::llrint(static_cast<long double>(sampleRate) * static_cast<long double>(factor) * 128.0L));
}

SorvaneAudio::SorvaneAudio(IAppBaseAudio* app) : SorvaneAudio(app, nullptr) {}

SorvaneAudio::SorvaneAudio(IAppBaseAudio* app, std::unique_ptr<SorvaneInterfaceQSA> interface)
    : m_interface(std::move(interface)), m_app(app), m_pendingMidi(m_eventAllocator),
      m_routing(std::make_unique<Routing>())
{
    if (!m_app) throw std::invalid_argument("SorvaneAudio needs the application");
    for (uint32_t k = 0; k < kEnginePairs; ++k) {
        m_inputBuffers[k].setSampleRate(AudioWavePair::kDefaultSampleRate);
        m_outputBuffers[k].setSampleRate(AudioWavePair::kDefaultSampleRate);
    }
    // One chunk of exactly the pool's nodes: the audio thread never reaches
    // the heap for MIDI, a full pool drops instead.
    if (!m_eventAllocator.init(sizeof(EventNode), kMidiPoolNodes, kMidiPoolNodes, Hcy::GP::AllocSingleChunk))
        throw std::bad_alloc();
    if (!m_interface) m_interface = std::make_unique<SorvaneInterfaceQSA>(app);
    auto instrument = std::make_unique<SorvaneInstrument>(m_interface.get(), this);
    m_instrument = instrument.get();
    m_interface->setInstrument(std::move(instrument));
    if (CallbackSink* sinks = m_app->getAppBaseSinks())
        sinks->addSink(static_cast<IAppBaseSink*>(this));
    m_lock.init();
    m_interface->setDeviceEventListener(
        [this](Hcy::AB::InterfaceQSA::DeviceEvent event, const Hcy::GP::String&, uint64_t lostMs) {
            if (event == Hcy::AB::InterfaceQSA::DeviceEvent::Lost)
                deviceLost();
            else
                deviceFound(lostMs);
        });
}

SorvaneAudio::~SorvaneAudio()
{
    m_interface->setDeviceEventListener({});
    if (CallbackSink* sinks = m_app->getAppBaseSinks())
        sinks->removeSink(static_cast<IAppBaseSink*>(this));
    // Closing stops the device and destroys the instrument: no block runs
    // into this object from here on.
    if (m_interface->isOpen()) m_interface->close();
    reportDroppedMidi();
    m_pendingMidi.clear();
    m_interface.reset();
    m_eventAllocator.freeBlocks();
    m_lock.destroy();
}

// ---- interface and device (GUI thread) --------------------------------------------

bool SorvaneAudio::startInterface() { return m_interface->open(); }

void SorvaneAudio::stopInterface()
{
    if (m_interface->isOpen()) m_interface->close();
}

void SorvaneAudio::stopAudioDevice()
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    m_stopped.store(true, std::memory_order_relaxed);
    Hcy::AB::LockedAudioDevice& device = m_interface->currentDevice();
    if (device.isRunning()) {
        device.stop();
        m_interface->postCommand(kCommandDeviceStopped);
    }
}

bool SorvaneAudio::isDeviceRunning() { return m_interface->currentDevice().isRunning(); }

int32_t SorvaneAudio::queryInputChannelCount()
{
    uint32_t count = 0;
    if (!m_interface->currentDevice().getInputChannelCount(count)) count = 0;
    m_inputChannelCount.store(int32_t(count), std::memory_order_relaxed);
    return int32_t(count);
}

int32_t SorvaneAudio::queryOutputChannelCount()
{
    uint32_t count = 0;
    if (!m_interface->currentDevice().getOutputChannelCount(count)) count = 0;
    m_outputChannelCount.store(int32_t(count), std::memory_order_relaxed);
    return int32_t(count);
}

void SorvaneAudio::queryDeviceBlockSize(int32_t& frames)
{
    Hcy::AB::LockedAudioDevice& device = m_interface->currentDevice();
    if (!device.isOpen() || device.isBlockSizeAdjustable()) return;
    uint32_t fixed = 0;
    if (device.getBlockSize(fixed) && fixed != 0) frames = int32_t(fixed);
}

bool SorvaneAudio::setDeviceSampleRate(uint32_t rate)
{
    m_forceRateUpdate.store(true, std::memory_order_relaxed);
    return m_interface->setSampleRate(rate);
}

bool SorvaneAudio::showDeviceControlPanel()
{
    return m_interface->currentDevice().showControlPanel(m_app->getMainWindow());
}

bool SorvaneAudio::openAudioDevice()
{
    AudioSettings* settings = m_app->getAudioSettings();
    return openAudioDevice(settings ? settings->driverName() : Hcy::GP::String(),
                           settings ? settings->deviceName() : Hcy::GP::String());
}

bool SorvaneAudio::openAudioDevice(const Hcy::GP::String& driver, const Hcy::GP::String& wanted)
{
    Hcy::AB::LockedAudioDevice& device = m_interface->currentDevice();
    m_interface->suspendProcessing(true);
    stopAudioDevice();
    if (device.isOpen()) device.close();

    AudioSettings* settings = m_app->getAudioSettings();
    m_inputFill = m_outputPending = 0;
    m_outputPendingAtStart.store(0, std::memory_order_relaxed);
    m_engineFramesTotal = 0; // counted from this opening on

    std::map<Hcy::QSA::AudioDevice*, Hcy::GP::String> devices;
    m_interface->listAudioDevices(devices, driver.empty() ? nullptr : &driver);
    for (const auto& [candidate, name] : devices) {
        if (Hcy::GP::compareStringsLocale(name.c_str(), wanted.c_str(), false) != 0) continue;
        if (!m_interface->selectAudioDevice(candidate, false)) continue;

        queryOutputChannelCount();
        queryInputChannelCount();

        int32_t latency = settings ? settings->latency() : 0;
        queryDeviceBlockSize(latency);
        if (settings) settings->setLatency(latency);

        uint32_t rate = settings && settings->sampleRate() > 0 ? uint32_t(settings->sampleRate()) : 44100u;
        std::vector<uint32_t> rates;
        device.getSupportedSampleRates(rates);
        if (!rates.empty() && std::find(rates.begin(), rates.end(), rate) == rates.end()) rate = rates.front();

        m_forceRateUpdate.store(true, std::memory_order_relaxed);
        m_interface->setSampleRate(rate);
        uint32_t actual = 0;
        if (device.getSampleRate(actual) && actual != 0 && settings) settings->setSampleRate(int32_t(actual));

        m_app->refreshInputState();
        applyChannelRouting();
        m_interface->suspendProcessing(false);

        if (device.start()) {
            m_stopped.store(false, std::memory_order_relaxed);
            // A device opened by hand while the one in use was lost ends the
            // wait as its return would.
            if (m_deviceLost.load(std::memory_order_acquire))
                deviceFound(uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - m_deviceLostAt)
                                         .count()));
            return true;
        }
        break;
    }

    // Nothing usable: a device that opened but would not start is closed
    // before it is let go, so no half-open device stays behind.
    if (device.isRunning()) device.stop();
    if (device.isOpen()) device.close();
    device.setDevice(nullptr);
    m_outputChannelCount.store(0, std::memory_order_relaxed);
    m_inputChannelCount.store(0, std::memory_order_relaxed);
    m_interface->suspendProcessing(false);
    return false;
}

void SorvaneAudio::applyChannelRouting()
{
    const AudioSettings* settings = m_app->getAudioSettings();
    const int32_t inputs = m_inputChannelCount.load(std::memory_order_relaxed);
    const int32_t outputs = m_outputChannelCount.load(std::memory_order_relaxed);
    bool routed = false;
    m_interface->suspendProcessing(true);
    for (uint32_t i = 0; i < kEngineChannels; ++i) {
        const int32_t d = settings ? settings->inputChannel(int32_t(i)) : AudioSettings::kUnassigned;
        if (d != AudioSettings::kUnassigned && d >= 0 && d < inputs) m_interface->setChannel(d, d, false);
    }
    const bool external = settings && settings->mixerExternal();
    const uint32_t used = external ? uint32_t(AudioSettings::kExternalOutputCount)
                                   : uint32_t(AudioSettings::kInternalOutputCount);
    for (uint32_t i = 0; i < kEngineChannels; ++i) {
        int32_t d = AudioSettings::kUnassigned;
        if (settings && i < used) d = external ? settings->outputChannel(int32_t(i)) : settings->deviceEntry(int32_t(i));
        const bool onDevice = d >= 0 && d < outputs;
        if (external) {
            if (onDevice) m_interface->setChannel(d, d, true);
        } else {
            m_interface->setChannel(int32_t(i), onDevice ? d : -1, true);
        }
        routed = routed || onDevice;
    }
    m_outputRouted.store(routed, std::memory_order_relaxed);
    m_metersStale.store(true, std::memory_order_relaxed);
    m_interface->suspendProcessing(false);
}

uint64_t SorvaneAudio::reportDroppedMidi()
{
    const uint64_t total = m_droppedMidi.load(std::memory_order_relaxed);
    const uint64_t dropped = total - m_droppedMidiReported;
    m_droppedMidiReported = total;
    if (dropped != 0)
        writeLog(kLogWarning, "Audio: " + std::to_string(dropped) +
                                  " incoming MIDI events dropped, more than " + std::to_string(kMidiPoolNodes) +
                                  " were waiting for their engine block");
    const uint64_t bridgeTotal = m_interface->droppedMidiEvents();
    const uint64_t bridgeDropped = bridgeTotal - m_bridgeMidiDropsReported;
    m_bridgeMidiDropsReported = bridgeTotal;
    if (bridgeDropped != 0)
        writeLog(kLogWarning, "Audio: " + std::to_string(bridgeDropped) +
                                  " MIDI events dropped by the audio interface, more than one block's lists hold");
    return dropped + bridgeDropped;
}

void SorvaneAudio::noteInputActivity()
{
    m_inputActivityCountdown.store(m_inputActivityHold, std::memory_order_relaxed);
    m_inputActivity.store(true, std::memory_order_relaxed);
}

void SorvaneAudio::onAppQuit() { m_quitting.store(true, std::memory_order_relaxed); }

void SorvaneAudio::deviceLost()
{
    m_deviceLostAt = std::chrono::steady_clock::now();
    m_deviceLost.store(true, std::memory_order_release);
    if (ControlManager* controls = m_app->getControls())
        if (Control* led = controls->control(kAudioLedControl)) led->setValueClamped(0, ControlValue::fromInt(0));
    m_app->audioDeviceLost();
}

void SorvaneAudio::deviceFound(uint64_t lostMs)
{
    m_deviceLost.store(false, std::memory_order_release);
    if (ControlManager* controls = m_app->getControls())
        if (Control* led = controls->control(kAudioLedControl)) led->setValueClamped(0, ControlValue::fromInt(1));
    m_app->audioDeviceFound(lostMs);
}

// ---- rate and block length ----------------------------------------------------------

void SorvaneAudio::sampleRateChanged(uint32_t rate)
{
    // No rate at all (the bridge found none it could run) leaves the engine
    // as it was: a block length of 0 could never render.
    if (m_quitting.load(std::memory_order_relaxed) || rate == 0) return;
    if (rate == m_sampleRate.load(std::memory_order_relaxed) && !m_forceRateUpdate.load(std::memory_order_relaxed))
        return;
    m_interface->suspendProcessing(true);
    m_sampleRate.store(rate, std::memory_order_relaxed);
    m_forceRateUpdate.store(false, std::memory_order_relaxed);
    const uint32_t frames = engineBlockLength(rate);
    setEngineBlockSize(frames);
    m_app->restartEngine(rate, frames, 1);
    if (AudioSettings* settings = m_app->getAudioSettings()) settings->setSampleRate(int32_t(rate));
    // The CPU meter's held peak halves in 0.25 s of engine blocks. Set
    // before blocks resume: the audio thread reads it.
    m_meterDecay = float(std::pow(0.5, 1.0 / (0.25 * 1000.0 / m_blockMilliseconds)));
    m_metersStale.store(true, std::memory_order_relaxed);
    m_interface->suspendProcessing(false);
}

void SorvaneAudio::setEngineBlockSize(uint32_t frames)
{
    const uint32_t rate = m_sampleRate.load(std::memory_order_relaxed);
    m_blockSize.store(frames, std::memory_order_relaxed);
    m_blockMilliseconds = double(frames) * 1000.0 / double(rate);
    for (auto* pairs : {&m_inputBuffers, &m_outputBuffers}) {
        for (AudioWavePair& pair : *pairs) {
            if (!pair.setRateAndResize(frames, int32_t(rate))) throw std::bad_alloc();
            pair.clear(frames);
        }
    }
    m_inputFill = frames - 1;
    m_outputPending = 0;
    m_inputSounded = true;
    m_deviceRest.ready = false;
    m_routing->built.store(false, std::memory_order_relaxed);
}

// ---- the device block (audio thread) --------------------------------------------------

void SorvaneAudio::findControls()
{
    ControlManager* controls = m_app->getControls();
    if (controls != m_controls.manager) m_controls = HostControls{controls};
    if (!controls) return;
    if (!m_controls.cpuMeter) m_controls.cpuMeter = controls->control(kCpuMeterControl);
    if (!m_controls.inputLevel[0]) m_controls.inputLevel[0] = controls->control(kInputLevelLeftControl);
    if (!m_controls.inputLevel[1]) m_controls.inputLevel[1] = controls->control(kInputLevelRightControl);
}

void SorvaneAudio::updateCpuMeter()
{
    Control* meter = m_controls.cpuMeter;
    if (!meter) return;
    // The host alone writes the meter, so the value it read back after its
    // last write is the meter's: reading the control every block cost more
    // than the rest of this.
    auto readBack = [&] {
        const ControlValue now = meter->currentValue(0);
        m_cpuMeter.shown = now.toDouble();
        m_cpuMeter.shownIsFloat = now.type == ControlValue::Float;
    };
    if (meter != m_cpuMeter.control) {
        m_cpuMeter.control = meter;
        readBack();
    }
    float value = 0.0f;
    // A block runs only while its device does, unless the device was just
    // stopped: the flag says so without asking the device under its lock.
    if (m_outputRouted.load(std::memory_order_relaxed) && !m_stopped.load(std::memory_order_relaxed)) {
        const float decayed = float(m_cpuMeter.shown) * m_meterDecay;
        const float load = m_interface->cpuLoad() * 0.01f;
        value = decayed > load ? decayed : load;
    }
    // The setter would find the value it already holds and stop there.
    if (m_cpuMeter.shownIsFloat && float(m_cpuMeter.shown) == value) return;
    // Moves with the load alone and no engine block reads it: not a change
    // that ends the engine's rest.
    meter->setValueClamped(0, ControlValue::fromFloat(value), Control::Counted::No);
    readBack();
}

void SorvaneAudio::takeIncomingMidi()
{
    // Lined up with the input samples they came with: an event at device
    // frame t lands at inputFill + t of the engine blocks to come.
    for (const EventNode* node = m_interface->eventChannel(0).list.first(); node; node = node->next) {
        if (node->event.kind != Hcy::AB::kMidiShortMessage) continue;
        // The pool holds exactly kMidiPoolNodes, so below that count a node
        // is always free and the allocator never throws.
        if (m_pendingMidi.count() >= kMidiPoolNodes) {
            m_droppedMidi.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        EventNode* copy =
            m_pendingMidi.allocateEvent(int32_t(m_inputFill) + node->event.frame, node->event.messageWord());
        copy->event.port = node->event.port;
    }
}

// The interface's transport is its clock (the interface's transport record
// is the clock's, final): read straight from it, since filling the whole
// record every block cost a twentieth of a 64-frame block.
void SorvaneAudio::readTransport()
{
    const Hcy::AB::MasterClock& clock = m_interface->clock();
    m_hostTempo = clock.tempo();
    m_hostBeatStart = clock.blockStart().value;
}

bool SorvaneAudio::isHostTransportPlaying() { return m_interface->clock().isPlaying(); }

double SorvaneAudio::getHostTempo() { return m_interface->clock().tempo(); }

double SorvaneAudio::getHostBeatPosition()
{
    const uint32_t rate = m_sampleRate.load(std::memory_order_relaxed);
    if (!isHostTransportPlaying() || rate == 0) return m_hostBeatStart;
    return m_hostBeatStart + m_hostTempo * (double(getFrameTime()) / double(rate)) / 60.0;
}

bool SorvaneAudio::sendMidiEvent(const MidiEvent& event)
{
    MidiEvent stamped = event;
    stamped.frame += int32_t(getFrameTime());
    return m_interface->queueOutgoingMidiEvent(stamped);
}

bool SorvaneAudio::sendMidiRealTime(uint8_t status, int32_t frame)
{
    MidiEvent event;
    event.frame = frame;
    event.port = -1;
    event.message[0] = status;
    return sendMidiEvent(event);
}

void SorvaneAudio::sendMidiSysEx(const Hcy::AB::SysExRecordShared& event)
{
    if (!event) return;
    event->frame += int32_t(getFrameTime());
    m_interface->sendSysEx(event);
}

void SorvaneAudio::updateInputMeters(const Routing& routing)
{
    if (!m_controls.manager) return;
    // After a device or routing change every level is written again.
    if (m_metersStale.load(std::memory_order_relaxed) && m_metersStale.exchange(false, std::memory_order_relaxed))
        for (MeterSlots& slots : m_inputMeters) slots.written = 0;
    const int32_t first = m_app->getMeteredInputPair();
    if (first != m_meteredPair || routing.key.portReadings != m_meteredPortsRead) {
        // Which ports the meters read: rare, a device, routing or metered
        // pair change. Finding them in the routing every block cost a
        // seventh of a 64-frame block.
        m_meteredPair = first;
        m_meteredPortsRead = routing.key.portReadings;
        const uint32_t pairs = std::min(routing.key.inputCount, 8u) / 2;
        for (uint32_t side = 0; side < 2; ++side) {
            uint32_t count = 0;
            for (uint32_t i = 0; i < pairs; ++i) {
                const int32_t port = 2 * (first + int32_t(i)) + int32_t(side);
                if (port < 0 || uint32_t(port) >= kEngineChannels || !routing.key.inputPort[uint32_t(port)]) continue;
                m_meteredPorts[side][count++] = {routing.key.inputBlock[uint32_t(port)], i};
            }
            m_meteredPortCount[side] = count;
        }
    }
    for (uint32_t side = 0; side < 2; ++side) {
        Control* meter = m_controls.inputLevel[side];
        if (!meter) continue;
        MeterSlots& slots = m_inputMeters[side];
        if (slots.control != meter) {
            slots.control = meter;
            slots.written = 0;
        }
        const uint32_t count = m_meteredPortCount[side];
        for (uint32_t k = 0; k < count; ++k) {
            const MeteredPort& metered = m_meteredPorts[side][k];
            AudioBlock& block = *metered.block;
            const uint32_t i = metered.index;
            const Hcy::AB::ChannelState& state = block.state(0);
            const bool stored = state.peakValid.load(std::memory_order_relaxed) &&
                                state.busy.load(std::memory_order_relaxed) == 0;
            const float peak = stored ? state.peak.load(std::memory_order_relaxed) : block.measurePeak(0);
            const float level = std::fabs(peak);
            // The host alone writes its meters: a level equal to the one it
            // wrote last is on the meter already.
            const uint32_t bit = 1u << i;
            if ((slots.written & bit) != 0 && slots.level[i] == level) continue;
            meter->setValueClamped(int32_t(i), ControlValue::fromFloat(level));
            slots.level[i] = level;
            slots.written |= bit;
        }
    }
}

void SorvaneAudio::dispatchPendingMidi(uint32_t blockSize)
{
    for (const EventNode* node = m_pendingMidi.first(); node; node = node->next) {
        if (node->event.frame >= int32_t(blockSize)) break;
        m_app->dispatchMidiInput(node->event);
    }
}

bool SorvaneAudio::copyInput(const Routing& routing, uint32_t deviceStart, uint32_t engineStart, uint32_t frames)
{
    if (frames == 0) return false;
    bool sounded = false;
    for (const Routing::InputLane& lane : routing.inputs) {
        float* engine = lane.engine + engineStart;
        switch (lane.kind) {
        case Routing::Input::Port:
            copyFrames(engine, lane.source + deviceStart, frames);
            // A device can deliver NaN or infinity: everything downstream
            // (effects with recursive state above all) would carry it on.
            Hcy::DSP::zeroNonFinite(engine, frames);
            if (!sounded) sounded = !allPositiveZero(engine, frames);
            break;
        // A copy of the left lane, which was looked at.
        case Routing::Input::Mirror: copyFrames(engine, lane.source + engineStart, frames); break;
        case Routing::Input::Silent: std::memset(engine, 0, size_t(frames) * sizeof(float)); break;
        }
    }
    return sounded;
}

void SorvaneAudio::writeOutput(const Routing& routing, uint32_t engineStart, uint32_t deviceStart, uint32_t frames)
{
    if (frames == 0) return;
    // The table's fields are taken into locals before the copies: as far as
    // the compiler knows a library copy may write the table, and it would
    // read them again after every one.
    const uint32_t count = routing.outputCount;
    for (uint32_t n = 0; n < count; ++n) {
        const Routing::OutputPort& port = routing.outputs[n];
        float* const device = port.buffer + deviceStart;
        Hcy::AB::ChannelState& state = *port.state;
        const uint32_t sources = port.sourceCount;
        beginPortWrite(state);
        if (sources == 0) {
            std::memset(device, 0, size_t(frames) * sizeof(float));
        } else {
            copyFrames(device, port.sources[0] + engineStart, frames);
            for (uint32_t s = 1; s < sources; ++s) addFrames(device, port.sources[s] + engineStart, frames);
        }
        endPortWrite(state);
    }
}

void SorvaneAudio::clearIdleOutputs(const Routing& routing, uint32_t frames)
{
    AudioBlockList& ports = m_instrument->outputBlocks();
    // The routing key marked the idle ports among the first twelve (mostly
    // none): only those are visited. Any ports beyond are looked at here.
    for (uint32_t idle = routing.key.idleOutputs; idle != 0; idle &= idle - 1)
        clearIdlePort(ports.block(uint32_t(__builtin_ctz(idle))), frames);
    for (uint32_t port = kEngineChannels; port < ports.blockCount(); ++port)
        if (isIdleOutput(ports.block(port))) clearIdlePort(ports.block(port), frames);
}

void SorvaneAudio::processBlock(uint32_t n)
{
    m_portsLeftAlone = false;
    findControls();
    updateCpuMeter();
    Hcy::GP::setAudioFloatMode();
    m_app->beginAudioBlock();
    takeIncomingMidi();

    if (m_inputActivity.load(std::memory_order_relaxed)) {
        const uint32_t left = m_inputActivityCountdown.load(std::memory_order_relaxed);
        if (left > n) {
            m_inputActivityCountdown.store(left - n, std::memory_order_relaxed);
        } else {
            m_inputActivityCountdown.store(0, std::memory_order_relaxed);
            m_inputActivity.store(false, std::memory_order_relaxed);
        }
    }

    m_deviceFrames = n;
    readTransport();

    const uint32_t B = m_blockSize.load(std::memory_order_relaxed);
    if (B == 0) {
        // No rate yet, so no engine block either: the device hears silence.
        AudioBlockList& ports = m_instrument->outputBlocks();
        for (uint32_t port = 0; port < ports.blockCount(); ++port) ports.block(port).clearChannels(0, n, true);
        m_deviceFramesTotal.fetch_add(n, std::memory_order_relaxed);
        return;
    }
    if (restDeviceBlock(n)) {
        m_deviceFramesTotal.fetch_add(n, std::memory_order_relaxed);
        return;
    }
    m_passesInBlock.store(0, std::memory_order_relaxed);
    uint32_t delivered = 0;
    uint32_t consumed = 0;
    const uint32_t passes = (m_inputFill + n) / B;
    bool everyPassRested = true;
    Routing& routing = *m_routing;
    routing.update(m_app->getAudioSettings(), m_instrument->inputBlocks(), m_instrument->outputBlocks(), m_inputBuffers,
                   m_outputBuffers);

    // What the last engine block still owes the device comes first.
    uint32_t m = std::min(n, m_outputPending);
    m_outputPendingAtStart.store(m_outputPending, std::memory_order_relaxed);
    if (m > 0) {
        writeOutput(routing, B - m_outputPending, 0, m);
        m_outputPending -= m;
        delivered = m;
    }

    updateInputMeters(routing);

    m = std::min(n, B - m_inputFill);
    if (m > 0) {
        if (copyInput(routing, 0, m_inputFill, m)) m_inputSounded = true;
        m_inputFill += m;
        consumed = m;
    }

    for (uint32_t pass = 0; pass < passes; ++pass) {
        const EventNode* firstMidi = m_pendingMidi.first();
        m_blockCalm = !m_inputSounded && !(firstMidi && firstMidi->event.frame < int32_t(B));
        dispatchPendingMidi(B);
        m_app->processAudioBlock();
        everyPassRested = everyPassRested && m_app->lastEngineBlockRested();
        m_blockCalm = false;
        m_pendingMidi.advance(int32_t(B));
        m_engineFramesTotal += B;
        m_passesInBlock.store(m_passesInBlock.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);

        m = std::min(n - delivered, B);
        writeOutput(routing, 0, delivered, m);
        delivered += m;
        m_outputPending = B - m;

        m = std::min(n - consumed, B);
        m_inputSounded = copyInput(routing, consumed, 0, m);
        consumed += m;
        m_inputFill = m;
    }

    clearIdleOutputs(routing, n);
    // No block rendered in full, so every frame written came from the
    // engine's outputs as they are now.
    noteDeviceBlockEnd(n, !everyPassRested, false);
    m_deviceFramesTotal.fetch_add(n, std::memory_order_relaxed);
}

bool SorvaneAudio::engineOutputsSilent() const
{
    for (const AudioWavePair& pair : m_outputBuffers)
        if (!allPositiveZero(pair.left(), pair.frames()) || !allPositiveZero(pair.right(), pair.frames())) return false;
    return true;
}

bool SorvaneAudio::inputMetersStandAtSilence()
{
    if (!m_controls.manager || m_metersStale.load(std::memory_order_relaxed)) return false;
    if (m_app->getMeteredInputPair() != m_meteredPair || m_routing->key.portReadings != m_meteredPortsRead)
        return false;
    for (uint32_t side = 0; side < 2; ++side) {
        const Control* meter = m_controls.inputLevel[side];
        if (!meter) continue;
        const MeterSlots& slots = m_inputMeters[side];
        if (slots.control != meter) return false;
        for (uint32_t k = 0; k < m_meteredPortCount[side]; ++k) {
            const uint32_t i = m_meteredPorts[side][k].index;
            if ((slots.written & (1u << i)) == 0 || slots.level[i] != 0.0f) return false;
        }
    }
    return true;
}

void SorvaneAudio::noteDeviceBlockEnd(uint32_t frames, bool fullPassRan, bool outputsKnownSilent)
{
    m_deviceRest.ready = !fullPassRan && !m_inputSounded && m_pendingMidi.count() == 0 && m_app->engineRestHolds() &&
                         (outputsKnownSilent || engineOutputsSilent()) && inputMetersStandAtSilence();
    m_deviceRest.frames = frames;
}

// The device block after one that left everything at rest, while nothing
// has changed since: no counted change (the engine's own check), no MIDI,
// the ports' bindings and the routing as they were, and the input exact
// silence (the device says so, or its ports show it). Each engine block
// runs only what moves with time, in the full path's block lengths, and the
// host's counters move as the full path moves them; the copies are left
// out: the device's input (+0.0 onto the engine's +0.0), the engine's
// outputs (+0.0, and the ports hold +0.0 from the last block), the idle
// ports (cleared then) and the meters (standing at silence). A counted
// change during the block sends the rest of it down the full path from
// the engine block that finds it.
bool SorvaneAudio::restDeviceBlock(uint32_t n)
{
    if (!m_deviceRest.ready || n != m_deviceRest.frames) return false;
    m_deviceRest.ready = false;
    if (m_interface->eventChannel(0).list.first()) return false;
    Routing& routing = *m_routing;
    if (!routing.stands(m_app->getAudioSettings(), m_instrument->inputBlocks(), m_instrument->outputBlocks()))
        return false;
    if (!m_app->engineRestHolds() || !inputMetersStandAtSilence()) return false;
    if (!m_interface->blockInputSilent()) {
        // A device that cannot say: its ports are looked at, not copied.
        for (const Routing::InputLane& lane : routing.inputs)
            if (lane.kind == Routing::Input::Port && !allPositiveZero(lane.source, n)) return false;
    }

    const uint32_t B = m_blockSize.load(std::memory_order_relaxed);
    const uint32_t passes = (m_inputFill + n) / B;
    m_passesInBlock.store(0, std::memory_order_relaxed);
    m_outputPendingAtStart.store(m_outputPending, std::memory_order_relaxed);
    uint32_t delivered = std::min(n, m_outputPending);
    m_outputPending -= delivered;
    uint32_t consumed = std::min(n, B - m_inputFill);
    m_inputFill += consumed;
    bool resting = true;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        // +0.0 in, no MIDI: calm, as the full path would find it.
        m_blockCalm = true;
        if (resting && m_app->engineRestHolds()) {
            m_app->restEngineBlock();
            resting = m_app->lastEngineBlockRested();
        } else {
            m_app->processAudioBlock();
            resting = false;
        }
        m_blockCalm = false;
        m_pendingMidi.advance(int32_t(B));
        m_engineFramesTotal += B;
        m_passesInBlock.store(m_passesInBlock.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);

        uint32_t m = std::min(n - delivered, B);
        // From the first block rendered in full on, its output goes out.
        if (!resting) writeOutput(routing, 0, delivered, m);
        delivered += m;
        m_outputPending = B - m;
        // The device's input is +0.0 and so is what the engine holds of
        // it, unless a block rendered in full worked on its buffers.
        m = std::min(n - consumed, B);
        if (!resting) m_inputSounded = copyInput(routing, consumed, 0, m);
        consumed += m;
        m_inputFill = m;
    }
    m_portsLeftAlone = resting;
    if (resting) m_restedDeviceBlocks.store(m_restedDeviceBlocks.load(std::memory_order_relaxed) + 1,
                                            std::memory_order_relaxed);
    noteDeviceBlockEnd(n, !resting, resting);
    return true;
}
