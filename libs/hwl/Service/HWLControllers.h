#pragma once
// The proxies of the maker's controllers that the hardware service owns:
// the LED buffers they share (the whole buffer sent when anything changed,
// or only the changed LEDs), the seven-segment displays and LED meters, and
// the three models with the requests only they make, plus the effects
// controller's arrival subscription.
//
// Threads: LEDs are written on the GUI thread (the controller's outputs)
// and flushed on the client's output thread every 10 ms without a lock:
// the dirty marks are cleared before the buffer is read, so a value written
// during a flush is either sent by it or left marked for the next one. The
// buffer and the marks are atomic bytes for that reason.

#include "libs/hwl/Service/HWLController.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Hcy::HWL2 {

namespace Interfaces {

class LEDDisplay {
public:
    virtual ~LEDDisplay() = default;
    virtual bool setDisplaySegments(uint32_t display, uint8_t segments) = 0;
    // The digit's pattern (digit mod 10), with the decimal point in bit 0.
    virtual bool setDigit(uint32_t display, uint32_t digit, bool dot);
    static uint8_t digitPattern(uint32_t digit);
};

class LevelMeter {
public:
    virtual ~LevelMeter() = default;
    virtual bool setMeterLevel(uint32_t meter, float level, bool clip) = 0;
};

// What display and meter operations light an LED with: full brightness.
constexpr uint8_t kLit = 0x80 | 100;

// All LEDs in one 'lu' whenever one changed (or when forced).
class SimpleLEDsImplBase : public Controller {
public:
    SimpleLEDsImplBase(uint32_t productId, const Descriptor& descriptor, uint8_t maximumLevel);
    bool setLED(uint32_t index, uint8_t value) override;
    void flushLEDs(bool force) override;
    uint8_t ledValue(uint32_t index) const { return index < m_count ? m_leds[index].load() : 0; }
    bool isDirty() const { return m_dirty.load(); }

private:
    const uint32_t m_count;
    std::unique_ptr<std::atomic<uint8_t>[]> m_leds;
    std::atomic<bool> m_dirty{true};
};

// The changed LEDs in one 'lU' of up to 32 entries; more than 32, or a
// forced flush, sends all of them in one 'lu'.
class IncrementalLEDsImplBase : public Controller {
public:
    static constexpr uint32_t kMaxEntries = 32;
    IncrementalLEDsImplBase(uint32_t productId, const Descriptor& descriptor, uint8_t maximumLevel);
    bool setLED(uint32_t index, uint8_t value) override;
    void flushLEDs(bool force) override;
    uint8_t ledValue(uint32_t index) const { return index < m_count ? m_leds[index].load() : 0; }
    bool isLEDDirty(uint32_t index) const { return index < m_count && m_flags[index].load() != 0; }

private:
    void sendAll();
    const uint32_t m_count;
    std::unique_ptr<std::atomic<uint8_t>[]> m_leds;
    std::unique_ptr<std::atomic<uint8_t>[]> m_flags;
    std::atomic<bool> m_dirty{false};
};

} // namespace Interfaces

namespace Sorvane {

// Potentiometer calibration groups of the four-deck and two-deck models.
enum EPotiCalibrationGroup : uint32_t { PotiGroup0 = 0, PotiGroup1 = 1, PotiGroup2 = 2, PotiGroup3 = 3 };

namespace PlextonTarn {
constexpr uint32_t kProductId = 0x1110;
constexpr uint32_t kLEDCount = 31;

class Controller : public Interfaces::SimpleLEDsImplBase {
public:
    Controller();
    void setMode(uint32_t value) override;
    bool getByte(uint8_t& out) override;
    void setByte(uint8_t value) override;
    void sendEq0() override;
    void setMidiLock(bool locked);
    void setPotiCalibrationMode(uint32_t group, uint32_t mode);
};

// The service's announcements of effects controllers that arrive and go.
class Subscription : public Hcy::HWL2::Controller {
public:
    Subscription();
};
} // namespace PlextonTarn

namespace PlextonMesa {
constexpr uint32_t kProductId = 0xBAFF;
constexpr uint32_t kLEDCount = 192;
// From this service version on the jogs' calibration can be read and set.
constexpr uint32_t kJogCalibrationVersion = 0x10302;

class Controller : public Interfaces::IncrementalLEDsImplBase,
                   public Interfaces::LEDDisplay,
                   public Interfaces::LevelMeter {
public:
    Controller();
    Interfaces::LEDDisplay* getLEDDisplay() override { return this; }
    Interfaces::LevelMeter* getLevelMeter() override { return this; }
    void setMode(uint32_t value) override;
    void sendEq0() override;
    void setPotiCalibrationMode(uint32_t group, uint32_t mode);
    void setJogCalibrationValue(uint32_t jog, uint32_t value);
    bool getJogCalibrationValue(uint32_t jog, uint32_t& out);
    bool setDisplaySegments(uint32_t display, uint8_t segments) override;
    bool setMeterLevel(uint32_t meter, float level, bool clip) override;
};
} // namespace PlextonMesa

namespace PlextonButte {
constexpr uint32_t kProductId = 0x1100;
constexpr uint32_t kLEDCount = 61;

class Controller : public Interfaces::SimpleLEDsImplBase, public Interfaces::LevelMeter {
public:
    Controller();
    Interfaces::LevelMeter* getLevelMeter() override { return this; }
    void setMode(uint32_t value) override;
    void sendEq0() override;
    void setMidiLock(bool locked);
    void setPotiCalibrationMode(uint32_t group, uint32_t mode);
    void setJogCalibrationValue(uint32_t jog, uint32_t value);
    bool getJogCalibrationValue(uint32_t jog, uint32_t& out);
    bool setMeterLevel(uint32_t meter, float level, bool clip) override;
};
} // namespace PlextonButte

} // namespace Sorvane

} // namespace Hcy::HWL2
