/*
 * Supplies what the library's audio devices share: an input and an output block, the float buffers
 * behind them and the on/off state of their channels. A concrete device answers for its state,
 * block size and channel counts; prepareBuffers turns those answers into buffer tables and binds
 * them to the blocks, which gives the enable calls a channel range to check against. While the
 * device runs, deliverBlock passes both blocks to the engine reached through the driver. A table
 * must be unbound from its block before it is freed.
 */
#include "libs/qsa/AudioDevice.h"

#include "libs/gp/RegularAllocator.h"
#include "libs/qsa/AudioEngine.h"
#include "libs/qsa/BaseDriver.h"

namespace Hcy::QSA {

namespace {

// A new block has no channels and channels 0-31 off: a channel carries audio
// only after it has been switched on.
void disableFirstChannels(Hcy::AB::AudioBlock& block)
{
    block.disabledChannels().clear();
    block.disabledChannels().words[0] = 0xFFFFFFFFu;
}

float** makeBufferTable(uint32_t channels, uint32_t frames)
{
    float** table = new float*[channels]();
    for (uint32_t c = 0; c < channels; ++c) {
        // Zero frames still allocates one float, so a finished table holds no null entry.
        void* memory = Hcy::GP::alignedOperatorNew(size_t(frames ? frames : 1) * sizeof(float));
        if (!memory) {
            // Undo the partial work before throwing: if channel 2 fails, buffers 0 and 1 go first,
            // then the table.
            for (uint32_t k = 0; k < c; ++k) Hcy::GP::alignedOperatorDelete(table[k]);
            delete[] table;
            throw std::bad_alloc();
        }
        table[c] = static_cast<float*>(memory);
    }
    return table;
}

// Takes the pointer by reference to null it, so a second call does nothing. The channel count must
// be the one the table was made with.
void freeBufferTable(float**& table, uint32_t channels)
{
    if (!table) return;
    for (uint32_t c = 0; c < channels; ++c) Hcy::GP::alignedOperatorDelete(table[c]);
    delete[] table;
    table = nullptr;
}

} // namespace

AudioDevice::AudioDevice(BaseDriver* driver) : m_driver(driver), m_input(0), m_output(0)
{
    disableFirstChannels(m_input);
    disableFirstChannels(m_output);
}

AudioDevice::~AudioDevice()
{
    // The blocks only borrow the tables: unbind them before the buffers go.
    m_input.freeOwnedBuffers();
    m_output.freeOwnedBuffers();
    // Inside a destructor these virtual calls run this class's versions, even if a derived device
    // overrides them.
    freeInputBuffers();
    freeOutputBuffers();
}

AudioEngine* AudioDevice::getEngine() const { return m_driver ? m_driver->getOwner() : nullptr; }

bool AudioDevice::reservedQuery() { return false; }

bool AudioDevice::getClockSourceNames(std::vector<std::string>& names)
{
    names.clear();
    return false;
}
bool AudioDevice::getClockSource(int32_t& index)
{
    index = 0;
    return false;
}
bool AudioDevice::setClockSource(int32_t) { return false; }
bool AudioDevice::hasMultipleClockSources() { return false; }
bool AudioDevice::hasControlPanel() { return false; }
bool AudioDevice::showControlPanel(void*) { return false; }

// The range comes from the block, not from the device, so channels are refused until buffers are
// bound. The answer is preset to off for the refused cases.
bool AudioDevice::channelEnabled(Hcy::AB::AudioBlock& block, uint32_t channel, bool& enabled)
{
    enabled = false;
    if (!isOpen() || channel >= block.channelCount()) return false;
    enabled = !block.disabledChannels().test(channel);
    return true;
}

// A running device is used as it is bound, since prepareBuffers would refuse it; a stopped one is
// prepared first, which also zeroes its samples. The set stores the opposite of the flag passed
// in.
bool AudioDevice::setChannelEnabled(Hcy::AB::AudioBlock& block, uint32_t channel, bool enabled)
{
    if (!isOpen()) return false;
    // The block learns its channel count from the buffers.
    if (!isRunning() && !prepareBuffers()) return false;
    if (channel >= block.channelCount()) return false;
    block.disabledChannels().set(channel, !enabled);
    return true;
}

bool AudioDevice::isOutputChannelEnabled(uint32_t channel, bool& enabled) { return channelEnabled(m_output, channel, enabled); }
bool AudioDevice::isInputChannelEnabled(uint32_t channel, bool& enabled) { return channelEnabled(m_input, channel, enabled); }
bool AudioDevice::setOutputChannelEnabled(uint32_t channel, bool enabled) { return setChannelEnabled(m_output, channel, enabled); }
bool AudioDevice::setInputChannelEnabled(uint32_t channel, bool enabled) { return setChannelEnabled(m_input, channel, enabled); }

bool AudioDevice::channelName(uint32_t channel, bool output, Hcy::GP::String& text)
{
    if (!isOpen()) {
        text.clear();
        return false;
    }
    text = getName();
    // Stays 0 if the count query fails without writing, which yields the bare device name, as a
    // single channel does.
    uint32_t count = 0;
    if (output) getOutputChannelCount(count);
    else getInputChannelCount(count);
    if (count <= 1) return true;
    if (count == 2 && channel < 2) {
        text += channel == 0 ? u" L" : u" R";
        return true;
    }
    text += output ? u" Out " : u" In ";
    text += Hcy::GP::wideFromNarrow(std::to_string(channel));
    return true;
}

bool AudioDevice::getOutputChannelName(uint32_t channel, Hcy::GP::String& text) { return channelName(channel, true, text); }
bool AudioDevice::getInputChannelName(uint32_t channel, Hcy::GP::String& text) { return channelName(channel, false, text); }

void AudioDevice::deliverBlock(uint64_t inputTime, uint64_t outputTime)
{
    if (inputTime == 0) {
        uint32_t rate = 44100;
        getSampleRate(rate);
        // A device that reports a rate of 0 would divide by zero.
        if (rate == 0) rate = 44100;
        // The cast keeps the product in 64 bits: 8192 frames times 1000000 already exceeds 32. At
        // a rate of 48000, a block of 480 frames puts the start 10000 microseconds back.
        inputTime = currentTimeMicroseconds() - uint64_t(m_input.frames()) * 1000000u / rate;
    }
    if (AudioEngine* engine = getEngine()) engine->process(this, m_input, inputTime, m_output, outputTime);
}

void AudioDevice::serviceBuffer() {}

void AudioDevice::notifySampleRate()
{
    uint32_t rate = 0;
    if (!getSampleRate(rate)) return;
    if (AudioEngine* engine = getEngine()) engine->sampleRateChanged(this, rate);
}

// Refused while running, because the callback thread may be using the buffers. Each side is
// allocated, bound and cleared in that order; if the output count can't be read, the input side
// has already been redone.
bool AudioDevice::prepareBuffers()
{
    if (!isOpen() || isRunning()) return false;
    uint32_t frames = 0;
    uint32_t inputs = 0;
    if (!getBlockSize(frames) || !getInputChannelCount(inputs)) return false;
    allocateInputBuffers(inputs, frames);
    m_input.bindBuffers(inputs, frames, m_inputBuffers, true);
    m_input.clearChannels(0, frames, true);

    uint32_t outputs = 0;
    if (!getOutputChannelCount(outputs)) return false;
    allocateOutputBuffers(outputs, frames);
    m_output.bindBuffers(outputs, frames, m_outputBuffers, true);
    m_output.clearChannels(0, frames, true);
    return true;
}

// The recorded figures are the table's capacity: one of 8 channels by 512 frames serves a request
// for 2 by 256 and keeps its figures, while 2 by 1024 replaces it with exactly that size.
void AudioDevice::allocateInputBuffers(uint32_t channels, uint32_t frames)
{
    if (m_inputBuffers && m_inputChannels >= channels && m_inputFrames >= frames) return;
    m_input.freeOwnedBuffers();
    freeInputBuffers();
    if (channels) m_inputBuffers = makeBufferTable(channels, frames);
    m_inputChannels = channels;
    m_inputFrames = frames;
}

void AudioDevice::allocateOutputBuffers(uint32_t channels, uint32_t frames)
{
    if (m_outputBuffers && m_outputChannels >= channels && m_outputFrames >= frames) return;
    m_output.freeOwnedBuffers();
    freeOutputBuffers();
    if (channels) m_outputBuffers = makeBufferTable(channels, frames);
    m_outputChannels = channels;
    m_outputFrames = frames;
}

void AudioDevice::freeInputBuffers()
{
    // Freeing needs the old channel count, so the figures are reset afterwards.
    freeBufferTable(m_inputBuffers, m_inputChannels);
    m_inputChannels = 0;
    m_inputFrames = 0;
}

void AudioDevice::freeOutputBuffers()
{
    freeBufferTable(m_outputBuffers, m_outputChannels);
    m_outputChannels = 0;
    m_outputFrames = 0;
}

void AudioDevice::setClockMaster(bool master) { m_clockMaster = master; }

// Asks through the virtual queries, so a device that overrides them is heard. The flag counts only
// when the query itself succeeds.
bool AudioDevice::hasEnabledChannels()
{
    bool enabled = false;
    for (uint32_t c = 0; c < m_input.channelCount(); ++c)
        if (isInputChannelEnabled(c, enabled) && enabled) return true;
    for (uint32_t c = 0; c < m_output.channelCount(); ++c)
        if (isOutputChannelEnabled(c, enabled) && enabled) return true;
    return false;
}

} // namespace Hcy::QSA
