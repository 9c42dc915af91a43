#pragma once
// The engine side of the audio bridge: an instrument declares how its input
// and output channels are grouped into blocks and renders one block when the
// bridge asks. The bridge (InterfaceBase) owns the instrument and drives it
// once per device block; the instrument owns its two block lists.

#include <cstdint>

#include "libs/ab/AudioBlockList.h"
#include "libs/gp/String.h"

namespace Hcy::AB {

class InterfaceBase;

// What the bridge asks about one block of channels.
struct BlockInfo {
    // In: the room for a name (0 when only the layout is wanted).
    uint32_t maxNameLength = 0;
    // Out.
    Hcy::GP::String name;
    int32_t arrangement = 0;
};

struct ParameterInfo {
    uint32_t maxNameLength = 0;
    Hcy::GP::String name;
    Hcy::GP::String secondText;
    int32_t word = 0;
    int32_t flag = 0;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float defaultValue = 0.0f;
    int32_t further[3] = {};
};

class IInstrument {
public:
    // `host` drives the instrument; `value` is the engine's tag (1).
    IInstrument(InterfaceBase* host, int32_t value);
    // Releases both block lists.
    virtual ~IInstrument();
    IInstrument(const IInstrument&) = delete;
    IInstrument& operator=(const IInstrument&) = delete;

    virtual bool open();
    virtual void close();
    // Raise and lower the application's "host busy" nesting count.
    virtual void enterHostBusy();
    virtual void leaveHostBusy();
    // Renders `frames` frames from the input lists into the output lists.
    // Audio thread: no allocation, no blocking lock.
    virtual void process(uint32_t frames) = 0;
    // After process: whether it left every output port's samples as they
    // were before it (a block at rest), so that what the host did to them
    // after the last block (its clamp) stands. False unless it knows.
    virtual bool outputsUntouched() const { return false; }
    // After process: whether the blocks that follow would rest as this one
    // did unless something changes first (the audio engine's atRest).
    virtual bool atRest() const { return false; }
    // Called once by the bridge's start, after sampleRateChanged.
    virtual void activate() = 0;
    // A channel was switched on or off while the bridge runs.
    virtual void channelLayoutChanged() = 0;
    virtual void sampleRateChanged(uint32_t rate) = 0;
    virtual void hostNotify(int32_t value);
    virtual bool supportsSampleRate(uint32_t rate);
    // Mono when the host has exactly one channel in that direction, else
    // stereo. The name (of block index + 1) fits the room: 0 none, 1 the
    // bare number; inputs 2 "I1", 3 "In1", 4 and more "In 1"; outputs 2 and
    // 3 "O1", 4 "Out1", 5 and more "Out 1" (formats from the "lib"
    // catalogue).
    virtual void getInputBlockInfo(uint32_t blockIndex, BlockInfo& info);
    virtual void getOutputBlockInfo(uint32_t blockIndex, BlockInfo& info);
    virtual void getProgramName(int32_t index, Hcy::GP::String& text);
    virtual void getSecondaryName(int32_t index, Hcy::GP::String& text);
    virtual void getParameterName(int32_t index, uint32_t maxLength, Hcy::GP::String& text);
    virtual void getParameterInfo(int32_t index, ParameterInfo& info);
    virtual float getParameterValue(int32_t index);
    virtual void setParameterValue(int32_t index, float value, int32_t flags);
    virtual bool getParameterText(int32_t index, float value, Hcy::GP::String& text);
    virtual bool parseParameterText(int32_t index, const Hcy::GP::String& text, float& value);
    virtual float denormalise(int32_t index, float x);
    virtual float normalise(int32_t index, float x);

    InterfaceBase* host() const { return m_host; }
    int32_t value() const { return m_value; }
    AudioBlockList& inputBlocks() { return m_inputs; }
    AudioBlockList& outputBlocks() { return m_outputs; }

private:
    void blockInfo(uint32_t blockIndex, BlockInfo& info, bool output);

    InterfaceBase* m_host;
    int32_t m_value;
    AudioBlockList m_inputs;
    AudioBlockList m_outputs;
};

} // namespace Hcy::AB
