/*
 * Drives the instrument between two sets of block lists, the interface's own and the instrument's.
 * At equal rates the device buffers are bound straight into the instrument's lists; otherwise they
 * are bound into the own lists and two converters carry the audio across. A rate change picks the
 * engine rate, sets up the converters and then chooses the lists, all under the lock that
 * tryBeginBlock takes for a block and endBlock gives back. Channel masks outlive the lists and are
 * written into them again whenever these are chosen.
 */
#include "libs/ab/Interface/InterfaceBase.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

#if defined(__x86_64__) || defined(__i386__)
#endif

#include "libs/ab/Interface/Transport.h"
#include "libs/gp/FloatMode.h"
#include "libs/gp/Thread.h"

namespace Hcy::AB {

namespace {

// Atomic because a test may swap the counter while another thread is measuring a block.
std::atomic<int64_t (*)()> g_counter{&Hcy::GP::queryPerformanceCounter};

int64_t readCounter() { return g_counter.load(std::memory_order_relaxed)(); }

// Engine rate over device rate: {1, 2} turns a device rate of 96000 into an engine rate of 48000.
struct RatioPair {
    uint32_t numerator;
    uint32_t denominator;
};
// Lower engine rates first (the engine then runs cheaper), then higher ones.
constexpr RatioPair kRatioSearch[] = {{1, 1}, {1, 2}, {2, 3}, {3, 4}, {1, 3}, {1, 4},
                                      {2, 1}, {3, 2}, {4, 3}, {3, 1}, {4, 1}};

// Turns ticks per frame into load. At 44100 Hz and a counter of 1000000 ticks a second the factor
// is 4.851; a block of 441 frames that takes 10000 ticks then reads 10000 / 441 * 4.851 = 110.
float loadFactorFor(uint32_t rate) { return float(rate) * 110.0f / float(Hcy::GP::queryPerformanceFrequency()); }

} // namespace

// The list is tied to the allocator before the allocator is set up in the body, so no node may be
// requested until this has finished.
InterfaceBase::EventChannel::EventChannel(uint32_t nodes, uint32_t growth) : list(allocator)
{
    initEventAllocator(allocator, nodes, growth);
}

// The device lists start out as the own lists, so deviceInputList and deviceOutputList are valid
// before a start. The engine lists stay null until then, which other methods use as the sign that
// there is nothing to configure.
InterfaceBase::InterfaceBase(uint32_t inputs, uint32_t outputs)
    : m_inputCount(inputs),
      m_outputCount(outputs),
      m_events0(1000, 1000),
      m_events1(10, 10),
      m_loadFactor(loadFactorFor(44100)),
      m_deviceInputs(&m_ownInputs),
      m_deviceOutputs(&m_ownOutputs)
{
}

InterfaceBase::~InterfaceBase()
{
    // Blocks that borrow device buffers must not outlive the instrument's
    // lists they point into.
    m_instrument.reset();
}

void InterfaceBase::setCounterForTest(int64_t (*counter)())
{
    // Null brings back the real counter, so the stored pointer can be called without a test.
    g_counter.store(counter ? counter : &Hcy::GP::queryPerformanceCounter);
}

// Takes no lock and destroys the instrument held before. The engine list pointers refer into that
// one once started, so a replacement belongs before start or after stop.
void InterfaceBase::setInstrument(std::unique_ptr<IInstrument> instrument) { m_instrument = std::move(instrument); }

bool InterfaceBase::start()
{
    if (!m_instrument || !m_instrument->open()) return false;
    {
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        // configureBlockLists does nothing while these are null, so they are set before it is
        // called.
        m_engineInputs = &m_instrument->inputBlocks();
        m_engineOutputs = &m_instrument->outputBlocks();
        // Both sets get the same layout from the same instrument; a block index and its mask
        // therefore mean the same channels in either.
        buildInputBlocks(m_ownInputs);
        buildInputBlocks(*m_engineInputs);
        buildOutputBlocks(m_ownOutputs);
        buildOutputBlocks(*m_engineOutputs);
        // Counts the blocks of the own lists, so it follows their building, and it precedes
        // configureBlockLists, which reads the masks.
        sizeChannelMasks();
        configureBlockLists();
        if (m_resampling) setupResamplers();
    }
    if (m_clock) m_clock->rateChanged();
    const uint32_t rate = engineSampleRate();
    m_instrument->sampleRateChanged(rate);
    m_instrument->activate();
    // From here on, mask changes are also reported to the instrument.
    m_started = true;
    // An engine rate of 0 means no usable rate was found: stay silent until
    // another device rate is set.
    m_ready.store(rate != 0, std::memory_order_release);
    return true;
}

void InterfaceBase::stop()
{
    // Lowered before waiting for the lock, so that new blocks are turned away and only one already
    // running has to finish.
    m_ready.store(false, std::memory_order_release);
    if (!m_instrument) return;
    // A block in progress finishes before the instrument goes.
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    m_instrument->close();
    for (EventChannel* channel : {&m_events0, &m_events1}) {
        // Posted nodes come from the list's allocator too. Moving them into the list first lets
        // the one clear give back both kinds.
        channel->list.mergeFromStack(channel->posted, nullptr);
        channel->list.clear();
    }
    // Without resampling these point into the instrument's lists, so they are turned back to the
    // own lists before the instrument is destroyed.
    m_deviceInputs = &m_ownInputs;
    m_deviceOutputs = &m_ownOutputs;
    m_engineInputs = nullptr;
    m_engineOutputs = nullptr;
    m_instrument.reset();
    m_started = false;
}

void InterfaceBase::hostNotify(int32_t value)
{
    if (m_instrument) m_instrument->hostNotify(value);
}

// Reads the stored rates, so both must be up to date before the call. The output converter runs
// the opposite way to the input converter.
void InterfaceBase::setupResamplers()
{
    const float device = float(deviceSampleRate());
    const float engine = float(engineSampleRate());
    m_inputResampler.setup(device, engine, m_inputCount, 2);
    m_outputResampler.setup(engine, device, m_outputCount, 2);
}

namespace {

// Adds blocks until they cover the engine's channels, so the last may reach past them: 5 channels
// over stereo blocks give 3 blocks with 6 channels. applyMasks switches the surplus one off.
void buildBlocks(AudioBlockList& list, IInstrument* instrument, uint32_t engineChannels, bool output)
{
    list.clear();
    if (!instrument || engineChannels == 0) return;
    uint32_t total = 0;
    for (uint32_t index = 0; total < engineChannels; ++index) {
        BlockInfo info;
        info.maxNameLength = 0;
        if (output) instrument->getOutputBlockInfo(index, info);
        else instrument->getInputBlockInfo(index, info);
        const uint32_t channels = channelCountOfArrangement(info.arrangement);
        // A block without channels ends the list; the total would not grow and the loop might
        // never finish.
        if (channels == 0) break;
        list.addBlock(std::make_unique<AudioBlock>(info.arrangement));
        total += channels;
    }
}

// Masks set earlier survive a new size; added blocks start at 0, which means all channels on.
void resizeMasks(std::unique_ptr<std::atomic<uint32_t>[]>& masks, uint32_t& count, uint32_t wanted)
{
    if (wanted == count) return;
    auto resized = std::make_unique<std::atomic<uint32_t>[]>(wanted);
    for (uint32_t i = 0; i < wanted; ++i)
        resized[i].store(i < count ? masks[i].load(std::memory_order_relaxed) : 0u, std::memory_order_relaxed);
    masks = std::move(resized);
    count = wanted;
}

} // namespace

void InterfaceBase::buildInputBlocks(AudioBlockList& list) { buildBlocks(list, m_instrument.get(), m_inputCount, false); }
void InterfaceBase::buildOutputBlocks(AudioBlockList& list) { buildBlocks(list, m_instrument.get(), m_outputCount, true); }

void InterfaceBase::sizeChannelMasks()
{
    resizeMasks(m_inputMasks, m_inputMaskCount, m_ownInputs.blockCount());
    resizeMasks(m_outputMasks, m_outputMaskCount, m_ownOutputs.blockCount());
}

uint32_t InterfaceBase::inputMask(uint32_t block) const
{
    // A block without a mask counts as fully enabled.
    return block < m_inputMaskCount ? m_inputMasks[block].load(std::memory_order_relaxed) : 0;
}
uint32_t InterfaceBase::outputMask(uint32_t block) const
{
    return block < m_outputMaskCount ? m_outputMasks[block].load(std::memory_order_relaxed) : 0;
}

// Without an instrument any rate passes, so the engine rate simply follows the device rate.
bool InterfaceBase::supports(uint32_t rate) const { return !m_instrument || m_instrument->supportsSampleRate(rate); }

bool InterfaceBase::findRateRatio(uint32_t rate, uint32_t& engineRate, uint32_t& numerator, uint32_t& denominator) const
{
    for (const RatioPair& pair : kRatioSearch) {
        // The product is formed in 64 bits so that it cannot overflow; a fraction is cut off, so
        // 22050 * 3 / 4 gives 16537.
        const uint32_t candidate = uint32_t(uint64_t(rate) * pair.numerator / pair.denominator);
        if (supports(candidate)) {
            engineRate = candidate;
            numerator = pair.numerator;
            denominator = pair.denominator;
            return true;
        }
    }
    // The caller's values are left as they were when no pair fits.
    return false;
}

uint32_t InterfaceBase::findEngineRate(uint32_t deviceRate, uint32_t& numerator, uint32_t& denominator) const
{
    numerator = denominator = 1;
    if (supports(deviceRate)) return deviceRate;
    uint32_t engine = 0;
    if (findRateRatio(deviceRate, engine, numerator, denominator)) return engine;
    // Reached when no simple ratio fits. With a device at 50000 and an instrument that runs only
    // at 44100, the common divisor is 100 and the ratio becomes 441 / 500.
    for (uint32_t fallback : {44100u, 48000u}) {
        // These take the ratio to the fallback rate, which is not wanted: the caller needs the one
        // to the device rate, worked out below.
        uint32_t n = 1, d = 1;
        if (supports(fallback)) engine = fallback;
        else if (!findRateRatio(fallback, engine, n, d)) continue;
        // The ratio to the device's rate, in lowest terms.
        const uint32_t divisor = std::gcd(engine, deviceRate ? deviceRate : 1);
        numerator = engine / divisor;
        denominator = (deviceRate ? deviceRate : 1) / divisor;
        return engine;
    }
    return 0;
}

// Stricter than findEngineRate: the detour over the other standard rate counts only for 48000 and
// 44100, while findEngineRate tries both fallbacks for any rate.
bool InterfaceBase::canRunAt(uint32_t rate) const
{
    uint32_t engine = 0, n = 1, d = 1;
    auto direct = [&](uint32_t r) { return supports(r) || findRateRatio(r, engine, n, d); };
    return direct(rate) || (rate == 48000 && direct(44100)) || (rate == 44100 && direct(48000));
}

void InterfaceBase::setDeviceSampleRate(uint32_t rate)
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    // Stays lowered on both early returns below, which is what keeps the interface silent after a
    // failed change.
    m_ready.store(false, std::memory_order_release);
    m_deviceRate.store(rate, std::memory_order_release);
    // Follows the device rate, not the engine rate, because process divides the ticks by device
    // frames.
    m_loadFactor = loadFactorFor(rate);

    uint32_t numerator = 1, denominator = 1;
    const uint32_t engine = findEngineRate(rate, numerator, denominator);
    m_engineRate.store(engine, std::memory_order_release);
    m_ratioNumerator = numerator;
    m_ratioDenominator = denominator;
    if (engine == 0) return;

    m_resampling = engine != rate;
    if (m_resampling) {
        try {
            setupResamplers();
        } catch (const std::bad_alloc&) {
            // Without its tables the converter would pass nothing: stay silent.
            m_engineRate.store(0, std::memory_order_release);
            return;
        }
        // Scales event positions: an engine at 48000 on a device at 96000 gives 0.5, so device
        // frame 200 becomes engine frame 100.
        m_eventScaling.engineToDeviceRatio = double(engine) / double(rate);
    } else {
        m_eventScaling.engineToDeviceRatio = 1.0;
    }
    // Needs the new engine rate and the resampling flag, so it comes after both.
    configureBlockLists();
    if (m_clock) m_clock->rateChanged();
    if (m_instrument) m_instrument->sampleRateChanged(engine);
    // Can be reached with no instrument set, which is why tryBeginBlock tests for one separately.
    m_ready.store(true, std::memory_order_release);
}

// Both callers hold the interface lock, since a block must not run while the list pointers move.
void InterfaceBase::configureBlockLists()
{
    m_eventScaling.enabled = false;
    if (!m_engineInputs || !m_engineOutputs) return;
    if (m_resampling) {
        m_deviceInputs = &m_ownInputs;
        m_deviceOutputs = &m_ownOutputs;
        // One second of engine audio per channel: no buffer grows while
        // blocks run.
        const uint32_t capacity = engineSampleRate();
        m_engineInputs->setCapacityFrames(capacity, false);
        m_engineInputs->setFramesAndOffset(0, 0, true);
        m_engineOutputs->setCapacityFrames(capacity, true);
        if (m_engineOutputs->startOffset() != 0) m_engineOutputs->setFramesAndOffset(0, m_engineOutputs->frames(), true);
        m_eventScaling.enabled = true;
    } else {
        // The device buffers are bound straight into the instrument's
        // blocks; buffers they owned while resampling go now, not on the
        // audio thread at the next bind.
        for (AudioBlockList* list : {m_engineInputs, m_engineOutputs})
            for (uint32_t b = 0; b < list->blockCount(); ++b) list->block(b).freeOwnedBuffers();
        // Device and instrument now share the same lists, so the instrument works on the bound
        // device buffers with no copy between.
        m_deviceInputs = m_engineInputs;
        m_deviceOutputs = m_engineOutputs;
    }
    // The lists may be newly built or newly chosen, so the masks are written in even when none has
    // changed.
    applyInputMasks();
    applyOutputMasks();
}

void InterfaceBase::suspendProcessing(bool suspend)
{
    // Waits for a block in progress, so once a suspend returns none is running; the count then
    // keeps further ones out after the lock is released.
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    if (suspend) m_suspendCount.fetch_add(1, std::memory_order_acq_rel);
    else if (m_suspendCount.load(std::memory_order_acquire) > 0) m_suspendCount.fetch_sub(1, std::memory_order_acq_rel);
}

// A set bit means the channel is off. Channels from 32 up are refused, as the mask is one 32-bit
// word and a wider shift would be undefined.
void InterfaceBase::setChannelEnabled(bool output, int32_t blockIndex, int32_t channel, bool enabled)
{
    std::atomic<uint32_t>* masks = output ? m_outputMasks.get() : m_inputMasks.get();
    const uint32_t count = output ? m_outputMaskCount : m_inputMaskCount;
    std::atomic<uint32_t>& changes = output ? m_outputMaskChanges : m_inputMaskChanges;
    if (blockIndex < 0 || uint32_t(blockIndex) >= count || channel >= 32) return;
    std::atomic<uint32_t>& mask = masks[blockIndex];
    uint32_t before, after;
    if (channel < 0) {
        after = enabled ? 0u : 0xFFFFFFFFu;
        before = mask.exchange(after, std::memory_order_acq_rel);
    } else if (enabled) {
        before = mask.fetch_and(~(1u << channel), std::memory_order_acq_rel);
        after = before & ~(1u << channel);
    } else {
        before = mask.fetch_or(1u << channel, std::memory_order_acq_rel);
        after = before | (1u << channel);
    }
    // Setting a channel to the state it already has raises no change, so the next block need not
    // apply the masks again.
    if (before != after) changes.fetch_add(1, std::memory_order_acq_rel);
    if (m_started && m_instrument && changes.load(std::memory_order_acquire) != 0) m_instrument->channelLayoutChanged();
}

void InterfaceBase::setInputChannelEnabled(int32_t blockIndex, int32_t channel, bool enabled)
{
    setChannelEnabled(false, blockIndex, channel, enabled);
}

void InterfaceBase::setOutputChannelEnabled(int32_t blockIndex, int32_t channel, bool enabled)
{
    setChannelEnabled(true, blockIndex, channel, enabled);
}

void InterfaceBase::applyInputMasks() { applyMasks(false); }
void InterfaceBase::applyOutputMasks() { applyMasks(true); }

// The counter is cleared before the masks are read: a change that arrives during the pass raises
// it again and is picked up by the next block.
void InterfaceBase::applyMasks(bool output)
{
    (output ? m_outputMaskChanges : m_inputMaskChanges).exchange(0, std::memory_order_acq_rel);
    AudioBlockList* engineList = output ? m_engineOutputs : m_engineInputs;
    AudioBlockList* ownList = output ? &m_ownOutputs : &m_ownInputs;
    const uint32_t engineChannels = output ? m_outputCount : m_inputCount;
    for (AudioBlockList* list : {engineList, ownList}) {
        if (!list) continue;
        uint32_t first = 0;
        for (uint32_t b = 0; b < list->blockCount(); ++b) {
            AudioBlock& block = list->block(b);
            const uint32_t channels = block.channelCount();
            // Bits of channels the block lacks are set as well: a stereo block starts at
            // 0xFFFFFFFC, so switching both channels off gives all ones, the test for a fully
            // disabled block. With 5 engine channels, the third stereo block starts at channel 4
            // and gets 0xFFFFFFFE, which leaves only its first channel on.
            uint32_t m = channels >= 32 ? 0u : ~0u << channels;
            if (first >= engineChannels) m = ~0u;
            else if (engineChannels - first < 32) m |= ~0u << (engineChannels - first);
            m |= output ? outputMask(b) : inputMask(b);
            if (m == ~0u) {
                block.setAllDisabled(true);
            } else {
                block.setAllDisabled(false);
                block.disabledChannels().clear();
                block.disabledChannels().words[0] = m;
            }
            first += channels;
        }
    }
}

// Serves positions within a block, by plain ratio; engineFramesFor asks the converter instead,
// whose count is the one the instrument is run with.
uint32_t InterfaceBase::toEngineFrames(uint32_t deviceFrames) const
{
    if (!m_resampling) return deviceFrames;
    return uint32_t(double(deviceFrames) * m_eventScaling.engineToDeviceRatio);
}

uint32_t InterfaceBase::engineFramesFor(uint32_t deviceFrames) const
{
    if (!m_resampling) return deviceFrames;
    return uint32_t(std::max(0, m_inputResampler.outputFrames(int32_t(deviceFrames))));
}

bool InterfaceBase::getTransportInfo(TransportInfo&) { return false; }

bool InterfaceBase::tryBeginBlock(uint32_t)
{
    if (!m_ready.load(std::memory_order_acquire) || m_suspendCount.load(std::memory_order_acquire) > 0) return false;
    // A failed try means another thread holds the lock; the block is given up rather than made to
    // wait.
    if (!m_lock.tryEnter()) return false;
    // A suspend may have come between the first look and the lock: whoever
    // suspended is changing maps now, so this block must not run.
    if (!m_ready.load(std::memory_order_acquire) || m_suspendCount.load(std::memory_order_acquire) > 0 || !m_instrument) {
        // A caller uses endBlock only after true, so a refusal has to release the lock itself.
        m_lock.leave();
        return false;
    }
    return true;
}

void InterfaceBase::endBlock() { m_lock.leave(); }

// Expects the lock from tryBeginBlock, which also made sure of the instrument, and device buffers
// already bound to the device lists.
void InterfaceBase::process()
{
    Hcy::GP::AudioFloatModeScope floatMode;
    const uint32_t n = m_deviceOutputs->frames();
    const int64_t start = readCounter();
    if (m_inputMaskChanges.load(std::memory_order_acquire) != 0) applyInputMasks();
    if (m_outputMaskChanges.load(std::memory_order_acquire) != 0) applyOutputMasks();

    if (!m_resampling) {
        m_instrument->process(n);
    } else {
        // Engine frames that stand for this block's n device frames; the output list is sized to
        // them before the instrument renders.
        const uint32_t e = uint32_t(std::max(0, m_inputResampler.outputFrames(int32_t(n))));
        if (m_engineOutputs->frames() != e) m_engineOutputs->setFramesAndOffset(m_engineOutputs->startOffset(), e, true);
        uint32_t engineFrames;
        if (m_inputCount > 0 && m_deviceInputs->blockCount() > 0) {
            const uint32_t f = m_deviceInputs->block(0).frames();
            const uint32_t g = uint32_t(std::max(0, m_inputResampler.outputFrames(int32_t(f))));
            // Makes room for the converted input before the converter writes it.
            m_engineInputs->setCapacityFrames(g, false);
            engineFrames = g;
            m_inputResampler.process(*m_deviceInputs, *m_engineInputs, int32_t(f));
        } else {
            engineFrames = e;
            // With no input to convert, the input converter is still moved on, because its frame
            // count also sets the length of the coming blocks.
            m_inputResampler.advance(int32_t(e), int32_t(n));
        }
        m_instrument->process(engineFrames);
        m_outputResampler.process(*m_engineOutputs, *m_deviceOutputs, int32_t(engineFrames));
    }

    // The block's incoming events have been read by now.
    m_events0.list.clear();
    // Samples clamped after the last block and left as they were are
    // within the bounds still.
    if (m_clampOutputs && (m_resampling || !m_instrument->outputsUntouched())) m_deviceOutputs->clampAll(1.0f);

    // Taken after conversion and clamping, so the load covers them as well as the instrument.
    const int64_t end = readCounter();
    // Wrap-safe difference of the low 32 bits.
    const int32_t ticks = int32_t(uint32_t(end) - uint32_t(start));
    // An empty block or a counter that did not advance keeps the last load, and the division never
    // meets n = 0.
    if (ticks >= 1 && n > 0) m_cpuLoad.store(float(ticks) / float(n) * m_loadFactor, std::memory_order_relaxed);
}

// Channel 0 has its own queue; any other number lands in the second one.
void InterfaceBase::postEvent(uint32_t channel, const MidiEvent& event)
{
    EventChannel& target = eventChannel(channel);
    EventNode* node;
    try {
        node = target.list.newNode();
    } catch (const std::bad_alloc&) {
        return; // no node to be had: the event is dropped
    }
    node->event = event;
    // Pushed only once the event is filled in, since another thread may take the node from then
    // on.
    target.posted.push(node);
}

// The flag is cleared even for an unknown type, while the size is then left alone.
bool InterfaceBase::getCommandSize(int32_t type, int32_t& size, int32_t& flag)
{
    flag = 0;
    if (type == 0) {
        size = 0;
        return true;
    }
    if (type == 5) {
        size = 272;
        return true;
    }
    return false;
}

bool InterfaceBase::executeCommand(int32_t type, void* record)
{
    if (type == 0) return true;
    if (type != 5) return false;
    auto* command = static_cast<ParameterTextCommand*>(record);
    // An incomplete request writes nothing and still counts as handled. The size must not be 0, or
    // the subtraction below would wrap.
    if (command && command->bufferSize && command->buffer && m_instrument) {
        Hcy::GP::String text;
        m_instrument->getParameterText(command->index, command->value, text);
        const std::string utf8 = Hcy::GP::toUtf8(text);
        // Counted in bytes with one kept for the end mark: a buffer of 8 takes at most 7 bytes of
        // text and the zero.
        const size_t n = std::min<size_t>(utf8.size(), command->bufferSize - 1);
        std::memcpy(command->buffer, utf8.data(), n);
        command->buffer[n] = '\0';
    }
    return true;
}

} // namespace Hcy::AB
