#pragma once
// The program's client of the hardware service for the maker's own
// controllers: one proxy per unit (the four-deck and two-deck controllers
// at start, an effects controller for each unit the service announces),
// their element and property notifications fanned out to the sinks (the
// device-I/O manager and the hardware-layer devices), presence told to the
// listeners (15815 present, 15816 gone; the event data is the proxy), and
// output written into the proxies' LED buffers (and display lines) at once
// and sent by the thread "HWLOutputThread" at most every 10 ms, so that all
// changes of 10 ms go in one flush. With nothing to send the thread sleeps
// until a change asks for a flush (an idle program is not woken for it).
//
// Threads: start, stop, listeners and output (sendMessage) run on the GUI
// thread; notifications arrive on each proxy's receive thread, where the
// sinks are called. No request to the service is ever made under the
// device lock from the output or receive threads; listControllers reads
// the presence the service last reported, so the manager's rescan (GUI
// tick, under its port lock) never waits for the service.

#include "Base/Utils/CallbackSink.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/String.h"
#include "libs/hwl/Service/HWLControllers.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <string>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

struct DeviceIOMessage;
namespace Hcy::UIA {
class EventTarget;
}

class SorvaneHWLSink {
public:
    virtual ~SorvaneHWLSink() = default;
    virtual void onHwlBool(Hcy::HWL2::Controller*, uint32_t, uint8_t, uint64_t) {}
    virtual void onHwlFloat(Hcy::HWL2::Controller*, uint32_t, float, uint64_t) {}
    virtual void onHwlInt(Hcy::HWL2::Controller*, uint32_t, int32_t, uint64_t) {}
    // A jog entry {id, w1, w2, w3} as (id, w2, w1, low byte of w3).
    virtual void onHwlTriple(Hcy::HWL2::Controller*, uint32_t, uint32_t, uint32_t, uint8_t, uint64_t) {}
    virtual void onIntPropertyChanged(Hcy::HWL2::Controller*, uint32_t, int32_t) {}
    virtual void onFloatPropertyChanged(Hcy::HWL2::Controller*, uint32_t, float) {}
};

class SorvaneHWL;

class SorvaneHWLDeviceListener : public Hcy::HWL2::ControllerCallback {
public:
    SorvaneHWLDeviceListener(SorvaneHWL& owner, Hcy::HWL2::Controller* controller)
        : m_owner(owner), m_controller(controller)
    {
    }
    void onButtons(const Hcy::HWL2::MessageView& message) override;
    void onFloatValues(const Hcy::HWL2::MessageView& message) override;
    void onIntValues(const Hcy::HWL2::MessageView& message) override;
    void onJogValues(const Hcy::HWL2::MessageView& message) override;
    void onUIntProperty(uint32_t id, uint32_t value) override;
    void onFloatProperty(uint32_t id, float value) override;
    void onDevicePresent(bool present) override;
    void onControllerConnected(bool connected) override;

private:
    SorvaneHWL& m_owner;
    Hcy::HWL2::Controller* m_controller;
};

struct HWLDeviceRecord {
    std::unique_ptr<SorvaneHWLDeviceListener> listener;
    int32_t key1 = 1;
    int32_t modelType = 0;
    Hcy::GP::String name;
    std::atomic<int32_t> portId{-1};
};

class SorvaneHWL {
public:
    enum Event : int32_t { UnitPresent = 15815, UnitAbsent = 15816 };
    enum ModelType : int32_t { EffectsController = 1, FourDeckController = 2, TwoDeckController = 3 };
    static constexpr const char16_t* kTarnPrefix = u"PTRN: ";
    static constexpr const char16_t* kMesaName = u"PlextonMesa";
    static constexpr const char16_t* kButteName = u"PlextonButte";
    static constexpr uint32_t kButteVersion = 0x10400;
    static constexpr int32_t kOutputPeriodMs = 10;

    SorvaneHWL();
    ~SorvaneHWL();
    SorvaneHWL(const SorvaneHWL&) = delete;
    SorvaneHWL& operator=(const SorvaneHWL&) = delete;

    bool start();
    void stop();

    // The maker's hardware service is not ours to start: a user who runs
    // one names its program in SORVANE_HARDWARE_SERVICE (an absolute path).
    // When the service does not answer, `spawn` starts that program once a
    // run (never through a shell) and the connect waits for it, a bounded
    // while (Controller::kServiceStartWaitMs).
    static constexpr const char* kServiceVariable = "SORVANE_HARDWARE_SERVICE";
    static void setLauncher(std::function<bool(const std::string& program)> spawn);

    // How long start looks for the service (its answer, or one start of it
    // and its answer) before it takes it as absent: a missing socket, one
    // that refuses connections, or a service that never answers. Without
    // it start connects nothing, so the program's start waits no longer.
    static constexpr int32_t kServiceLookMs = 3000;
    // Whether the last start found the service, and how long it looked.
    bool serviceFound() const { return m_serviceFound; }
    int64_t serviceLookMs() const { return m_serviceLookMs; }

    void addSink(SorvaneHWLSink* sink) { m_sinks.addSink(sink); }
    void removeSink(SorvaneHWLSink* sink) { m_sinks.removeSink(sink); }
    void addListener(Hcy::UIA::EventTarget* target);
    void removeListener(Hcy::UIA::EventTarget* target);

    // The units the service reports present, in the order they were made.
    bool listControllers(std::vector<Hcy::HWL2::Controller*>& out) const;
    const HWLDeviceRecord* findRecord(const Hcy::HWL2::Controller* controller) const;
    int32_t portIdOf(const Hcy::HWL2::Controller* controller) const;
    void setPortId(Hcy::HWL2::Controller* controller, int32_t portId);
    size_t unitCount() const;

    // An output of a hardware-layer device: LED (type 5: float and percent
    // flag), meter (6: float and clip flag), display (7: digit flag, digit
    // or segments, dot).
    bool sendMessage(Hcy::HWL2::Controller* controller, const DeviceIOMessage& message);
    void requestFlush(Hcy::HWL2::Controller* controller, bool force);
    // Output thread; also callable directly.
    void flushPending();

    SorvaneHWLDeviceListener* addDevice(Hcy::HWL2::Controller* controller, const Hcy::GP::String& name,
                                        int32_t modelType);
    bool removeDevice(Hcy::HWL2::Controller* controller);
    Hcy::HWL2::Controller* createMesaController(const Hcy::GP::String& name, int32_t modelType);
    Hcy::HWL2::Controller* createButteController(const Hcy::GP::String& name, int32_t modelType);
    Hcy::HWL2::Controller* addTarnDevice(const Hcy::GP::String& deviceName, const Hcy::GP::String& name,
                                         int32_t modelType);

    // Receive threads.
    template <class Call>
    void notifySinks(Call&& call)
    {
        m_sinks.notify([&](void* sink) { call(static_cast<SorvaneHWLSink*>(sink)); });
    }
    void tellListeners(int32_t event, Hcy::HWL2::Controller* controller);

private:
    class SubscriptionListener : public Hcy::HWL2::SubscriptionCallback {
    public:
        explicit SubscriptionListener(SorvaneHWL& owner) : m_owner(owner) {}
        void onDeviceAdded(const Hcy::GP::String& deviceName) override;

    private:
        SorvaneHWL& m_owner;
    };
    void run();
    void queryPresence(Hcy::HWL2::Controller* proxy);

    // Several receive threads notify at once: the list has a lock of its own.
    CallbackSink m_sinks{true};
    mutable Hcy::GP::CriticalSection m_deviceLock;
    mutable Hcy::GP::CriticalSection m_listenerLock;
    std::set<Hcy::UIA::EventTarget*> m_listeners;
    // The proxies in the order they were made, each with its record.
    std::vector<std::pair<std::unique_ptr<Hcy::HWL2::Controller>, std::unique_ptr<HWLDeviceRecord>>> m_devices;
    std::multimap<Hcy::GP::String, Hcy::HWL2::Controller*> m_names;
    std::mutex m_flushLock;
    std::map<Hcy::HWL2::Controller*, bool> m_pending;
    Hcy::HWL2::Sorvane::PlextonTarn::Subscription m_subscription;
    SubscriptionListener m_subscriptionListener{*this};
    std::mutex m_stopLock;
    std::condition_variable m_stopSignal;
    bool m_stop = false;
    // A flush waits (under m_stopLock): wakes the output thread.
    bool m_flushWanted = false;
    std::thread m_output;
    bool m_serviceFound = false;
    int64_t m_serviceLookMs = 0;
};
