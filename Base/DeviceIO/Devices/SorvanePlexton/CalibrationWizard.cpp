/*
 * Runs the jog-wheel calibrations of the registered controller models, both the dialog-led full
 * one and the button-held quick one. Interfaces add and remove themselves and report button
 * changes from device threads; each change is made under the lock and ends in a recount that poll
 * can read without it. Poll turns an expired hold into a posted command, and quickCalibrate later
 * picks up the model through the current type, since the command itself carries only the side. The
 * full calibration walks through a table of steps, and each step's result decides whether to go
 * on, stop or start over. Requests look up the entry afresh, so a model that has gone makes them
 * fail.
 */
#include "Base/DeviceIO/Devices/SorvanePlexton/CalibrationWizard.h"

#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/GUI/Dialogs/StringTableMessage.h"
#include "Base/Settings/SorvanePaths.h"
#include "Base/Utils/FormatText.h"
#include "Base/Utils/Log.h"
#include "Base/Utils/StringTables.h"

#include <algorithm>

namespace DeviceIO::Devices::SorvanePlexton::Utils::JogWheelCalibration {

namespace {

std::atomic<CalibrationWizard*> g_instance{nullptr};

Hcy::GP::String sideName(bool left) { return left ? u"Left" : u"Right"; }

// The string table's text with the side's name for "%1%".
Hcy::GP::String sideText(const char* id, bool left) { return formatText(StringTable::lookup(id), sideName(left)); }

} // namespace

CalibrationWizard::CalibrationWizard(Host& host) : m_host(host) { g_instance.store(this, std::memory_order_release); }

CalibrationWizard::~CalibrationWizard()
{
    // Clears the pointer only while it still names this wizard. If a second wizard was made in the
    // meantime, the exchange fails and that one stays reachable.
    CalibrationWizard* self = this;
    g_instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

CalibrationWizard* CalibrationWizard::instance() { return g_instance.load(std::memory_order_acquire); }

size_t CalibrationWizard::entryCount() const
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    return m_entries.size();
}

// The pointer leads into the vector, so it holds only until the next push_back or erase. Callers
// therefore use it up before they let go of the lock.
CalibrationWizard::CalibrationEntry* CalibrationWizard::findEntry(int32_t deviceType)
{
    for (CalibrationEntry& entry : m_entries)
        if (entry.calibration->deviceType() == deviceType) return &entry;
    return nullptr;
}

// Counts afresh from the timers instead of adding and subtracting, so a repeated button-down, or
// an entry erased while its button was held, cannot leave the number wrong.
void CalibrationWizard::countHeldButtons()
{
    int32_t held = 0;
    for (const CalibrationEntry& entry : m_entries)
        for (const Hcy::GP::TimeoutTimer& timer : entry.timers) held += timer.isStarted() ? 1 : 0;
    m_heldButtons.store(held, std::memory_order_release);
}

bool CalibrationWizard::hasEntry(int32_t deviceType) const
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    return std::any_of(m_entries.begin(), m_entries.end(), [deviceType](const CalibrationEntry& entry) {
        return entry.calibration->deviceType() == deviceType;
    });
}

// ---- registration and the buttons ------------------------------------------

void CalibrationWizard::registerInterface(CalibrationInterfaceBase* calibration)
{
    if (!calibration || calibration->deviceType() == CalibrationInterfaceBase::kNoDevice) return;
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    // The first interface of a type keeps its entry, and with it any hold timer already running.
    if (findEntry(calibration->deviceType())) return;
    CalibrationEntry entry;
    entry.calibration = calibration;
    m_entries.push_back(entry);
}

void CalibrationWizard::unregisterInterface(CalibrationInterfaceBase* calibration)
{
    if (!calibration) return;
    const int32_t type = calibration->deviceType();
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    // A quick calibration posted for the model finds no model when its
    // command arrives.
    int32_t current = type;
    // Cleared only when the current type is this model's; a command posted for another model stays
    // valid.
    m_currentType.compare_exchange_strong(current, kNoType, std::memory_order_acq_rel);
    const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const CalibrationEntry& entry) {
        return entry.calibration == calibration || entry.calibration->deviceType() == type;
    });
    if (found != m_entries.end()) m_entries.erase(found);
    countHeldButtons();
}

void CalibrationWizard::onButtonDown(CalibrationInterfaceBase* calibration, bool left)
{
    if (!calibration) return;
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    if (CalibrationEntry* entry = findEntry(calibration->deviceType())) entry->timers[side(left)].start();
    countHeldButtons();
}

void CalibrationWizard::onButtonUp(CalibrationInterfaceBase* calibration, bool left)
{
    if (!calibration) return;
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    if (CalibrationEntry* entry = findEntry(calibration->deviceType())) entry->timers[side(left)].stop();
    countHeldButtons();
}

// ---- requests --------------------------------------------------------------

bool CalibrationWizard::setMode(int32_t deviceType, bool left, ECalibrationMode mode)
{
    // The lock stays held through the interface's call, so unregisterInterface on a device thread
    // waits until the request has returned. Callers must not hold a dialog open around it.
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    CalibrationEntry* entry = findEntry(deviceType);
    return entry && entry->calibration->setMode(left, mode);
}

bool CalibrationWizard::getMode(int32_t deviceType, bool left, ECalibrationMode& mode)
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    CalibrationEntry* entry = findEntry(deviceType);
    return entry && entry->calibration->getMode(left, mode);
}

// ---- the quick calibration -------------------------------------------------

void CalibrationWizard::poll()
{
    // Both checks are plain atomic reads, so a tick with nothing held costs no lock. While busy,
    // an expired hold is left alone and its timer keeps its state.
    if (m_busy.load(std::memory_order_acquire) || m_heldButtons.load(std::memory_order_acquire) == 0) return;
    int32_t command = 0;
    {
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        // The first expired hold wins. With both buttons of one model expired, the left is
        // examined first and 13504 is posted; quickCalibrate then stops both timers, so the right
        // one does not follow.
        for (const CalibrationEntry& entry : m_entries) {
            for (const bool left : {true, false}) {
                const Hcy::GP::TimeoutTimer& timer = entry.timers[side(left)];
                if (timer.isStarted() && timer.isExpired()) {
                    // Stored before the command is posted, because quickCalibrate has no other way
                    // to learn which model was meant.
                    m_currentType.store(entry.calibration->deviceType(), std::memory_order_release);
                    command = left ? kCommandQuickCalibrateLeft : kCommandQuickCalibrateRight;
                    break;
                }
            }
            // The inner break leaves only the loop over the sides; this one ends the search over
            // the models. Both commands are nonzero, so 0 can stand for nothing found.
            if (command) break;
        }
    }
    // Posted outside the lock: the host's queue is none of the lock's
    // business.
    if (command) m_host.postCommand(command);
}

bool CalibrationWizard::quickCalibrate(bool left)
{
    if (m_busy.load(std::memory_order_acquire)) return false;
    const int32_t type = m_currentType.load(std::memory_order_acquire);
    if (type == kNoType) return false;
    {
        // The block ends before the requests below, since setMode takes the lock itself.
        Hcy::GP::CriticalSectionGuard hold(m_lock);
        // A button still held does not calibrate again: its timer starts
        // only with the next press.
        if (CalibrationEntry* entry = findEntry(type)) {
            entry->timers[0].stop();
            entry->timers[1].stop();
        }
        countHeldButtons();
    }
    m_busy.store(true, std::memory_order_release);
    // The result of this request is not looked at: normal operation is requested next either way,
    // and that second answer is what the caller gets.
    setMode(type, left, CalibrationInterfaceBase::ModeQuick);
    const bool done = setMode(type, left, CalibrationInterfaceBase::ModeNormal);
    m_busy.store(false, std::memory_order_release);
    // Forgetting the model makes repeated commands harmless. If poll posted 13504 on three ticks,
    // the first one calibrates and the other two return at the kNoType check.
    m_currentType.store(kNoType, std::memory_order_release);
    return done;
}

// ---- the full calibration --------------------------------------------------

void CalibrationWizard::startCalibration(bool left, int32_t deviceType)
{
    bool idle = false;
    // Test and set in one step: a second call, for instance from within the modal dialogs' message
    // handling, finds the flag set and returns.
    if (!m_busy.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return;
    // Only a check at the start. If the model's last device leaves later, setMode finds no entry
    // and the steps end with Abort.
    if (!hasEntry(deviceType)) {
        showStringTableMessage(kNothingToCalibrateText);
        m_busy.store(false, std::memory_order_release);
        return;
    }
    m_currentType.store(deviceType, std::memory_order_release);
    runCalibrationDialog(left, deviceType);
    // Back to normal operation whatever the outcome; a controller that went
    // away fails here silently too.
    setMode(deviceType, left, CalibrationInterfaceBase::ModeNormal);
    // Also drops a quick calibration that was posted before the dialogs opened, so it does not run
    // after them.
    m_currentType.store(kNoType, std::memory_order_release);
    m_busy.store(false, std::memory_order_release);
}

void CalibrationWizard::runCalibrationDialog(bool left, int32_t deviceType)
{
    // The first button stands for closing the dialog too.
    const int32_t choice = showMessageDialogText(sideText(kCalibrateText, left), u"Cancel", u"Restore", u"Calibrate");
    if (choice == 2) {
        // Each round begins again at the first point; the points already passed are not kept.
        // Continue and Abort both end the loop.
        while (runSteps(left, deviceType) == Outcome::TryAgain) {
        }
    } else if (choice == 1) {
        if (setMode(deviceType, left, CalibrationInterfaceBase::ModeRestore))
            showMessageDialogDefault(sideText(kRestoredText, left));
    }
}

CalibrationWizard::Outcome CalibrationWizard::runSteps(bool left, int32_t deviceType)
{
    // The order is that of this table, not of the mode numbers: 9 o'clock has the value 1 but is
    // sent last.
    static constexpr struct {
        ECalibrationMode mode;
        const char* text;
    } kSteps[] = {
        {CalibrationInterfaceBase::ModeTwelveOClock, kTwelveOClockText},
        {CalibrationInterfaceBase::ModeThreeOClock, kThreeOClockText},
        {CalibrationInterfaceBase::ModeSixOClock, kSixOClockText},
        {CalibrationInterfaceBase::ModeNineOClock, kNineOClockText},
    };
    for (const auto& step : kSteps) {
        const Outcome outcome = runStep(left, deviceType, step.mode, step.text);
        if (outcome != Outcome::Continue) return outcome;
    }
    // Finishing is checked like a step, so a failure reported here can also lead to Try Again and
    // repeat all four points.
    if (!setMode(deviceType, left, CalibrationInterfaceBase::ModeFinish)) return Outcome::Abort;
    const Outcome outcome = checkResult(left, deviceType);
    if (outcome != Outcome::Continue) return outcome;
    showMessageDialogDefault(sideText(kFinalizedText, left));
    return Outcome::Continue;
}

CalibrationWizard::Outcome CalibrationWizard::runStep(bool left, int32_t deviceType, ECalibrationMode mode,
                                                      const char* textId)
{
    // A controller that cannot be reached has gone: the run ends without a
    // word, the user sees why.
    if (!setMode(deviceType, left, mode)) return Outcome::Abort;
    // The wheel is already in the step's mode while the instruction shows; the result is read only
    // after OK. Cancelling leaves that mode set, and startCalibration resets it at the end.
    if (showMessageDialogDefault(sideText(textId, left), MessageDialog::TypeOkCancel) != MessageDialog::ResultOk)
        return Outcome::Abort;
    return checkResult(left, deviceType);
}

CalibrationWizard::Outcome CalibrationWizard::checkResult(bool left, int32_t deviceType)
{
    ECalibrationMode mode = CalibrationInterfaceBase::ModeNormal;
    // No answer counts as a failed step: the user may try again.
    if (getMode(deviceType, left, mode) && mode != CalibrationInterfaceBase::ModeFailed) return Outcome::Continue;
    // Only Cancel, closing the dialog or Try Again leave this loop. The break after Help ends just
    // the switch, so the question comes up again once the guide was opened.
    for (;;) {
        switch (showMessageDialogText(StringTable::lookup(kErrorText), u"Cancel", u"Help", u"Try Again")) {
        case 1:
            openCalibrationGuide();
            break;
        case 2:
            // Takes the wheel out of the failed step before runSteps sends the first point again.
            setMode(deviceType, left, CalibrationInterfaceBase::ModeNormal);
            return Outcome::TryAgain;
        default:
            return Outcome::Abort;
        }
    }
}

void CalibrationWizard::openCalibrationGuide()
{
    const SorvanePaths* paths = SorvanePaths::instance();
    Hcy::GP::FileName folder;
    // Without a documentation folder Help does nothing visible, and the caller asks its question
    // again.
    if (!paths || !paths->getPath(SorvanePaths::Documentation, folder) || !paths->exists(SorvanePaths::Documentation))
        return;
    const std::string path = Hcy::GP::toUtf8(folderText(folder) + u"/" + kGuideFileName);
    if (!m_host.openDocument(path)) writeLog(kLogWarning, "The calibration guide " + path + " could not be opened.");
}

} // namespace DeviceIO::Devices::SorvanePlexton::Utils::JogWheelCalibration
