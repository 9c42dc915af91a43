#pragma once
// The jog-wheel calibration wizard: one per application, made at start-up
// before any controller device exists and deleted at exit after the
// devices are gone. Its constructor makes it the process-wide instance
// (instance), through which the calibration interfaces of the models reach
// it; its destructor clears that again.
//
// It does two things for the models whose interfaces are registered (one
// entry per model, while a device of the model is connected):
//
//  - the full calibration the user starts from a model's preference page
//    (startCalibration): the instructions for the four points of the clock
//    face, each step switched on the controller and checked, the help and
//    retry choices when the controller reports a failed step, and the
//    restore of the factory calibration; the wheel is set back to normal
//    operation at the end, whatever the outcome;
//  - the quick calibration the firmware runs itself: a side's calibration
//    button held for two seconds. poll, on every GUI tick, finds the held
//    button and posts the application command 13504 (left) or 13505
//    (right); the application answers it with quickCalibrate on the GUI
//    thread.
//
// The wizard is busy during a full calibration's whole dialog sequence and
// during the two requests of a quick one; nothing else starts meanwhile.
//
// Threads: startCalibration, poll and quickCalibrate on the GUI thread (the
// dialogs run there, modally); registration and the button calls come from
// the devices' threads. The lock guards the entries, their timers and every
// request sent through them; it is never held while a dialog shows.

#include "Base/DeviceIO/Devices/SorvanePlexton/CalibrationInterfaceBase.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/DateTime.h"
#include "libs/gp/String.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace DeviceIO::Devices::SorvanePlexton::Utils::JogWheelCalibration {

class CalibrationWizard {
public:
    using ECalibrationMode = CalibrationInterfaceBase::ECalibrationMode;

    // The application as the wizard reaches it. The application lives above
    // this library and hands itself in at construction.
    class Host {
    public:
        // Posts an application command to the GUI thread's queue. Called
        // from poll, on the GUI thread.
        virtual void postCommand(int32_t command) = 0;
        // Opens a document (a UTF-8 path) the way the program opens its
        // manual; false when it could not be opened.
        virtual bool openDocument(const std::string& path) = 0;

    protected:
        ~Host() = default;
    };

    static constexpr int32_t kCommandQuickCalibrateLeft = 13504;
    static constexpr int32_t kCommandQuickCalibrateRight = 13505;
    // How long a calibration button is held before the quick calibration.
    static constexpr uint32_t kButtonHoldMs = 2000;
    static constexpr int32_t kNoType = -1;
    // The guide in the documentation folder that "Help" opens.
    static constexpr const char16_t* kGuideFileName = u"Jog Wheel Calibration Guide.pdf";

    // The string-table texts; "%1%" stands for the side ("Left", "Right").
    static constexpr const char* kNothingToCalibrateText = "IDS_MSG_NOTHING_TO_CALIBRATE_BUTTE_MESA";
    static constexpr const char* kCalibrateText = "IDS_MSG_CALIBRATE_JOGWHEEL";
    static constexpr const char* kRestoredText = "IDS_MSG_CALIBRATE_JOGWHEEL_RESTORED";
    static constexpr const char* kTwelveOClockText = "IDS_MSG_CALIBRATE_JOGWHEEL_1";
    static constexpr const char* kThreeOClockText = "IDS_MSG_CALIBRATE_JOGWHEEL_2";
    static constexpr const char* kSixOClockText = "IDS_MSG_CALIBRATE_JOGWHEEL_3";
    static constexpr const char* kNineOClockText = "IDS_MSG_CALIBRATE_JOGWHEEL_4";
    static constexpr const char* kFinalizedText = "IDS_MSG_CALIBRATE_JOGWHEEL_FINALIZED";
    static constexpr const char* kErrorText = "IDS_MSG_CALIBRATE_JOGWHEEL_ERROR";

    // Becomes the process-wide instance.
    explicit CalibrationWizard(Host& host);
    // Stops being the process-wide instance.
    ~CalibrationWizard();
    CalibrationWizard(const CalibrationWizard&) = delete;
    CalibrationWizard& operator=(const CalibrationWizard&) = delete;

    // The wizard made last and not yet deleted, or null. Any thread.
    static CalibrationWizard* instance();

    // The full calibration of that side of the model (a device type), with
    // its dialogs; returns when it has ended. Ignored while busy. Without a
    // connected device of the model the user is told that there is nothing
    // to calibrate and nothing is sent. GUI thread.
    void startCalibration(bool left, int32_t deviceType);
    // Whether a calibration runs (the models keep the calibration button
    // out of normal use meanwhile). Any thread.
    bool isCalibrationRunning() const { return m_busy.load(std::memory_order_acquire); }
    // Every GUI tick: unless busy, the first calibration button held for
    // kButtonHoldMs (entries in registration order, left before right)
    // makes its model the current one and posts 13504 or 13505. The button
    // stays held, so the command may be posted on several ticks before it
    // is handled.
    void poll();
    // The application's answer to 13504 (left) and 13505 (right): the quick
    // calibration of that wheel of the current model, then normal operation
    // again; the result of that last request. False, nothing sent, while
    // busy or without a current model (a repeated command). GUI thread.
    bool quickCalibrate(bool left);

    // Called by the interfaces. A null interface or one without a device
    // type is ignored; a second interface of a registered type too.
    void registerInterface(CalibrationInterfaceBase* calibration);
    // Removes the entry of this interface (or of its type); its type stops
    // being the current one.
    void unregisterInterface(CalibrationInterfaceBase* calibration);
    // The side's calibration button of the interface's model went down
    // (its hold timer starts) or up (the timer stops).
    void onButtonDown(CalibrationInterfaceBase* calibration, bool left);
    void onButtonUp(CalibrationInterfaceBase* calibration, bool left);

    // The requests to the registered interface of a model; false without
    // one, or when it fails.
    bool setMode(int32_t deviceType, bool left, ECalibrationMode mode);
    bool getMode(int32_t deviceType, bool left, ECalibrationMode& mode);

    // The model a quick calibration was posted for, or kNoType.
    int32_t currentType() const { return m_currentType.load(std::memory_order_acquire); }
    size_t entryCount() const;

private:
    // How one step, and a run of all steps, ended.
    enum class Outcome { Continue, Abort, TryAgain };

    struct CalibrationEntry {
        CalibrationInterfaceBase* calibration = nullptr;   // not owned
        Hcy::GP::TimeoutTimer timers[2]{Hcy::GP::TimeoutTimer(kButtonHoldMs), Hcy::GP::TimeoutTimer(kButtonHoldMs)};
    };
    static constexpr int side(bool left) { return left ? 0 : 1; }

    // Caller holds m_lock.
    CalibrationEntry* findEntry(int32_t deviceType);
    // Caller holds m_lock, after any change of the timers or the entries:
    // poll reads the count without the lock.
    void countHeldButtons();
    bool hasEntry(int32_t deviceType) const;

    void runCalibrationDialog(bool left, int32_t deviceType);
    Outcome runSteps(bool left, int32_t deviceType);
    Outcome runStep(bool left, int32_t deviceType, ECalibrationMode mode, const char* textId);
    Outcome checkResult(bool left, int32_t deviceType);
    void openCalibrationGuide();

    Host& m_host;
    std::vector<CalibrationEntry> m_entries;
    mutable Hcy::GP::CriticalSection m_lock;
    std::atomic<bool> m_busy{false};
    std::atomic<int32_t> m_currentType{kNoType};
    // Hold timers started, over every entry: while none runs, poll (every
    // GUI tick) has nothing to look at and leaves the lock alone. A press
    // it misses by a tick is found on the next one, long before its hold
    // could have ended.
    std::atomic<int32_t> m_heldButtons{0};
};

} // namespace DeviceIO::Devices::SorvanePlexton::Utils::JogWheelCalibration
