/*
 * Turns rows of a model's table into device elements and carries values between them and a
 * hardware-service unit. Rows go in first, createControls then fixes the table, and three indexes
 * lead from element id or element pointer back to a row. Incoming events take the path lookup,
 * model filter, last-touched word, mapping; output values run the other way and end in a message.
 * LED brightness moves in a circle between settings, unit and notifications, with the loaded and
 * applied flags deciding whose value wins. The deck text lines are rebuilt on each output update
 * while the unit has a display width.
 */
#include "Base/DeviceIO/DeviceIO_HWLBase.h"

#include "Base/DeviceIO/DeviceIOAppHost.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOManager.h"
#include "Base/DeviceIO/DeviceIOMessage.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/hwl/Service/HWLController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

using Hcy::GP::CriticalSectionGuard;

// The brightness values set here, 100 lit and 0 unlit, hold only until a settings round delivers
// stored ones. Until then loaded stays false, so these defaults may be pushed to the unit but the
// unit's own changes are not adopted over them.
DeviceIO_HWLBase::DeviceIO_HWLBase(ControlManager* controls, const Hcy::GP::String& typeName, int32_t modelType,
                                   std::string onBrightnessKey, std::string offBrightnessKey)
    : DeviceIOBase(controls, typeName, DeviceIOPort::HardwareService, 1, modelType)
{
    m_on.key = std::move(onBrightnessKey);
    m_on.brightness.store(kMaxBrightness);
    m_off.key = std::move(offBrightnessKey);
    m_off.brightness.store(0);
}

DeviceIO_HWLBase::~DeviceIO_HWLBase()
{
    // A device deleted without its reset must not stay in the lists.
    unregisterSinks();
}

// ---- the table ----

void DeviceIO_HWLBase::addInputSpec(const HWLControlSpec& row)
{
    if (!m_controlsCreated) addRow(m_in, row);
}

void DeviceIO_HWLBase::addOutputSpec(const HWLControlSpec& row)
{
    if (!m_controlsCreated) addRow(m_out, row);
}

// Works on a copy so the caller's row is left alone, and files it twice: the row under its key,
// and each element under (id, type). The type is part of the index key because the same id may
// occur with different types.
void DeviceIO_HWLBase::addRow(Direction& direction, const HWLControlSpec& row)
{
    HWLControlSpec copy = row;
    copy.updateTrailingEmpty();
    // The first control row of a key stays; the copy's elements are not
    // the table's, so nothing of it may keep a control.
    for (HWLElement& element : copy.elements) element.control = nullptr;
    direction.rows.emplace(copy.key, copy);
    // A trailing-empty row is stored but adds nothing to the element index. It still gets its
    // elements in createDirection.
    if (copy.trailingEmpty) return;
    for (size_t i = 0; i < copy.elements.size(); ++i) {
        const auto pair = std::pair{copy.elements[i].id, copy.type};
        // An element pair another control row has: it keeps it, and the
        // rest of this one goes unindexed.
        if (direction.elements.count(pair)) break;
        direction.elements.emplace(pair, std::pair{copy.key, int32_t(i)});
    }
}

void DeviceIO_HWLBase::createControls()
{
    if (m_controlsCreated || (m_in.rows.empty() && m_out.rows.empty())) return;
    // Output elements are made only when every input element was accepted. The created flag is set
    // either way, so a partial build is not tried again and the table stays closed until
    // clearControls. Elements that were never made keep a null control, which handleInput checks
    // for.
    if (createDirection(m_in, DeviceIOControl::Input)) createDirection(m_out, DeviceIOControl::Output);
    m_controlsCreated = true;
}

// Makes one DeviceIOControl per element of every row, named element name, dot, row name. Rows are
// visited in ascending key order, as the map keeps them. The first element that addElement refuses
// ends the whole direction with false.
bool DeviceIO_HWLBase::createDirection(Direction& direction, int32_t deviceDirection)
{
    for (auto& [key, row] : direction.rows) {
        const int32_t capabilities = row.capabilities == 0x04 ? 0x05 : row.capabilities;
        for (HWLElement& element : row.elements) {
            auto control = std::make_unique<DeviceIOControl>(deviceDirection, element.name + u"." + row.name,
                                                             capabilities, row.minimum, row.maximum, row.assignable);
            // The cast through uint32_t keeps a negative key from being sign-extended on 64-bit
            // builds: -1 becomes 0xFFFFFFFF, not a word with all 64 bits set.
            control->deviceKey = uintptr_t(uint32_t(row.key));
            DeviceIOControl* added = addElement(std::move(control));
            if (!added) return false;
            element.control = added;
        }
        // The reverse index, from element pointer to (row key, position), is filled after the
        // whole row has its elements; output values find their row through it.
        for (size_t i = 0; i < row.elements.size() && row.elements[i].control; ++i)
            direction.controls.emplace(row.elements[i].control, std::pair{row.key, int32_t(i)});
    }
    return true;
}

// The returned pointer aims into a std::map node, so adding other rows does not move it. Null
// means the key is unknown in that direction.
const HWLControlSpec* DeviceIO_HWLBase::findControlRecord(int32_t key, bool isOutput) const
{
    const RowMap& rows = isOutput ? m_out.rows : m_in.rows;
    auto it = rows.find(key);
    return it == rows.end() ? nullptr : &it->second;
}

// Two steps: (id, type) gives the row key and the position, and the key gives the row.
// elementIndex is written only when the pair is indexed, so callers give it a start value.
const HWLControlSpec* DeviceIO_HWLBase::findSpecByElement(int32_t elementId, int32_t elementType, bool isOutput,
                                                          int32_t& elementIndex) const
{
    const Direction& direction = isOutput ? m_out : m_in;
    auto it = direction.elements.find(std::pair{elementId, elementType});
    if (it == direction.elements.end()) return nullptr;
    elementIndex = it->second.second;
    return findControlRecord(it->second.first, isOutput);
}

// The same two steps as findSpecByElement, but starting from the element's address. clearControls
// empties this index, so nothing is found until the elements are made again.
const HWLControlSpec* DeviceIO_HWLBase::findSpecByControl(const DeviceIOControl* control, bool isOutput,
                                                          int32_t& elementIndex) const
{
    const Direction& direction = isOutput ? m_out : m_in;
    auto it = direction.controls.find(control);
    if (it == direction.controls.end()) return nullptr;
    elementIndex = it->second.second;
    return findControlRecord(it->second.first, isOutput);
}

// ---- life with the manager ----

bool DeviceIO_HWLBase::attach(DeviceIOManager* manager, bool keepPorts, int32_t option)
{
    // When the base refuses, nothing has been registered yet, so there is nothing to undo.
    if (!DeviceIOBase::attach(manager, keepPorts, option)) return false;
    if (manager && manager->hwl()) {
        m_hwl = manager->hwl();
        m_hwl->addSink(static_cast<SorvaneHWLSink*>(this));
    }
    // The sink is already registered at this point. Notifications that arrive before these two
    // entries exist are ignored, because the handlers look in the subscription set first.
    subscribeProperty(IntProperty, kLedOnProperty);
    subscribeProperty(IntProperty, kLedOffProperty);
    if (DeviceIOAppHost* host = manager ? manager->appHost() : nullptr) {
        m_appSinks = host->appSinks();
        if (m_appSinks) m_appSinks->addSink(static_cast<IAppBaseSink*>(this));
        // The settings round of the start may have been before this device
        // was made: without this read the user's brightness would wait for
        // the next change of the settings.
        if (SettingsStore* settings = host->settings()) onSettingsChanged(*settings);
    }
    return true;
}

// Can be called repeatedly: each pointer is nulled after its removal, so the destructor running
// after clearControls finds nothing left to do.
void DeviceIO_HWLBase::unregisterSinks()
{
    if (m_appSinks) m_appSinks->removeSink(static_cast<IAppBaseSink*>(this));
    m_appSinks = nullptr;
    // Returns once no notification runs in this device any more.
    if (m_hwl) m_hwl->removeSink(static_cast<SorvaneHWLSink*>(this));
    m_hwl = nullptr;
}

void DeviceIO_HWLBase::clearControls()
{
    // The sinks go first, so that no property notification is running while the subscriptions and
    // elements below are taken apart.
    unregisterSinks();
    {
        CriticalSectionGuard hold(m_propertyLock);
        m_subscribed.clear();
    }
    // Cleared before the elements are deleted, because lastTouchedControl would otherwise hand out
    // a pointer to a deleted one.
    m_lastTouched.store(nullptr, std::memory_order_release);
    // The elements go: no index may keep them (an event for one would
    // reach a deleted element). The control rows stay.
    for (Direction* direction : {&m_in, &m_out}) {
        // Only the pointer index is emptied. The (id, type) index holds row keys and positions,
        // not pointers, so it stays right for the next createControls.
        direction->controls.clear();
        for (auto& [key, row] : direction->rows)
            for (HWLElement& element : row.elements) element.control = nullptr;
    }
    m_controlsCreated = false;
    DeviceIOBase::clearControls();
}

bool DeviceIO_HWLBase::selectInPort(int32_t portId)
{
    // The base must switch the port first: rememberController reads the unit from whatever port is
    // selected at that moment.
    const bool result = DeviceIOBase::selectInPort(portId);
    // Also when one port replaces another (no disconnection between).
    rememberController();
    return result;
}

void DeviceIO_HWLBase::onInPortDisconnected() { rememberController(); }

// Publishes the unit for the receive thread, which may not read the ports itself. The notification
// handlers only compare this pointer with the sender and never call through it.
void DeviceIO_HWLBase::rememberController() { m_controller.store(controller(), std::memory_order_release); }

Hcy::HWL2::Controller* DeviceIO_HWLBase::controller() const
{
    // The ports are the GUI thread's: it is the one that changes them, so it
    // reads them here without the manager's lock.
    const DeviceIOPort* port = inPort();
    // The kind is checked before the cast below, because osDevice is a Controller only on a
    // hardware-service port.
    if (!hasInputPort() || !port || port->kind != DeviceIOPort::HardwareService) return nullptr;
    return static_cast<Hcy::HWL2::Controller*>(port->osDevice);
}

// ---- input ----

// Receive thread: no allocation, no lock but the bridge's own tries.
bool DeviceIO_HWLBase::handleInput(const DeviceIOPort&, const DeviceIOMessage& message)
{
    if (!m_controlsCreated) return false;
    int32_t index = 0;
    const HWLControlSpec* row = findSpecByElement(message.propertyId, message.valueType, false, index);
    // An event whose (id, type) pair is not indexed goes to the model, and the model's answer is
    // the result.
    if (!row) return handleUnmappedInput(message);
    DeviceIOControl* control = row->elementControl(index);
    if (!control) return false;
    // A value the model takes here neither reaches the mapping nor changes the last touched
    // element.
    if (filterElementInput(row->key, index, control, *row, message)) return true;
    // The start value matters for types the conversion does not know: it leaves the value alone,
    // so 0.0 is dispatched.
    ControlValue value = ControlValue::fromFloat(0.0f);
    hwlValueToControlValue(message, value);
    m_lastTouched.store(control, std::memory_order_release);
    // The mapping's result is dropped: true here means the event belonged to an element, not that
    // something was mapped to it. dispatchTouched returns the mapping's result instead.
    dispatchInput(control, value);
    return true;
}

bool DeviceIO_HWLBase::dispatchTouched(DeviceIOControl* control, const ControlValue& value)
{
    m_lastTouched.store(control, std::memory_order_release);
    return dispatchInput(control, value);
}

// A button looks at the first byte only; the others copy four bytes with memcpy, since the byte
// array need not be aligned for a float or an integer.
void DeviceIO_HWLBase::hwlValueToControlValue(const DeviceIOMessage& message, ControlValue& out)
{
    switch (message.valueType) {
    case HWLControlSpec::Button: out = ControlValue::fromFloat(message.value[0] != 0 ? 1.0f : 0.0f); break;
    case HWLControlSpec::Fader: {
        float f;
        std::memcpy(&f, message.value, 4);
        out = ControlValue::fromFloat(f);
        break;
    }
    case HWLControlSpec::Encoder:
    case HWLControlSpec::Jog: {
        int32_t i;
        std::memcpy(&i, message.value, 4);
        out = ControlValue::fromFloat(float(i));
        break;
    }
    default: break;
    }
}

// ---- output ----

void DeviceIO_HWLBase::sendOutput(DeviceIOControl& control, const ControlValue& value)
{
    if (!m_controlsCreated) return;
    float v = DeviceIOControl::valueAsFloat(value) / 127.0f;
    // A NaN compares false both ways: it becomes 0, never a lit LED.
    v = v >= 0.0f ? std::min(v, 1.0f) : 0.0f;
    // After the scaling v lies in 0..1, so cutting the fraction leaves only off or fully on: 127
    // gives 1.0 and stays 1, while 126 gives about 0.992 and becomes 0.
    if (control.rangeLow.type != ControlValue::Float) v = std::trunc(v);
    sendElementValue(control, v);
}

void DeviceIO_HWLBase::sendElementValue(DeviceIOControl& control, float value)
{
    int32_t index = 0;
    const HWLControlSpec* row = findSpecByControl(&control, true, index);
    if (!row) return;
    // The model is asked before the trailing-empty test, so it can still send values for a row the
    // base itself would drop.
    if (filterElementOutput(row->key, index, &control, *row, value)) return;
    if (row->trailingEmpty) return;
    if (index < 0 || size_t(index) >= row->elements.size()) return;
    const HWLElement& element = row->elements[size_t(index)];
    DeviceIOMessage message;
    message.kind = DeviceIOPort::HardwareService;
    message.valueType = row->type;
    message.propertyId = element.id;
    // The payload is the float in bytes 0 to 3 and a flag in byte 4. For a threshold LED the flag
    // follows the value: 1.0 sets it, 0.99 does not, though the float is sent as it is in both
    // cases.
    std::memcpy(message.value, &value, 4);
    switch (row->type) {
    case HWLControlSpec::Led: message.value[4] = 1; break;
    case HWLControlSpec::ThresholdLed: message.value[4] = value >= 1.0f ? 1 : 0; break;
    default: return;
    }
    sendMessage(message);
}

void DeviceIO_HWLBase::tickCountdowns()
{
    DeviceIOBase::tickCountdowns();
    int32_t left = m_saveCountdown.load(std::memory_order_acquire);
    // A change reported meanwhile restarts the countdown: the exchange then
    // fails and this tick counts nothing.
    if (left <= 0 || !m_saveCountdown.compare_exchange_strong(left, left - 1, std::memory_order_acq_rel)) return;
    // The exchange has just taken one off, so left is the count before this tick. Starting from
    // 20, ticks read 20, 19 and so on, and the twentieth reads 1 and saves. Each new change puts
    // the count back to 20, so a run of changes is saved once, after it ends.
    if (left != 1) return;
    saveBrightness(m_on);
    saveBrightness(m_off);
}

// Called for both records whichever one changed. Without a manager, host, settings store or key it
// does nothing.
void DeviceIO_HWLBase::saveBrightness(const Brightness& record)
{
    DeviceIOAppHost* host = manager() ? manager()->appHost() : nullptr;
    SettingsStore* settings = host ? host->settings() : nullptr;
    if (!settings || record.key.empty()) return;
    // Only this value is valid in the copy, so applying it changes nothing
    // else.
    SettingsStore copy(*settings);
    copy.invalidateAll();
    copy.setValue(record.key, SettingValue(record.brightness.load(std::memory_order_acquire)), true);
    host->applySettings(copy, true);
}

// ---- properties ----

bool DeviceIO_HWLBase::setProperty(bool isFloat, int32_t propertyId, const ControlValue& value)
{
    Hcy::HWL2::Controller* unit = controller();
    if (!unit) return false;
    return isFloat ? unit->setFloatValue(uint32_t(propertyId), DeviceIOControl::valueAsFloat(value))
                   : unit->setUIntValue(uint32_t(propertyId), uint32_t(value.toInt()));
}

// The output is written only on success, so a caller's value survives a failed read. Unsigned
// properties come back converted to a signed integer.
bool DeviceIO_HWLBase::getProperty(bool isFloat, int32_t propertyId, ControlValue& out)
{
    Hcy::HWL2::Controller* unit = controller();
    if (!unit) return false;
    if (isFloat) {
        float f = 0.0f;
        if (!unit->getFloatValue(uint32_t(propertyId), f)) return false;
        out = ControlValue::fromFloat(f);
    } else {
        uint32_t u = 0;
        if (!unit->getUIntValue(uint32_t(propertyId), u)) return false;
        out = ControlValue::fromInt(int32_t(u));
    }
    return true;
}

void DeviceIO_HWLBase::subscribeProperty(int32_t kind, int32_t propertyId)
{
    CriticalSectionGuard hold(m_propertyLock);
    m_subscribed.emplace(kind, propertyId);
}

bool DeviceIO_HWLBase::isSubscribed(int32_t kind, int32_t propertyId) const
{
    CriticalSectionGuard hold(m_propertyLock);
    return m_subscribed.count(std::pair{kind, propertyId}) != 0;
}

// The shown callers all hold the property lock here. The model's filter comes first and sees every
// subscribed property; the base itself only follows the two LED ones. A report equal to the stored
// value starts no countdown, so the echo of a value just pushed is not saved again.
void DeviceIO_HWLBase::propertyChanged(int32_t kind, int32_t propertyId, const ControlValue& value)
{
    if (filterPropertyChange(kind, propertyId, value)) return;
    Brightness* record = propertyId == kLedOnProperty ? &m_on : propertyId == kLedOffProperty ? &m_off : nullptr;
    // A value the unit reports before ours reached it is the unit's old one.
    if (!record || !record->applied.load(std::memory_order_acquire)) return;
    const int32_t reported = value.toInt();
    if (record->brightness.exchange(reported, std::memory_order_acq_rel) != reported)
        m_saveCountdown.store(kSaveDelayTicks, std::memory_order_release);
}

void DeviceIO_HWLBase::applyLedBrightness()
{
    // Held for the whole round: a notification arriving meanwhile from the receive thread fails
    // its try and is counted as dropped.
    CriticalSectionGuard hold(m_propertyLock);
    for (const auto& [kind, id] : m_subscribed) {
        ControlValue value;
        // Reading comes before pushing. Once a value of ours has been applied, a level changed on
        // the unit is adopted here and then written back, instead of being overwritten by the
        // older one.
        if (getProperty(kind == FloatProperty, id, value)) propertyChanged(kind, id, value);
    }
    pushBrightness(m_on, kLedOnProperty);
    pushBrightness(m_off, kLedOffProperty);
}

void DeviceIO_HWLBase::pushBrightness(Brightness& record, int32_t propertyId)
{
    // propertyChanged stores what the unit reported without limiting it, so the range is enforced
    // here: a reported 130 is stored and sent as 100.
    const int32_t b = std::clamp(record.brightness.load(std::memory_order_acquire), 0, kMaxBrightness);
    record.brightness.store(b, std::memory_order_release);
    if (!hasInputPort()) return;
    const bool ok = setProperty(false, propertyId, ControlValue::fromInt(b));
    // Applied needs both a value that came from the settings and a unit that accepted it. A pushed
    // default therefore never lets the unit's reports into the record, and from there into the
    // user's settings.
    record.applied.store(record.loaded.load(std::memory_order_acquire) && ok, std::memory_order_release);
}

bool DeviceIO_HWLBase::brightnessFromSetting(const SettingValue& value, int32_t& out)
{
    switch (value.type()) {
    case SettingValue::TypeInt: out = std::clamp(value.intValue(), 0, kMaxBrightness); return true;
    case SettingValue::TypeFloat: {
        const float f = value.floatValue();
        if (!std::isfinite(f)) return false;
        // Clamping comes before the conversion, because converting a float outside the integer's
        // range is undefined. The fraction is cut: 49.9 gives 49 and 250.0 gives 100.
        out = int32_t(std::clamp(f, 0.0f, float(kMaxBrightness)));
        return true;
    }
    default: return false;
    }
}

void DeviceIO_HWLBase::onSettingsChanged(const SettingsStore& store)
{
    const std::pair<Brightness*, int32_t> records[] = {{&m_on, kLedOnProperty}, {&m_off, kLedOffProperty}};
    for (const auto& [record, propertyId] : records) {
        SettingValue stored;
        int32_t b = 0;
        // A missing key or a value that is no number skips this record only and keeps its present
        // brightness; the other record is still looked at.
        if (record->key.empty() || !store.tryGetValue(record->key, stored) || !brightnessFromSetting(stored, b))
            continue;
        // Storing and pushing happen under one lock, so a notification cannot put the unit's old
        // level in between. loaded must be set before the push, which derives applied from it.
        CriticalSectionGuard hold(m_propertyLock);
        record->brightness.store(b, std::memory_order_release);
        record->loaded.store(true, std::memory_order_release);
        pushBrightness(*record, propertyId);
    }
}

// Receive thread: nothing allocated, the property lock only tried.
void DeviceIO_HWLBase::onIntPropertyChanged(Hcy::HWL2::Controller* unit, uint32_t propertyId, int32_t value)
{
    if (!unit || unit != m_controller.load(std::memory_order_acquire)) return;
    // Only tried, because the GUI thread may hold this lock during calls to the unit, and waiting
    // here would stall the receive thread.
    if (!m_propertyLock.tryEnter()) {
        m_droppedProperties.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (m_subscribed.count(std::pair{int32_t(IntProperty), int32_t(propertyId)}))
        propertyChanged(IntProperty, int32_t(propertyId), ControlValue::fromInt(value));
    m_propertyLock.leave();
}

void DeviceIO_HWLBase::onFloatPropertyChanged(Hcy::HWL2::Controller* unit, uint32_t propertyId, float value)
{
    if (!unit || unit != m_controller.load(std::memory_order_acquire)) return;
    if (!m_propertyLock.tryEnter()) {
        m_droppedProperties.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (m_subscribed.count(std::pair{int32_t(FloatProperty), int32_t(propertyId)}))
        propertyChanged(FloatProperty, int32_t(propertyId), ControlValue::fromFloat(value));
    m_propertyLock.leave();
}

// ---- character display ----

void DeviceIO_HWLBase::probeTextDisplay()
{
    // Zeroed first, so a unit that does not answer the width query is left without a display and
    // updateOutputs returns early.
    m_textWidth = 0;
    m_textUtf16 = false;
    ControlValue width, utf16;
    if (!getProperty(false, int32_t(Hcy::HWL2::Controller::kTextWidthProperty), width)) return;
    // Read before the width is limited, since a UTF-16 character takes two bytes and halves the
    // characters that fit in a line.
    m_textUtf16 = getProperty(false, int32_t(Hcy::HWL2::Controller::kTextUtf16Property), utf16) && utf16.toInt() != 0;
    // The service is outside input: a width is held to what one line's
    // message carries.
    const int32_t most = int32_t(Hcy::HWL2::Controller::kMaxDisplayTextBytes) / (m_textUtf16 ? 2 : 1);
    m_textWidth = std::clamp(width.toInt(), 0, most);
    m_marquee.reset();
    if (m_textWidth > 0) m_marquee.configure(m_textWidth);
    m_titleWindow.clear();
}

Hcy::GP::String DeviceIO_HWLBase::titleText(const DeviceIODeckRecord& deck)
{
    if (!deck.loaded.value) return {};
    if (deck.artist.value.empty()) return deck.title.value;
    return deck.title.value + u" - " + deck.artist.value;
}

// Seconds and hundredths are padded to two digits, as in 3:07.05 -1:52.40. The minus sign is fixed
// text, so the remaining parts are expected without a sign. snprintf cuts odd large values at the
// buffer's end instead of writing past it.
Hcy::GP::String DeviceIO_HWLBase::timeText(const DeviceIODeckRecord& deck)
{
    if (!deck.loaded.value) return {};
    char text[48];
    std::snprintf(text, sizeof text, "%d:%02d.%02d -%d:%02d.%02d", deck.elapsedMinutes.value, deck.elapsedSeconds.value,
                  deck.elapsedHundredths.value, deck.remainingMinutes.value, deck.remainingSeconds.value,
                  deck.remainingHundredths.value);
    return Hcy::GP::W(text);
}

bool DeviceIO_HWLBase::sendTextLine(Hcy::HWL2::Controller* unit, int32_t line, const Hcy::GP::String& text)
{
    const int32_t length = m_textWidth * (m_textUtf16 ? 2 : 1);
    // Zero-filling to the full line length makes the bytes after a short text the same each time
    // and leaves nothing of the line sent before. A width of 16 means 16 bytes, or 32 in UTF-16.
    m_textBytes.assign(size_t(length), 0);
    writeDisplayText(m_textBytes.data(), length, text, !m_textUtf16);
    return unit->setDisplayText(uint32_t(line), m_textBytes.data(), uint32_t(length), m_textUtf16);
}

void DeviceIO_HWLBase::updateOutputs(void* deckState, bool full)
{
    Hcy::HWL2::Controller* unit = controller();
    if (!unit || m_textWidth <= 0 || !deckState) return;
    const auto& state = *static_cast<const DeviceIODeckState*>(deckState);
    const int32_t deck = effectiveDeck();
    Hcy::GP::String title, time;
    // A deck number outside the snapshot leaves both texts empty, so the lines are sent blank
    // rather than left showing the old deck.
    if (deck >= 0 && deck < DeviceIODeckState::kDecks) {
        const DeviceIODeckRecord& record = state.deck(deck);
        title = titleText(record);
        time = timeText(record);
    }
    // Short titles stand still; longer ones scroll through the marquee.
    m_marquee.setText(title);
    m_marquee.setScrolling(int32_t(title.size()) > m_textWidth, true);
    m_marquee.tick();
    m_titleWindow = int32_t(title.size()) > m_textWidth ? m_marquee.window() : title;
    bool changed = sendTextLine(unit, kTitleLine, m_titleWindow);
    // The call stands left of the || on purpose: the other way round, a changed title would skip
    // sending the time line.
    changed = sendTextLine(unit, kTimeLine, time) || changed;
    if ((changed || full) && m_hwl) m_hwl->requestFlush(unit, full);
}
