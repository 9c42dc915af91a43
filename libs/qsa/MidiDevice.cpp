/*
 * Turns received bytes into engine events. feed passes them to the parser, whose callbacks, set in
 * the constructor for inputs only, lead to onShortMessage and onSysEx; dispatchShortMessage
 * bypasses the parser. Without an engine, events are dropped.
 */
#include "libs/qsa/MidiDevice.h"

#include "libs/qsa/AudioEngine.h"
#include "libs/qsa/BaseDriver.h"

namespace Hcy::QSA {

MidiDevice::MidiDevice(BaseDriver* driver, bool isOutput) : m_driver(driver), m_isOutput(isOutput ? 1 : 0)
{
    // Output ports only use the parser's state machine, never its reports.
    if (m_isOutput) return;
    // The time comes back as two halves: low 2 and high 1 give 0x100000002. The cast precedes the
    // shift, which would otherwise overflow 32 bits.
    m_parser.setShortMessageCallback([this](uint32_t message, uint32_t timeLow, uint32_t timeHigh) {
        onShortMessage(message, uint64_t(timeHigh) << 32 | timeLow);
    });
    m_parser.setSysExCallback([this](const Hcy::AB::SysExRecordShared& event) { onSysEx(event); });
}

MidiDevice::~MidiDevice() = default;

bool MidiDevice::reservedQuery() { return false; }

AudioEngine* MidiDevice::getEngine() const { return m_driver ? m_driver->getOwner() : nullptr; }

void MidiDevice::feed(const uint8_t* bytes, uint32_t count, uint64_t time)
{
    m_parser.parse(bytes, count, uint32_t(time), uint32_t(time >> 32));
}

void MidiDevice::onShortMessage(uint32_t message, uint64_t time)
{
    Hcy::AB::MidiEvent event;
    event.size = 32;
    event.kind = Hcy::AB::kMidiShortMessage;
    event.frame = 0;
    // Read per event, so a changed id applies from the next one; -1 until one is set.
    event.port = portId();
    event.setMessageWord(message);
    event.length = 0;
    event.time = time;
    if (AudioEngine* engine = getEngine()) engine->queueMidiEvent(this, event);
}

void MidiDevice::onSysEx(const Hcy::AB::SysExRecordShared& event)
{
    AudioEngine* engine = getEngine();
    if (!event || !engine || !engine->sysExEnabled()) return;
    // Stamped in the shared record itself, before the engine gets it.
    event->port = portId();
    engine->sysExReceived(this, event);
}

void MidiDevice::dispatchShortMessage(Hcy::AB::MidiEvent event)
{
    // Changes only this by-value copy, not the caller's event.
    event.port = portId();
    if (AudioEngine* engine = getEngine()) engine->queueMidiEvent(this, event);
}

} // namespace Hcy::QSA
