#pragma once
// The base of the maker's controllers served by the hardware service (the
// effects controller, the four-deck and the two-deck controller). A model
// fills a table of control rows (HWLControlSpec) in its
// constructor and calls createControls; from the table the base makes the
// device elements, finds the element an incoming hardware event is for and
// turns an element's output value into a hardware-service message. It
// reads and writes properties of the unit behind its port, hears the
// properties it subscribed to change, and keeps the unit's two LED
// brightness properties, 'LED1' (lit) and 'LED0' (unlit), 0..100, in two
// settings keys of the model: pushed to the unit when its port connects
// and when the settings change, and a change made on the unit itself is
// written back to the settings 20 ticks after the last one.
//
// A unit whose service reports a character display (the controller's
// 'TXTW' width property, read when its port connects) shows the device's
// deck on it: line 0 the loaded track's title and artist, scrolling when
// longer than the line, line 1 the elapsed and the remaining time. The
// lines are built from the manager's deck snapshot on the GUI tick and
// sent only when their bytes change (all again on a full refresh).
//
// Threads: handleInput and the property notifications run on the hardware
// service's receive thread: they allocate nothing and only try locks. The
// control row tables and their indexes are written while the model
// builds the device (before it is attached) and only read afterwards.
// Everything else (output, tick, port connection, settings) is the GUI
// thread's. The last touched element, the brightness values and the save
// countdown are atomic words shared by both.
//
// Lock order: the property lock, then whatever a property call takes; the
// notification path holds nothing while it looks at the port and only
// tries the property lock (a busy lock drops the notification, counted).

#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIODeckState.h"
#include "Base/DeviceIO/HWLControlSpec.h"
#include "Base/DeviceIO/ScrollingDisplayText.h"
#include "Base/DeviceIO/SorvaneHWL.h"
#include "Base/Settings/IAppBaseSink.h"
#include "libs/gp/CriticalSection.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CallbackSink;
class SettingValue;

class DeviceIO_HWLBase : public DeviceIOBase, public SorvaneHWLSink, public IAppBaseSink {
public:
    // Property kinds of the subscriptions.
    enum PropertyKind : int32_t { IntProperty = 0, FloatProperty = 1 };
    static constexpr int32_t kLedOnProperty = 0x4C454431;  // 'LED1'
    static constexpr int32_t kLedOffProperty = 0x4C454430; // 'LED0'
    static constexpr int32_t kSaveDelayTicks = 20;
    static constexpr int32_t kMaxBrightness = 100;

    // modelType: 1 the effects controller, 2 the four-deck, 3 the two-deck
    // controller (the hardware-service ports carry the same key).
    DeviceIO_HWLBase(ControlManager* controls, const Hcy::GP::String& typeName, int32_t modelType,
                     std::string onBrightnessKey, std::string offBrightnessKey);
    ~DeviceIO_HWLBase() override;

    // ---- the model's table (construction, before attach) ----
    // Ignored once the controls exist. A second control row of a key is
    // dropped (the first stays), its elements indexed all the same as far
    // as they are new.
    void addInputSpec(const HWLControlSpec& row);
    void addOutputSpec(const HWLControlSpec& row);
    // Makes the elements of both directions once (nothing while both tables
    // are empty).
    void createControls();
    bool controlsCreated() const { return m_controlsCreated; }
    const HWLControlSpec* findControlRecord(int32_t key, bool isOutput) const;
    const HWLControlSpec* findSpecByElement(int32_t elementId, int32_t elementType, bool isOutput,
                                            int32_t& elementIndex) const;
    const HWLControlSpec* findSpecByControl(const DeviceIOControl* control, bool isOutput,
                                            int32_t& elementIndex) const;

    // ---- life with the manager (GUI thread) ----
    // The base attach; then the sinks are registered (the hardware service's
    // client, the application's settings rounds), the two LED properties
    // subscribed and the brightness settings read.
    bool attach(DeviceIOManager* manager, bool keepPorts, int32_t option) override;
    // Unregisters the sinks and the subscriptions, then deletes the
    // elements; the table forgets them, so a model may make them again.
    void clearControls() override;
    bool selectInPort(int32_t portId) override;
    // Pushes the brightness values (applyLedBrightness), then asks the unit
    // for its character display.
    void onInPortConnected() override
    {
        applyLedBrightness();
        probeTextDisplay();
    }
    void onInPortDisconnected() override;

    // ---- input (receive thread) ----
    bool handleInput(const DeviceIOPort& port, const DeviceIOMessage& message) override;
    // The element becomes the last touched one, then the mapping has it.
    bool dispatchTouched(DeviceIOControl* control, const ControlValue& value);
    // A hardware event's value as a float: a button 1.0 or 0.0, a fader its
    // float, an encoder or jog its integer; other types leave `out` alone.
    static void hwlValueToControlValue(const DeviceIOMessage& message, ControlValue& out);
    void clearLastTouchedControl() override { m_lastTouched.store(nullptr, std::memory_order_release); }
    // Whatever the direction asked for.
    DeviceIOControl* lastTouchedControl(int32_t) override { return m_lastTouched.load(std::memory_order_acquire); }

    // ---- output (GUI thread) ----
    // A mapping value 0..127 as 0..1 (whole for an element whose range is
    // not a float range), then sendElementValue.
    void sendOutput(DeviceIOControl& control, const ControlValue& value) override;
    // An LED (type 5, brightness flag) or a threshold LED (type 6, lit when
    // the value reaches 1) of the element; nothing for other types, for a
    // trailing-empty control row or when the model sent it itself.
    void sendElementValue(DeviceIOControl& control, float value);
    // The accessors' countdowns, then the brightness write-back.
    void tickCountdowns() override;

    // ---- character display (GUI thread) ----
    // The display lines of the effective deck from the snapshot (a
    // DeviceIODeckState), sent when changed or when `full`.
    void updateOutputs(void* deckState, bool full) override;
    // Reads the unit's display width and encoding; no display when the unit
    // does not answer, answers 0, or a width above the line's bytes.
    void probeTextDisplay();
    int32_t textWidth() const { return m_textWidth; }
    bool textUtf16() const { return m_textUtf16; }
    static constexpr int32_t kTitleLine = 0;
    static constexpr int32_t kTimeLine = 1;
    // The line texts of a deck record: "title - artist" (the title alone
    // without an artist, empty without a track) and "m:ss.hh -m:ss.hh"
    // (empty without a track).
    static Hcy::GP::String titleText(const DeviceIODeckRecord& deck);
    static Hcy::GP::String timeText(const DeviceIODeckRecord& deck);
    // What line 0 shows now (the marquee's window, or the title text when it
    // fits).
    const Hcy::GP::String& titleWindow() const { return m_titleWindow; }

    // ---- properties of the unit behind the input port (GUI thread) ----
    // False while no hardware-service port is connected or the unit did not
    // take (or answer) the call.
    bool setProperty(bool isFloat, int32_t propertyId, const ControlValue& value);
    bool getProperty(bool isFloat, int32_t propertyId, ControlValue& out);
    void subscribeProperty(int32_t kind, int32_t propertyId);
    bool isSubscribed(int32_t kind, int32_t propertyId) const;
    // Reads every subscribed property (adopting what changed), then writes
    // both brightness values.
    void applyLedBrightness();
    // Notifications the property lock was too busy for.
    uint64_t droppedPropertyChanges() const { return m_droppedProperties.load(std::memory_order_relaxed); }

    // ---- brightness ----
    int32_t ledOnBrightness() const { return m_on.brightness.load(std::memory_order_acquire); }
    int32_t ledOffBrightness() const { return m_off.brightness.load(std::memory_order_acquire); }
    bool ledOnApplied() const { return m_on.applied.load(std::memory_order_acquire); }
    bool ledOffApplied() const { return m_off.applied.load(std::memory_order_acquire); }
    int32_t saveCountdown() const { return m_saveCountdown.load(std::memory_order_acquire); }
    // A stored brightness as the unit takes it: 0..100; false for a value
    // that is no number (it is then not taken).
    static bool brightnessFromSetting(const SettingValue& value, int32_t& out);

    // ---- the settings round (IAppBaseSink, GUI thread) ----
    void readSettings(SettingsStore& store) override { onSettingsChanged(store); }
    void onSettingsChanged(const SettingsStore& store);

    // ---- the hardware service's property notifications (receive thread) ----
    void onIntPropertyChanged(Hcy::HWL2::Controller* controller, uint32_t propertyId, int32_t value) override;
    void onFloatPropertyChanged(Hcy::HWL2::Controller* controller, uint32_t propertyId, float value) override;

protected:
    // The model's hooks; false keeps the base behaviour.
    // Before an element event is dispatched: true when the model took it.
    virtual bool filterElementInput(int32_t, int32_t, DeviceIOControl*, const HWLControlSpec&, const DeviceIOMessage&)
    {
        return false;
    }
    // An element event of no control row; its result is handleInput's.
    virtual bool handleUnmappedInput(const DeviceIOMessage&) { return false; }
    // Before an output value is sent: true when the model sent it itself.
    virtual bool filterElementOutput(int32_t, int32_t, DeviceIOControl*, const HWLControlSpec&, float) { return false; }
    // Before the base looks at a subscribed property's new value.
    virtual bool filterPropertyChange(int32_t, int32_t, const ControlValue&) { return false; }

    // A subscribed property changed (or was read): the brightness records
    // adopt a changed value while they are applied.
    void propertyChanged(int32_t kind, int32_t propertyId, const ControlValue& value);
    // The unit behind the input port; null while there is none.
    Hcy::HWL2::Controller* controller() const;

private:
    using RowMap = std::map<int32_t, HWLControlSpec>;
    using ElementIndex = std::map<std::pair<int32_t, int32_t>, std::pair<int32_t, int32_t>>;
    using ControlIndex = std::map<const DeviceIOControl*, std::pair<int32_t, int32_t>>;
    struct Direction {
        RowMap rows;
        ElementIndex elements;
        ControlIndex controls;
    };
    struct Brightness {
        std::string key;
        std::atomic<int32_t> brightness{0};
        std::atomic<bool> loaded{false};
        std::atomic<bool> applied{false};
    };

    void addRow(Direction& direction, const HWLControlSpec& row);
    bool createDirection(Direction& direction, int32_t deviceDirection);
    void pushBrightness(Brightness& record, int32_t propertyId);
    void saveBrightness(const Brightness& record);
    void unregisterSinks();
    void rememberController();
    bool sendTextLine(Hcy::HWL2::Controller* unit, int32_t line, const Hcy::GP::String& text);

    Direction m_in;
    Direction m_out;
    bool m_controlsCreated = false;
    mutable Hcy::GP::CriticalSection m_propertyLock;
    std::set<std::pair<int32_t, int32_t>> m_subscribed;
    std::atomic<DeviceIOControl*> m_lastTouched{nullptr};
    Brightness m_on;
    Brightness m_off;
    std::atomic<int32_t> m_saveCountdown{0};
    std::atomic<uint64_t> m_droppedProperties{0};
    // The unit the notifications must come from (the receive thread reads it).
    std::atomic<Hcy::HWL2::Controller*> m_controller{nullptr};
    // Where the sinks were registered, to be taken out of the same lists.
    SorvaneHWL* m_hwl = nullptr;
    CallbackSink* m_appSinks = nullptr;
    // The character display: 0 wide while the unit has none.
    int32_t m_textWidth = 0;
    bool m_textUtf16 = false;
    ScrollingDisplayText m_marquee;
    Hcy::GP::String m_titleWindow;
    std::vector<uint8_t> m_textBytes;
};
