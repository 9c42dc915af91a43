#pragma once
// The base of controller models that speak raw HID reports: it keeps the
// previous report of every report key, hands a model each new report with
// the bits that changed, dispatches a field's value only when its bits
// changed, and keeps per-report output buffers that a model fills with LED
// and display fields and marks dirty; the GUI tick sends every dirty report
// once through the manager (to the HID device the device listens to).
//
// The base knows no report layout: lengths, the vendor and product id, the
// report key and every field's position are the model's.
//
// Lengths here are payload bytes, without the report-id byte; every buffer
// holds one byte more, the report id first.
//
// Threads: handleInput, the change mask, the previous reports and the input
// field operations run on the HID device's read thread, which no other
// thread touches: buffers are made on first use of a key, so a model makes
// every key's buffer when it attaches (previousReport) for the read thread
// to allocate nothing. sendOutput, updateOutputReports, the tick and the
// output buffers are the GUI thread's. The last touched control is an
// atomic word: the read thread writes it, learning reads it on the GUI
// thread.

#include "Base/DeviceIO/DeviceIOBase.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

class DeviceIO_HIDBase : public DeviceIOBase {
public:
    DeviceIO_HIDBase(ControlManager* controls, const Hcy::GP::String& typeName, uint16_t vendorId,
                     uint16_t productId);
    ~DeviceIO_HIDBase() override;

    int32_t inputReportLength() const { return m_inputLength; }
    int32_t outputReportLength() const { return m_outputLength; }

    // Frees every report buffer and sets both lengths to 0, then deletes
    // the elements. The dirty set stays.
    void clearControls() override;

    // A HID message (report-id byte first): shorter than the input length
    // plus one is ignored (false); longer ones are used up to that length.
    bool handleInput(const DeviceIOPort& port, const DeviceIOMessage& message) override;
    bool supportsEncoderModes() const override { return false; }
    void clearLastTouchedControl() override { m_lastTouched.store(nullptr, std::memory_order_release); }
    // Whatever direction is asked for.
    DeviceIOControl* lastTouchedControl(int32_t) override { return m_lastTouched.load(std::memory_order_acquire); }
    // The accessors' countdowns, then updateOutputReports, then the dirty
    // reports.
    void tickCountdowns() override;

    // Sends every dirty report once, in ascending id order, and empties the
    // dirty set (also of ids without a buffer).
    void sendDirtyOutputReports();

    // ---- for the models ----
    // The output buffer of the key (made zero-filled on first use); the
    // address of its byte 1, where the payload starts.
    uint8_t* findReportFieldById(int32_t reportKey);
    // Marks the output report of the id (taken as one byte) for sending;
    // nothing when it has no buffer.
    void findReportField(int32_t reportId);
    bool isReportDirty(int32_t reportId) const { return m_dirty.count(reportId) > 0; }
    // The whole buffer of the key, report-id byte first (null when none).
    const std::vector<uint8_t>* outputReport(int32_t reportKey) const;

    // The previous report of the key, or null before one came under it;
    // previousReport makes the buffer (zero-filled) where there is none, so
    // a model with several keys makes them all when it attaches, and the
    // read thread then allocates nothing. Key 0's is made by attachHid.
    std::vector<uint8_t>* findPreviousReport(int32_t reportKey);
    std::vector<uint8_t>* previousReport(int32_t reportKey);
    static void computeChangeMask(int32_t count, const uint8_t* report, const uint8_t* previous, uint8_t* mask);

    // Writes a value scaled into the control's range into a bit field of an
    // output report (from findReportFieldById); returns the raw value,
    // clamped to the field. Nothing is written for bitCount above 8 or
    // bitShift above 7.
    uint32_t outputBits(const DeviceIOControl& control, uint8_t* reportData, int32_t byteIndex, int32_t bitShift,
                        int32_t bitCount, const ControlValue& value);

    // The input field operations: nothing when the field's mask bits are
    // all zero; otherwise the value is dispatched and the control becomes
    // the last touched one. They return the dispatch's result.
    bool inputBit(DeviceIOControl* control, int32_t byteIndex, int32_t bitIndex, const uint8_t* payload,
                  const uint8_t* mask);
    bool inputByte(DeviceIOControl* control, int32_t byteIndex, const uint8_t* payload, const uint8_t* mask,
                   bool isSigned);
    bool inputWord(DeviceIOControl* control, int32_t byteIndex, const uint8_t* payload, const uint8_t* mask,
                   bool isSigned);
    bool inputWordDelta(DeviceIOControl* control, int32_t byteIndex, const uint8_t* payload,
                        const uint8_t* previousPayload, const uint8_t* mask);
    // The wrapped difference of two 16-bit counter readings.
    static int32_t wordDelta(uint16_t previous, uint16_t now);
    // Dispatches and remembers the control as touched when it was used or
    // input is blocked.
    bool dispatchTouched(DeviceIOControl* control, const ControlValue& value);

protected:
    // Stores the lengths, makes the change mask and key 0's previous
    // report, then attaches like every device. The ids must be the ones the
    // device was made with (its identification keys): false otherwise.
    bool attachHid(DeviceIOManager* manager, bool keepPorts, int32_t option, int32_t inputLength,
                   int32_t outputLength, uint16_t vendorId, uint16_t productId);

    // A model refreshes its output fields here right before the dirty
    // reports go (GUI thread).
    virtual void updateOutputReports() {}
    // The three pointers point past the report-id byte; isFirst when no
    // report came under the key before. Read thread.
    virtual void processInputReport(const uint8_t* payload, const uint8_t* previousPayload, const uint8_t* changeMask,
                                    int32_t length, int32_t reportKey, bool isFirst) = 0;
    // 0: all reports share one previous report.
    virtual int32_t reportKey(const uint8_t*) { return 0; }
    // True consumes the report: no mask, no processing, the previous report
    // unchanged.
    virtual bool filterInputReport(const uint8_t*, int32_t, int32_t) { return false; }

    // Where every field's value goes: the device's mapping
    // (DeviceIOBase::dispatchInput). A model may see the values first.
    virtual bool dispatchValue(DeviceIOControl* control, const ControlValue& value)
    {
        return dispatchInput(control, value);
    }

    uint16_t vendorId() const { return m_vendorId; }
    uint16_t productId() const { return m_productId; }

private:
    int32_t m_inputLength = 0;
    int32_t m_outputLength = 0;
    uint16_t m_vendorId;
    uint16_t m_productId;
    std::set<int32_t> m_dirty;
    struct PreviousReport {
        std::vector<uint8_t> bytes;
        bool seen = false;
    };
    std::map<int32_t, PreviousReport> m_previous;
    std::map<int32_t, std::vector<uint8_t>> m_outputs;
    std::vector<uint8_t> m_mask;
    std::atomic<DeviceIOControl*> m_lastTouched{nullptr};
};
