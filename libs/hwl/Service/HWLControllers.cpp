/*
 * Turns LED writes, digits and meter levels into buffered bytes and sends them to the hardware
 * service, next to small per-model requests that go out at once. Display and meter calls end in
 * setLED, which only stores a value and marks it; nothing leaves until flushLEDs runs on the
 * output thread. One buffer type then sends its whole contents, the other up to 32 changed
 * entries. The model classes supply the LED count, the level limit and the tables that map
 * segments, meters and potentiometer groups to indices. Marks survive a flush tried while service
 * or hardware is disconnected.
 */
#include "libs/hwl/Service/HWLControllers.h"

namespace Hcy::HWL2 {

namespace Interfaces {

// Every pattern leaves bit 0 clear, which lets setDigit add the decimal point with an OR: 8 gives
// 254, with the dot 255. A digit above 9 wraps, so 13 shows as 3.
uint8_t LEDDisplay::digitPattern(uint32_t digit)
{
    static constexpr uint8_t kPatterns[10] = {252, 12, 218, 158, 46, 182, 246, 28, 254, 190};
    return kPatterns[digit % 10];
}

bool LEDDisplay::setDigit(uint32_t display, uint32_t digit, bool dot)
{
    return setDisplaySegments(display, uint8_t(digitPattern(digit) | (dot ? 1 : 0)));
}

namespace {
// The zero start matters to setLED: writing 0 to an LED never set before counts as no change.
std::unique_ptr<std::atomic<uint8_t>[]> zeroed(uint32_t count)
{
    auto bytes = std::make_unique<std::atomic<uint8_t>[]>(count);
    for (uint32_t i = 0; i < count; ++i) bytes[i].store(0);
    return bytes;
}
} // namespace

SimpleLEDsImplBase::SimpleLEDsImplBase(uint32_t productId, const Descriptor& descriptor, uint8_t maximumLevel)
    : Controller(productId, descriptor), m_count(descriptor[0]), m_leds(zeroed(descriptor[0]))
{
    m_maximumLevel = maximumLevel;
}

bool SimpleLEDsImplBase::setLED(uint32_t index, uint8_t value)
{
    if (index >= m_count) return false;
    // Clamping comes before the comparison, so with a maximum of 31 a write of 50 followed by 60
    // stores 31 once and the second returns false. Percent values from 128 up pass unchanged.
    value = clampLevel(value);
    if (m_leds[index].load() == value) return false;
    m_leds[index].store(value);
    // Marked after the store: the other way round, a flush in between could clear the mark, send
    // the old value and leave the new one unsent.
    m_dirty.store(true);
    return true;
}

void SimpleLEDsImplBase::flushLEDs(bool force)
{
    // The mark starts out true, so the first flush that may go sends the buffer even if no LED was
    // set.
    if (!mayFlush() || !(force || m_dirty.load())) return;
    m_dirty.store(false);
    Message m(code("lu"), 4 + m_count);
    m.setPayloadWord(0, m_count);
    for (uint32_t i = 0; i < m_count; ++i) {
        const uint8_t v = m_leds[i].load();
        m.setBytes(20 + i, &v, 1);
    }
    sendMessage(m);
}

IncrementalLEDsImplBase::IncrementalLEDsImplBase(uint32_t productId, const Descriptor& descriptor, uint8_t maximumLevel)
    : Controller(productId, descriptor), m_count(descriptor[0]), m_leds(zeroed(descriptor[0])),
      m_flags(zeroed(descriptor[0]))
{
    m_maximumLevel = maximumLevel;
}

bool IncrementalLEDsImplBase::setLED(uint32_t index, uint8_t value)
{
    if (index >= m_count) return false;
    value = clampLevel(value);
    if (m_leds[index].load() == value) return false;
    m_leds[index].store(value);
    m_flags[index].store(1);
    m_dirty.store(true);
    return true;
}

void IncrementalLEDsImplBase::sendAll()
{
    // Flags are cleared before the values are read, so a write that lands in between raises its
    // flag again and is sent by a later flush.
    for (uint32_t i = 0; i < m_count; ++i) m_flags[i].store(0);
    Message m(code("lu"), 4 + m_count);
    m.setPayloadWord(0, m_count);
    for (uint32_t i = 0; i < m_count; ++i) {
        const uint8_t v = m_leds[i].load();
        m.setBytes(20 + i, &v, 1);
    }
    sendMessage(m);
}

void IncrementalLEDsImplBase::flushLEDs(bool force)
{
    if (!mayFlush()) return;
    if (!force && !m_dirty.load()) return;
    m_dirty.store(false);
    if (force) {
        sendAll();
        return;
    }
    uint32_t entries[kMaxEntries];
    uint32_t n = 0;
    for (uint32_t i = 0; i < m_count; ++i) {
        if (!m_flags[i].load()) continue;
        // Reached only at the 33rd flagged LED; exactly 32 changes still go as one incremental
        // message. The flags already cleared in this loop lose nothing, since sendAll sends every
        // LED.
        if (n == kMaxEntries) {
            // More than fit one incremental message: everything.
            sendAll();
            return;
        }
        m_flags[i].store(0);
        entries[n++] = i;
    }
    // The mark can be set with no flag left: a flush may take an LED's flag just before setLED
    // sets the mark, and the next flush then finds nothing to send.
    if (n == 0) return;
    // Always 32 entries of 4 bytes: index (16 bits), 0, value.
    Message m(code("lU"), 4 + 4 * kMaxEntries);
    m.setPayloadWord(0, n);
    for (uint32_t e = 0; e < n; ++e) {
        const uint32_t index = entries[e];
        // The value is read here, after its flag was cleared, so the newest one goes out. The
        // index is low byte first: LED 191 becomes 191, 0, 0, value.
        const uint8_t entry[4] = {uint8_t(index), uint8_t(index >> 8), 0, m_leds[index].load()};
        m.setBytes(20 + 4 * e, entry, 4);
    }
    sendMessage(m);
}

} // namespace Interfaces

namespace Sorvane {

namespace {

// The potentiometers of each calibration group, in sending order.
const std::vector<int32_t>& mesaGroup(uint32_t group)
{
    static const std::vector<int32_t> groups[4] = {
        {39, 38, 37, 36, 23, 22, 21, 20},
        {31, 27, 35, 19, 30, 26, 34, 18, 29, 25, 33, 17, 28, 24, 32, 16},
        {2, 1, 3, 0, 10, 9},
        {6}};
    static const std::vector<int32_t> none;
    // An unknown group yields the empty list, so the calibration loop sends nothing.
    return group < 4 ? groups[group] : none;
}

const std::vector<int32_t>& butteGroup(uint32_t group)
{
    static const std::vector<int32_t> groups[4] = {
        {3, 2, 1, 0, 11, 10, 9, 8}, {6, 14, 16, 15, 17, 18, 7}, {19, 20}, {21}};
    static const std::vector<int32_t> none;
    return group < 4 ? groups[group] : none;
}

} // namespace

namespace PlextonTarn {

// The first descriptor entry sizes the LED buffer and bounds setLED. A maximum of 127 leaves every
// plain level unclamped.
Controller::Controller() : SimpleLEDsImplBase(kProductId, {31, 40, 0, 0, 8, 4, 0}, 127) {}

void Controller::setMode(uint32_t value) { sendWords(code("DsM"), {kProductId, value}); }

bool Controller::getByte(uint8_t& out)
{
    uint32_t word = 0;
    // On failure out keeps the caller's value, unlike the base version, which sets it to 255.
    if (!getWord(code("Cg#"), word)) return false;
    out = uint8_t(word);
    return true;
}

void Controller::setByte(uint8_t value) { sendWords(code("Cs#"), {uint32_t(value)}); }

void Controller::sendEq0()
{
    if (isConnected()) sendWords(code("eq0"), {});
}

void Controller::setMidiLock(bool locked) { sendWords(code("DsL"), {kProductId, locked ? kTrue : 0}); }

// The group is ignored: a single request carries index 0xFFFFFFFF instead of one request per
// potentiometer.
void Controller::setPotiCalibrationMode(uint32_t, uint32_t mode) { sendWords(code("osO"), {uint32_t(-1), mode}); }

Subscription::Subscription() : Hcy::HWL2::Controller(kProductId, {0, 0, 0, 0, 0, 0, 0}) {}

} // namespace PlextonTarn

namespace PlextonMesa {

Controller::Controller() : IncrementalLEDsImplBase(kProductId, {192, 96, 0, 0, 40, 12, 0}, 31) {}

void Controller::setMode(uint32_t value) { sendWords(code("DsM"), {kProductId, value}); }

void Controller::sendEq0()
{
    if (isConnected()) sendWords(code("eq0"), {});
}

void Controller::setPotiCalibrationMode(uint32_t group, uint32_t mode)
{
    // One request per potentiometer, in table order; group 2 makes six. A failed send does not
    // stop the rest.
    for (int32_t index : mesaGroup(group)) sendWords(code("osO"), {uint32_t(index), mode});
}

void Controller::setJogCalibrationValue(uint32_t jog, uint32_t value)
{
    if (serviceVersion() >= kJogCalibrationVersion) sendWords(code("jsO"), {jog, value});
}

bool Controller::getJogCalibrationValue(uint32_t jog, uint32_t& out)
{
    // An older service is never asked, and out stays untouched; once the request is tried, a
    // failed send leaves 255 in it.
    if (serviceVersion() < kJogCalibrationVersion) return false;
    out = 255;
    Message m(code("jgO"), 4, 4);
    m.setPayloadWord(0, jog);
    if (!sendMessage(m)) return false;
    out = m.replyWord(0);
    return true;
}

bool Controller::setDisplaySegments(uint32_t display, uint8_t segments)
{
    static constexpr uint32_t kBases[4] = {48, 56, 168, 160};
    if (display >= 4) return false;
    bool changed = false;
    for (uint32_t i = 0; i < 8; ++i)
        changed |= setLEDClamped(kBases[display] + i, segments >> i & 1 ? Interfaces::kLit : 0);
    return changed;
}

bool Controller::setMeterLevel(uint32_t meter, float level, bool clip)
{
    static constexpr uint32_t kBases[4] = {97, 89, 105, 81};
    static constexpr float kSteps[6] = {0.0f, 0.25f, 0.4f, 0.55f, 0.7f, 0.85f};
    if (meter >= 4) return false;
    bool changed = false;
    // The comparison is strict, so level 0 lights nothing; 0.6 on meter 0 passes four steps and
    // lights LEDs 97 to 100.
    for (uint32_t k = 0; k < 6; ++k) changed |= setLEDClamped(kBases[meter] + k, level > kSteps[k] ? Interfaces::kLit : 0);
    // The seventh LED is the clip light: a level of exactly 1.0 leaves it dark unless clip is set.
    changed |= setLEDClamped(kBases[meter] + 6, level > 1.0f || clip ? Interfaces::kLit : 0);
    return changed;
}

} // namespace PlextonMesa

namespace PlextonButte {

Controller::Controller() : SimpleLEDsImplBase(kProductId, {61, 50, 0, 0, 23, 7, 0}, 31) {}

void Controller::setMode(uint32_t value) { sendWords(code("DsM"), {kProductId, value}); }

void Controller::sendEq0()
{
    if (isConnected()) sendWords(code("eq0"), {});
}

void Controller::setMidiLock(bool locked) { sendWords(code("DsL"), {kProductId, locked ? kTrue : 0}); }

void Controller::setPotiCalibrationMode(uint32_t group, uint32_t mode)
{
    for (int32_t index : butteGroup(group)) sendWords(code("osO"), {uint32_t(index), mode});
}

void Controller::setJogCalibrationValue(uint32_t jog, uint32_t value) { sendWords(code("jsO"), {jog, value}); }

bool Controller::getJogCalibrationValue(uint32_t jog, uint32_t& out)
{
    // Set before the request, so a failed send leaves 255 in out. No service version is checked
    // for this model.
    out = 255;
    Message m(code("jgO"), 4, 4);
    m.setPayloadWord(0, jog);
    if (!sendMessage(m)) return false;
    out = m.replyWord(0);
    return true;
}

bool Controller::setMeterLevel(uint32_t meter, float level, bool clip)
{
    // These LEDs are listed one by one, and the clip lights lie apart from the bars. Level 0.6 on
    // meter 0 lights 20, 21 and 22; exactly 0.5 lights only the first two.
    static constexpr uint32_t kLeds[2][4] = {{20, 21, 22, 23}, {16, 17, 18, 19}};
    static constexpr uint32_t kClip[2] = {0, 36};
    static constexpr float kSteps[4] = {0.0f, 0.25f, 0.5f, 0.75f};
    if (meter >= 2) return false;
    bool changed = false;
    for (uint32_t k = 0; k < 4; ++k) changed |= setLEDClamped(kLeds[meter][k], level > kSteps[k] ? Interfaces::kLit : 0);
    changed |= setLEDClamped(kClip[meter], level > 1.0f || clip ? Interfaces::kLit : 0);
    return changed;
}

} // namespace PlextonButte

} // namespace Sorvane

} // namespace Hcy::HWL2
