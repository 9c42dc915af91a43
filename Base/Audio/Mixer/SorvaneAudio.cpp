#include "Base/Audio/Mixer/SorvaneAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "Base/Audio/Mixer/IAppBaseAudio.h"
#include "Base/Audio/Mixer/SorvaneInstrument.h"
#include "Base/Audio/Mixer/SorvaneInterfaceQSA.h"
#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/Settings/AudioSettings.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/Log.h"
#include "libs/ab/AudioBlockList.h"
#include "libs/ab/Interface/Transport.h"
#include "libs/gp/String.h"

using Hcy::AB::AudioBlock;
using Hcy::AB::AudioBlockList;
using Hcy::AB::EventNode;
using Hcy::AB::MidiEvent;

namespace {

// Flush-to-zero on, round to nearest, every exception masked; denormals-are-
// zero stays off. The bridge gives the caller's word back after the block.
constexpr uint32_t kEngineMxcsr = 0x9F80;

void setEngineFloatMode()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(kEngineMxcsr);
#endif
}

// The buffer of a port that is switched on and bound to a device channel;
// null otherwise. Every port is a mono block.
inline float* portBuffer(AudioBlock& block)
{
    if (block.allDisabled() || !block.isChannelEnabled(0)) return nullptr;
    return block.channel(0);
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

} // namespace

// What one device block reads of the settings and the ports, taken once at
// its start: the ports' bindings do not change while the block runs.
struct SorvaneAudio::Routing {
    enum class Input : uint8_t { Unassigned, Port, Silent };
    // Built once per device block on the audio thread: only what is read
    // is initialised (sources up to sourceCount, outputOrder up to
    // outputCount), no bulk zeroing.
    struct OutputPort {
        float* buffer = nullptr;
        Hcy::AB::ChannelState* state = nullptr;
        uint8_t sourceCount = 0;
        uint8_t sources[kEngineChannels];
    };

    std::array<Input, kEngineChannels> inputKind;
    std::array<const float*, kEngineChannels> input;
    // Every input port's buffer (null when off or unbound), for the meters.
    std::array<float*, kEngineChannels> inputPort;
    std::array<OutputPort, kEngineChannels> outputs;
    uint32_t outputCount = 0; // ports in use, in port order
    std::array<uint8_t, kEngineChannels> outputOrder;
    bool external = false;

    Routing(const AudioSettings* settings, AudioBlockList& inputPorts, AudioBlockList& outputPorts)
    {
        const uint32_t inputCount = std::min<uint32_t>(inputPorts.blockCount(), kEngineChannels);
        for (uint32_t p = 0; p < kEngineChannels; ++p) inputPort[p] = p < inputCount ? portBuffer(inputPorts.block(p)) : nullptr;
        AudioSettings::InputTable assigned;
        assigned.fill(AudioSettings::kUnassigned);
        if (settings) assigned = settings->inputChannels();
        for (uint32_t i = 0; i < kEngineChannels; ++i) {
            const int32_t d = assigned[i];
            input[i] = d >= 0 && uint32_t(d) < inputCount ? inputPort[uint32_t(d)] : nullptr;
            inputKind[i] = d == AudioSettings::kUnassigned ? Input::Unassigned : input[i] ? Input::Port : Input::Silent;
        }
        external = settings && settings->mixerExternal();
        const uint32_t ports = std::min<uint32_t>(outputPorts.blockCount(), kEngineChannels);
        for (uint32_t p = 0; p < ports; ++p) {
            if (float* buffer = portBuffer(outputPorts.block(p))) {
                outputs[p].buffer = buffer;
                outputs[p].state = &outputPorts.block(p).state(0);
            }
        }
        if (external) {
            // Every port that is on gets written (silence when nothing is
            // assigned to it); engine outputs sharing a port are summed.
            const AudioSettings::ExternalTable assignedOutputs = settings->outputChannels();
            for (uint32_t j = 0; j < kEngineChannels; ++j) {
                const int32_t d = assignedOutputs[j];
                if (d >= 0 && uint32_t(d) < ports && outputs[uint32_t(d)].buffer) {
                    OutputPort& port = outputs[uint32_t(d)];
                    port.sources[port.sourceCount++] = uint8_t(j);
                }
            }
            for (uint32_t p = 0; p < ports; ++p)
                if (outputs[p].buffer) outputOrder[outputCount++] = uint8_t(p);
        } else {
            // The internal mixer's six outputs on ports 0-5; the interface's
            // channel map takes them to the device. Outputs 6-11 are not
            // delivered.
            for (uint32_t j = 0; j < AudioSettings::kInternalOutputCount && j < ports; ++j) {
                if (!outputs[j].buffer) continue;
                outputs[j].sources[0] = uint8_t(j);
                outputs[j].sourceCount = 1;
                outputOrder[outputCount++] = uint8_t(j);
            }
        }
    }
};

uint32_t SorvaneAudio::engineBlockLength(uint32_t sampleRate)
{
    // The factor is 1/44100 rounded to a float; the product is taken in
    // extended precision and rounded to the nearest frame.
    const float factor = 1.0f / 44100.0f;
    return uint32_t(std::llrint(static_cast<long double>(sampleRate) * static_cast<long double>(factor) * 128.0L));
}

SorvaneAudio::SorvaneAudio(IAppBaseAudio* app) : SorvaneAudio(app, nullptr) {}

SorvaneAudio::SorvaneAudio(IAppBaseAudio* app, std::unique_ptr<SorvaneInterfaceQSA> interface)
    : m_interface(std::move(interface)), m_app(app), m_pendingMidi(m_eventAllocator)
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
}

SorvaneAudio::~SorvaneAudio()
{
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
    Hcy::AB::LockedAudioDevice& device = m_interface->currentDevice();
    m_interface->suspendProcessing(true);
    stopAudioDevice();
    if (device.isOpen()) device.close();

    AudioSettings* settings = m_app->getAudioSettings();
    const Hcy::GP::String wanted = settings ? settings->deviceName() : Hcy::GP::String();
    m_inputFill = m_outputPending = m_outputPendingAtStart = 0;
    m_engineFramesTotal = 0; // counted from this opening on

    std::map<Hcy::QSA::AudioDevice*, Hcy::GP::String> devices;
    const Hcy::GP::String driver = settings ? settings->driverName() : Hcy::GP::String();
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
    return dropped;
}

void SorvaneAudio::noteInputActivity()
{
    m_inputActivityCountdown.store(m_inputActivityHold, std::memory_order_relaxed);
    m_inputActivity.store(true, std::memory_order_relaxed);
}

void SorvaneAudio::onAppQuit() { m_quitting.store(true, std::memory_order_relaxed); }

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
}

// ---- the device block (audio thread) --------------------------------------------------

void SorvaneAudio::updateCpuMeter()
{
    ControlManager* controls = m_app->getControls();
    Control* meter = controls ? controls->control(kCpuMeterControl) : nullptr;
    if (!meter) return;
    float value = 0.0f;
    if (m_outputRouted.load(std::memory_order_relaxed) && isDeviceRunning()) {
        const float decayed = float(meter->currentValue(0).toDouble()) * m_meterDecay;
        const float load = m_interface->cpuLoad() * 0.01f;
        value = decayed > load ? decayed : load;
    }
    meter->setValueClamped(0, ControlValue::fromFloat(value));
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

namespace {

// The interface's transport record, over one of 120 BPM in 4/4 that stays
// when the interface has no transport.
void readTransportRecord(SorvaneInterfaceQSA& interface, Hcy::AB::TransportInfo& info)
{
    info.tempo = 120.0f;
    info.beatsPerBar = 4;
    info.beatUnit = 4;
    interface.getTransportInfo(info);
}

} // namespace

void SorvaneAudio::readTransport(uint32_t frames)
{
    Hcy::AB::TransportInfo info;
    readTransportRecord(*m_interface, info);
    const bool playing = (info.flags & Hcy::AB::TransportInfo::kFlagPlaying) != 0;
    m_hostTempo = info.tempo;
    m_hostBeatStart = info.position.value;
    const uint32_t rate = m_sampleRate.load(std::memory_order_relaxed);
    m_hostBeatEnd = playing && rate ? m_hostBeatStart + double(frames) * m_hostTempo / double(rate) / 60.0 : m_hostBeatStart;
}

bool SorvaneAudio::isHostTransportPlaying()
{
    Hcy::AB::TransportInfo info;
    readTransportRecord(*m_interface, info);
    return (info.flags & Hcy::AB::TransportInfo::kFlagPlaying) != 0;
}

double SorvaneAudio::getHostTempo()
{
    Hcy::AB::TransportInfo info;
    readTransportRecord(*m_interface, info);
    return info.tempo;
}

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

void SorvaneAudio::sendMidiSysEx(const Hcy::AB::SysExRecordShared& event)
{
    if (!event) return;
    event->frame += int32_t(getFrameTime());
    m_interface->sendSysEx(event);
}

void SorvaneAudio::updateInputMeters(const Routing& routing)
{
    ControlManager* controls = m_app->getControls();
    if (!controls) return;
    Control* left = controls->control(kInputLevelLeftControl);
    Control* right = controls->control(kInputLevelRightControl);
    AudioBlockList& ports = m_instrument->inputBlocks();
    const int32_t first = m_app->getMeteredInputPair();
    const uint32_t pairs = std::min(ports.blockCount(), 8u) / 2;
    for (uint32_t i = 0; i < pairs; ++i) {
        for (uint32_t side = 0; side < 2; ++side) {
            Control* meter = side == 0 ? left : right;
            const int32_t port = 2 * (first + int32_t(i)) + int32_t(side);
            if (!meter || port < 0 || uint32_t(port) >= kEngineChannels || !routing.inputPort[uint32_t(port)]) continue;
            AudioBlock& block = ports.block(uint32_t(port));
            const Hcy::AB::ChannelState& state = block.state(0);
            const bool stored = state.peakValid.load(std::memory_order_relaxed) &&
                                state.busy.load(std::memory_order_relaxed) == 0;
            const float peak = stored ? state.peak.load(std::memory_order_relaxed) : block.measurePeak(0);
            meter->setValueClamped(int32_t(i), ControlValue::fromFloat(std::fabs(peak)));
        }
    }
}

void SorvaneAudio::dispatchPendingMidi(uint32_t blockSize)
{
    for (const EventNode* node = m_pendingMidi.first(); node; node = node->next) {
        if (node->event.frame >= int32_t(blockSize)) break;
        m_app->dispatchMidiIn(node->event);
    }
}

void SorvaneAudio::copyInput(const Routing& routing, uint32_t deviceStart, uint32_t engineStart, uint32_t frames)
{
    if (frames == 0) return;
    const size_t bytes = size_t(frames) * sizeof(float);
    for (uint32_t k = 0; k < kEnginePairs; ++k) {
        float* left = m_inputBuffers[k].left() + engineStart;
        float* right = m_inputBuffers[k].right() + engineStart;
        for (uint32_t side = 0; side < 2; ++side) {
            float* engine = side == 0 ? left : right;
            const uint32_t i = 2 * k + side;
            switch (routing.inputKind[i]) {
            case Routing::Input::Port:
                std::memcpy(engine, routing.input[i] + deviceStart, bytes);
                break;
            case Routing::Input::Unassigned:
                // A mono input feeds both sides.
                if (side == 0) std::memset(engine, 0, bytes);
                else std::memcpy(engine, left, bytes);
                break;
            case Routing::Input::Silent:
                // An assigned input that is off or unbound is silent: keeping
                // the engine's old frames would loop a block's fragment into
                // the mix until the device comes back.
                std::memset(engine, 0, bytes);
                break;
            }
        }
    }
}

void SorvaneAudio::writeOutput(const Routing& routing, uint32_t engineStart, uint32_t deviceStart, uint32_t frames)
{
    if (frames == 0) return;
    const size_t bytes = size_t(frames) * sizeof(float);
    auto engineChannel = [&](uint32_t j) {
        AudioWavePair& pair = m_outputBuffers[j / 2];
        return (j % 2 == 0 ? pair.left() : pair.right()) + engineStart;
    };
    for (uint32_t n = 0; n < routing.outputCount; ++n) {
        const Routing::OutputPort& port = routing.outputs[routing.outputOrder[n]];
        float* device = port.buffer + deviceStart;
        beginPortWrite(*port.state);
        if (port.sourceCount == 0) {
            std::memset(device, 0, bytes);
        } else {
            std::memcpy(device, engineChannel(port.sources[0]), bytes);
            for (uint32_t s = 1; s < port.sourceCount; ++s) addFrames(device, engineChannel(port.sources[s]), frames);
        }
        endPortWrite(*port.state);
    }
}

void SorvaneAudio::clearIdleOutputs(uint32_t frames)
{
    AudioBlockList& ports = m_instrument->outputBlocks();
    for (uint32_t port = 0; port < ports.blockCount(); ++port) {
        AudioBlock& block = ports.block(port);
        if (!block.hasBuffers()) continue;
        const uint32_t channels = block.channelCount();
        if (block.allDisabled()) {
            // Unrouted ports are bound without buffers: nothing to clear.
            bool anyBuffer = false;
            for (uint32_t c = 0; c < channels && !anyBuffer; ++c) anyBuffer = block.channel(c) != nullptr;
            if (anyBuffer) block.clearChannels(0, frames, true);
        } else if (channels != 1 || !block.isChannelEnabled(0)) {
            block.clearDisabledChannels();
        }
    }
}

void SorvaneAudio::processBlock(uint32_t n)
{
    updateCpuMeter();
    setEngineFloatMode();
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
    readTransport(n);

    const uint32_t B = m_blockSize.load(std::memory_order_relaxed);
    if (B == 0) {
        // No rate yet, so no engine block either: the device hears silence.
        AudioBlockList& ports = m_instrument->outputBlocks();
        for (uint32_t port = 0; port < ports.blockCount(); ++port) ports.block(port).clearChannels(0, n, true);
        m_deviceFramesTotal += n;
        return;
    }
    m_passesInBlock = 0;
    uint32_t delivered = 0;
    uint32_t consumed = 0;
    const uint32_t passes = (m_inputFill + n) / B;
    const Routing routing(m_app->getAudioSettings(), m_instrument->inputBlocks(), m_instrument->outputBlocks());

    // What the last engine block still owes the device comes first.
    uint32_t m = std::min(n, m_outputPending);
    m_outputPendingAtStart = m_outputPending;
    if (m > 0) {
        writeOutput(routing, B - m_outputPending, 0, m);
        m_outputPending -= m;
        delivered = m;
    }

    updateInputMeters(routing);

    m = std::min(n, B - m_inputFill);
    if (m > 0) {
        copyInput(routing, 0, m_inputFill, m);
        m_inputFill += m;
        consumed = m;
    }

    for (uint32_t pass = 0; pass < passes; ++pass) {
        dispatchPendingMidi(B);
        m_app->processAudioBlock();
        m_pendingMidi.advance(int32_t(B));
        m_engineFramesTotal += B;
        ++m_passesInBlock;

        m = std::min(n - delivered, B);
        writeOutput(routing, 0, delivered, m);
        delivered += m;
        m_outputPending = B - m;

        m = std::min(n - consumed, B);
        copyInput(routing, consumed, 0, m);
        consumed += m;
        m_inputFill = m;
    }

    clearIdleOutputs(n);
    m_deviceFramesTotal += n;
}
