/*
 * Handles the report traffic of a HID device between raw bytes and elements. attachHid sets the
 * report lengths that every buffer is sized by, so it has to come first. handleInput compares each
 * report with the last one of the same key and hands the payload, the old payload and a mask of
 * changed bits to processInputReport; the input helpers decode one field from these and dispatch
 * it if it changed. Output runs the other way: fields are written into a kept buffer, the report
 * is marked, and tickCountdowns sends what is marked.
 */
#include "Base/DeviceIO/DeviceIO_HIDBase.h"

#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"

#include <cstring>

DeviceIO_HIDBase::DeviceIO_HIDBase(ControlManager* controls, const Hcy::GP::String& typeName, uint16_t vendorId,
                                   uint16_t productId)
    : DeviceIOBase(controls, typeName, DeviceIOPort::Hid, vendorId, productId), m_vendorId(vendorId),
      m_productId(productId)
{
}

DeviceIO_HIDBase::~DeviceIO_HIDBase() = default;

bool DeviceIO_HIDBase::attachHid(DeviceIOManager* manager, bool keepPorts, int32_t option, int32_t inputLength,
                                 int32_t outputLength, uint16_t vendorId, uint16_t productId)
{
    // Checked before anything is stored, so a refused attach leaves the lengths and buffers as
    // they were.
    if (vendorId != m_vendorId || productId != m_productId || inputLength < 0 || outputLength < 0) return false;
    m_inputLength = inputLength;
    m_outputLength = outputLength;
    // One byte more than the payload, because a report's byte 0 comes before it.
    m_mask.assign(size_t(inputLength) + 1, 0);
    // Makes the buffer of key 0 now, so that the read thread need not allocate it.
    previousReport(0);
    return DeviceIOBase::attach(manager, keepPorts, option);
}

void DeviceIO_HIDBase::clearControls()
{
    // The buffers go together with the lengths they were sized by. An empty m_mask makes
    // handleInput refuse reports until the next attachHid.
    m_inputLength = 0;
    m_outputLength = 0;
    m_mask.clear();
    m_mask.shrink_to_fit();
    m_previous.clear();
    m_outputs.clear();
    clearLastTouchedControl();
    DeviceIOBase::clearControls();
}

std::vector<uint8_t>* DeviceIO_HIDBase::findPreviousReport(int32_t reportKey)
{
    auto it = m_previous.find(reportKey);
    // A buffer that was made but has not yet held a report counts as none; previousReport returns
    // it anyway, filled with zeros.
    return it != m_previous.end() && it->second.seen ? &it->second.bytes : nullptr;
}

std::vector<uint8_t>* DeviceIO_HIDBase::previousReport(int32_t reportKey)
{
    auto it = m_previous.find(reportKey);
    if (it == m_previous.end())
        it = m_previous.emplace(reportKey, PreviousReport{std::vector<uint8_t>(size_t(m_inputLength) + 1, 0), false})
                 .first;
    return &it->second.bytes;
}

// A bit is 1 where the reports differ: 0x05 against 0x04 gives 0x01.
void DeviceIO_HIDBase::computeChangeMask(int32_t count, const uint8_t* report, const uint8_t* previous, uint8_t* mask)
{
    for (int32_t i = 0; i < count; ++i) mask[i] = uint8_t(report[i] ^ previous[i]);
}

// Read thread: no allocation once the key's buffer exists, no waiting.
bool DeviceIO_HIDBase::handleInput(const DeviceIOPort&, const DeviceIOMessage& message)
{
    // A short report is refused, since the whole length is compared and copied below; bytes past
    // the expected length are ignored.
    if (m_mask.empty() || !message.report || message.reportLength < m_inputLength + 1) return false;
    const uint8_t* report = message.report;
    const uint8_t* payload = report + 1;
    const int32_t key = reportKey(payload);
    // A filtered report counts as handled but is not remembered, so the next one is compared with
    // the last that got through.
    if (filterInputReport(payload, m_inputLength, key)) return true;
    auto it = m_previous.find(key);
    if (it == m_previous.end()) {
        // A key's first report allocates its buffer here, once.
        previousReport(key);
        it = m_previous.find(key);
        if (it == m_previous.end()) return false;
    }
    PreviousReport& previous = it->second;
    const bool isFirst = !previous.seen;
    uint8_t* previousBytes = previous.bytes.data();
    computeChangeMask(m_inputLength + 1, report, previousBytes, m_mask.data());
    // Must run before the copy below, which overwrites the old payload it reads. The first report
    // of a key is compared with zeros, so its mask shows the set bits, not real changes; isFirst
    // tells.
    processInputReport(payload, previousBytes + 1, m_mask.data() + 1, m_inputLength, key, isFirst);
    std::memcpy(previousBytes, report, size_t(m_inputLength) + 1);
    previous.seen = true;
    return true;
}

void DeviceIO_HIDBase::tickCountdowns()
{
    DeviceIOBase::tickCountdowns();
    // Updating comes before sending, so what changes in this tick goes out in the same tick.
    updateOutputReports();
    sendDirtyOutputReports();
}

// Returns the payload, one byte into the buffer; outputReport gives the whole buffer with byte 0.
// A new buffer starts as zeros.
uint8_t* DeviceIO_HIDBase::findReportFieldById(int32_t reportKey)
{
    auto it = m_outputs.find(reportKey);
    if (it == m_outputs.end()) it = m_outputs.emplace(reportKey, std::vector<uint8_t>(size_t(m_outputLength) + 1, 0)).first;
    return it->second.data() + 1;
}

void DeviceIO_HIDBase::findReportField(int32_t reportId)
{
    // Marks the report for the next sendDirtyOutputReports. Only the low 8 bits of the id count,
    // and an id without a buffer is ignored, so findReportFieldById has to come first.
    const int32_t id = reportId & 0xFF;
    if (m_outputs.count(id)) m_dirty.insert(id);
}

const std::vector<uint8_t>* DeviceIO_HIDBase::outputReport(int32_t reportKey) const
{
    auto it = m_outputs.find(reportKey);
    return it == m_outputs.end() ? nullptr : &it->second;
}

void DeviceIO_HIDBase::sendDirtyOutputReports()
{
    for (int32_t id : m_dirty) {
        auto it = m_outputs.find(id);
        // An id marked before clearControls emptied the buffers may have none left.
        if (it == m_outputs.end()) continue;
        DeviceIOMessage message;
        message.kind = DeviceIOPort::Hid;
        message.reportLength = m_outputLength + 1;
        message.report = it->second.data();
        if (DeviceIOManager* owner = manager()) owner->sendDeviceMessage(this, message);
    }
    // Marks are dropped even when there was no manager to send through.
    m_dirty.clear();
}

namespace {

float asFloat(const ControlValue& value)
{
    switch (value.type) {
    case ControlValue::Bool: return value.payload.b ? 1.0f : 0.0f;
    case ControlValue::Int: return float(value.payload.i);
    case ControlValue::Float: return value.payload.f;
    default: return 0.0f;
    }
}

} // namespace

uint32_t DeviceIO_HIDBase::outputBits(const DeviceIOControl& control, uint8_t* reportData, int32_t byteIndex,
                                      int32_t bitShift, int32_t bitCount, const ControlValue& value)
{
    const float v = value.type == ControlValue::Float ? value.payload.f : asFloat(value);
    const float lo = asFloat(control.rangeLow), hi = asFloat(control.rangeHigh);
    // The value is a position of 0..1 within the element's range: 0.5 in 0..127 gives 63.5,
    // written as 63.
    const double scaled = double(hi - lo) * double(v) + double(lo);
    // Truncated toward zero; a value no integer holds (NaN, huge) and a
    // negative one both take the field's largest value, as an unsigned
    // comparison of the truncated number would.
    int64_t raw = scaled == scaled && scaled > -9.0e18 && scaled < 9.0e18 ? int64_t(scaled) : -1;
    const uint64_t limit = bitCount >= 32 ? 0xFFFFFFFFull : bitCount <= 0 ? 0 : (uint64_t(1) << bitCount) - 1;
    uint64_t field = uint64_t(raw);
    if (raw < 0 || field > limit) field = limit;
    // Only a field of up to 8 bits is written, and only inside the report; the return value is the
    // same either way, so the caller can place a wider field itself.
    if (reportData && bitCount >= 0 && bitCount <= 8 && bitShift >= 0 && bitShift <= 7 && byteIndex >= 0 &&
        byteIndex < m_outputLength) {
        // Only the field's own bits change: 5 in 3 bits at shift 2 clears 0x1C and sets 0x14.
        const uint8_t clear = uint8_t(limit << bitShift), set = uint8_t(field << bitShift);
        reportData[byteIndex] = uint8_t((reportData[byteIndex] & ~clear) | set);
    }
    return uint32_t(field);
}

bool DeviceIO_HIDBase::dispatchTouched(DeviceIOControl* control, const ControlValue& value)
{
    // While input is blocked the control is still recorded and reported as handled, so it can be
    // found as last touched without acting.
    if (dispatchValue(control, value) || isInputBlocked()) {
        m_lastTouched.store(control, std::memory_order_release);
        return true;
    }
    return false;
}

namespace {
// A two-byte field in an 8-byte payload can start at 6 at the latest.
inline bool inPayload(int32_t index, int32_t width, int32_t length) { return index >= 0 && index + width <= length; }
} // namespace

bool DeviceIO_HIDBase::inputBit(DeviceIOControl* control, int32_t byteIndex, int32_t bitIndex, const uint8_t* payload,
                                const uint8_t* mask)
{
    if (!inPayload(byteIndex, 1, m_inputLength) || bitIndex < 0 || bitIndex > 7) return false;
    const uint8_t bit = uint8_t(1u << bitIndex);
    if (!(mask[byteIndex] & bit)) return false;
    // Recorded before dispatching, so the control counts as touched even when nothing takes its
    // value.
    m_lastTouched.store(control, std::memory_order_release);
    return dispatchTouched(control, ControlValue::fromFloat(payload[byteIndex] & bit ? 1.0f : 0.0f));
}

bool DeviceIO_HIDBase::inputByte(DeviceIOControl* control, int32_t byteIndex, const uint8_t* payload,
                                 const uint8_t* mask, bool isSigned)
{
    if (!inPayload(byteIndex, 1, m_inputLength) || mask[byteIndex] == 0) return false;
    m_lastTouched.store(control, std::memory_order_release);
    const uint8_t b = payload[byteIndex];
    // 0xFF reads as 255, or as -1 when signed.
    return dispatchTouched(control, ControlValue::fromFloat(isSigned ? float(int8_t(b)) : float(b)));
}

bool DeviceIO_HIDBase::inputWord(DeviceIOControl* control, int32_t byteIndex, const uint8_t* payload,
                                 const uint8_t* mask, bool isSigned)
{
    if (!inPayload(byteIndex, 2, m_inputLength) || (mask[byteIndex] | mask[byteIndex + 1]) == 0) return false;
    m_lastTouched.store(control, std::memory_order_release);
    // Low byte first: 0x34, 0x12 is 0x1234. A change in either byte dispatches the whole word.
    const uint16_t w = uint16_t(payload[byteIndex] | (payload[byteIndex + 1] << 8));
    return dispatchTouched(control, ControlValue::fromFloat(isSigned ? float(int16_t(w)) : float(w)));
}

// Takes the shorter way round a 16-bit counter: from 65530 to 4 is -65526, corrected to 10, and
// back again is -10. Exactly half a turn, 32768, keeps its sign.
int32_t DeviceIO_HIDBase::wordDelta(uint16_t previous, uint16_t now)
{
    int32_t d = int32_t(now) - int32_t(previous);
    if (d > 32768) d -= 65536;
    if (d < -32768) d += 65536;
    return d;
}

bool DeviceIO_HIDBase::inputWordDelta(DeviceIOControl* control, int32_t byteIndex, const uint8_t* payload,
                                      const uint8_t* previousPayload, const uint8_t* mask)
{
    if (!inPayload(byteIndex, 2, m_inputLength) || (mask[byteIndex] | mask[byteIndex + 1]) == 0) return false;
    m_lastTouched.store(control, std::memory_order_release);
    const uint16_t now = uint16_t(payload[byteIndex] | (payload[byteIndex + 1] << 8));
    // Against the zeros of a key's first report, the step would be measured from 0 and not from an
    // earlier position.
    const uint16_t before = uint16_t(previousPayload[byteIndex] | (previousPayload[byteIndex + 1] << 8));
    return dispatchTouched(control, ControlValue::fromFloat(float(wordDelta(before, now))));
}
