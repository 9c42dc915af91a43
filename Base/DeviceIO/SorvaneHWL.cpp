/*
 * Turns the hardware service's messages into sink calls, and the program's output into timed
 * flushes. A notification enters through a unit's SorvaneHWLDeviceListener, is split into entries
 * and goes to the sinks; presence goes to the listeners instead. Output takes the other way:
 * sendMessage changes a proxy, requestFlush marks it in m_pending and wakes run, and flushPending
 * sends. The device list, the listeners, the pending flushes and the stop flags each have their
 * own lock, and the code here takes these one after another, not nested. A unit is entered by
 * addDevice before it connects, and leaves the list and m_pending before it disconnects.
 */
#include "Base/DeviceIO/SorvaneHWL.h"

#include "Base/DeviceIO/DeviceIOMessage.h"
#include "libs/gp/Thread.h"
#include "libs/uia/AsyncEvent.h"

#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>

using Hcy::GP::CriticalSectionGuard;
using Hcy::HWL2::Controller;
using Hcy::HWL2::MessageView;
using namespace Hcy::HWL2::Sorvane;

namespace {

constexpr uint32_t kSORV = Hcy::HWL2::code("SORV"), kPrimary = Hcy::HWL2::code("prmy"),
                   kInstall = Hcy::HWL2::code("inst");

// The stamp and the entries of an element notification.
uint64_t stampOf(const MessageView& m) { return m.timestamp(4); }
uint32_t entryWord(const MessageView& m, uint32_t entry, uint32_t entrySize, uint32_t word)
{
    // Entries lie back to back, entrySize in bytes and word counted in 4-byte steps: entry 2 of
    // size 8, word 1, is at 2 * 8 + 4 = 20 bytes past kEntriesOffset.
    return m.word(Hcy::HWL2::kEntriesOffset + entry * entrySize + 4 * word);
}

} // namespace

// ---- the listener of one unit (its receive thread) -----------------------------

void SorvaneHWLDeviceListener::onButtons(const MessageView& m)
{
    const uint32_t n = Hcy::HWL2::entryCount(m, 8);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t id = entryWord(m, i, 8, 0);
        // Only the low byte of the value word is kept, so a word of 0x100 would arrive as 0.
        const uint8_t value = uint8_t(entryWord(m, i, 8, 1));
        m_owner.notifySinks([&](SorvaneHWLSink* s) { s->onHwlBool(m_controller, id, value, stampOf(m)); });
    }
}

void SorvaneHWLDeviceListener::onFloatValues(const MessageView& m)
{
    const uint32_t n = Hcy::HWL2::entryCount(m, 8);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t id = entryWord(m, i, 8, 0);
        // The word holds the float's bits, not a number to convert: 0x3F800000 becomes 1.0f, where
        // a plain cast would give 1065353216.
        const float value = std::bit_cast<float>(entryWord(m, i, 8, 1));
        m_owner.notifySinks([&](SorvaneHWLSink* s) { s->onHwlFloat(m_controller, id, value, stampOf(m)); });
    }
}

void SorvaneHWLDeviceListener::onIntValues(const MessageView& m)
{
    const uint32_t n = Hcy::HWL2::entryCount(m, 8);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t id = entryWord(m, i, 8, 0);
        // The same 32 bits read as signed: 0xFFFFFFFF reaches the sinks as -1.
        const int32_t value = int32_t(entryWord(m, i, 8, 1));
        m_owner.notifySinks([&](SorvaneHWLSink* s) { s->onHwlInt(m_controller, id, value, stampOf(m)); });
    }
}

void SorvaneHWLDeviceListener::onJogValues(const MessageView& m)
{
    const uint32_t n = Hcy::HWL2::entryCount(m, 16);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t w0 = entryWord(m, i, 16, 0), w1 = entryWord(m, i, 16, 1), w2 = entryWord(m, i, 16, 2),
                       w3 = entryWord(m, i, 16, 3);
        // The second and third words change places on the way to the sink: an entry {7, 10, 20,
        // 0x101} is passed on as (7, 20, 10, 1).
        m_owner.notifySinks(
            [&](SorvaneHWLSink* s) { s->onHwlTriple(m_controller, w0, w2, w1, uint8_t(w3), stampOf(m)); });
    }
}

void SorvaneHWLDeviceListener::onUIntProperty(uint32_t id, uint32_t value)
{
    m_owner.notifySinks([&](SorvaneHWLSink* s) { s->onIntPropertyChanged(m_controller, id, int32_t(value)); });
}

void SorvaneHWLDeviceListener::onFloatProperty(uint32_t id, float value)
{
    m_owner.notifySinks([&](SorvaneHWLSink* s) { s->onFloatPropertyChanged(m_controller, id, value); });
}

void SorvaneHWLDeviceListener::onDevicePresent(bool present)
{
    m_owner.tellListeners(present ? SorvaneHWL::UnitPresent : SorvaneHWL::UnitAbsent, m_controller);
}

void SorvaneHWLDeviceListener::onControllerConnected(bool connected)
{
    // Everything again: the hardware lost what it showed.
    if (connected) m_owner.requestFlush(m_controller, true);
}

void SorvaneHWL::SubscriptionListener::onDeviceAdded(const Hcy::GP::String& deviceName)
{
    // The service's own name is what the proxy connects with, the prefixed one is its key in
    // m_names: a unit "A" is kept as "PTRN: A".
    m_owner.addTarnDevice(deviceName, kTarnPrefix + deviceName, EffectsController);
}

// ---- the client ---------------------------------------------------------------

void SorvaneHWL::setLauncher(std::function<bool(const std::string&)> spawn)
{
    if (!spawn) {
        Controller::setServiceStarter({});
        return;
    }
    // Shared because std::function needs a copyable callable and an atomic cannot be copied;
    // copies of the starter thus use one flag. Each call of setLauncher makes a new flag, which
    // allows one more start.
    auto started = std::make_shared<std::atomic<bool>>(false);
    Controller::setServiceStarter([spawn = std::move(spawn), started] {
        const char* program = std::getenv(kServiceVariable);
        // Tested before the flag is set, so an unset or empty variable does not use up the one
        // start. A spawn that fails does use it up.
        if (!program || !*program) return false;
        // Started once a run: a service that was started and does not
        // answer is not started again and again (each connect would wait
        // for it anew).
        if (started->exchange(true)) return false;
        return spawn(program);
    });
}

SorvaneHWL::SorvaneHWL() = default;

// stop joins the output thread; destroying a std::thread that is still joinable would end the
// program.
SorvaneHWL::~SorvaneHWL() { stop(); }

bool SorvaneHWL::start()
{
    // Looked for once, within a bound: every connect below would otherwise
    // wait out the port limits again for a service that is not there.
    const auto began = std::chrono::steady_clock::now();
    m_serviceFound = Controller::findService(kServiceLookMs);
    m_serviceLookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    // A service that answered its version but took no subscription (it
    // went silent, or refuses us) is not asked for the controllers either.
    if (m_serviceFound &&
        (m_subscription.connectSubscription(kSORV, u"Sorvane", kPrimary, &m_subscriptionListener) ||
         m_subscription.lastError() != Controller::kErrorSend)) {
        // Also reached when the subscription failed with an error other than kErrorSend; the
        // controllers below are then still tried.
        m_subscription.queryDevices();
        createMesaController(kMesaName, FourDeckController);
        if (Controller::serviceVersion() >= kButteVersion) createButteController(kButteName, TwoDeckController);
    }
    // Runs with or without the service, and the result is true in both cases; serviceFound tells
    // them apart. Clearing m_stop lets start follow an earlier stop, and the joinable test keeps a
    // second start from assigning over a running thread, which would end the program.
    std::lock_guard<std::mutex> hold(m_stopLock);
    m_stop = false;
    if (!m_output.joinable()) m_output = std::thread([this] { run(); });
    return true;
}

void SorvaneHWL::run()
{
    Hcy::GP::setDebuggerThreadName("HWLOutputThread");
    const auto period = std::chrono::milliseconds(kOutputPeriodMs);
    const auto origin = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(m_stopLock);
    while (!m_stop) {
        // The flags are tested under the lock before sleeping, so a request made while the last
        // flush was being sent is not missed.
        m_stopSignal.wait(hold, [this] { return m_stop || m_flushWanted; });
        if (m_stop) break;
        // Flushes fall on the 10 ms steps counted from the start, as a
        // thread woken every period would send them: what changes until the
        // next step goes out with this one.
        const auto since = std::chrono::steady_clock::now() - origin;
        // The division gives whole periods: a request seen 23 ms after the origin gives 2, so it
        // is due at 30 ms. One at exactly 20 ms also waits for 30.
        const auto due = origin + (since / period + 1) * period;
        // The predicate looks at m_stop alone: further flush requests wake the thread but do not
        // shorten the wait, while stop ends it at once.
        m_stopSignal.wait_until(hold, due, [this] { return m_stop; });
        // A stop during the wait drops the flush that was due; stop then clears what is pending.
        if (m_stop) break;
        // Cleared before sending, not after: a change made during the flush sets it again and gets
        // a round of its own.
        m_flushWanted = false;
        // Released while sending, so that stop can set its flag without waiting for the flush.
        hold.unlock();
        flushPending();
        hold.lock();
    }
}

void SorvaneHWL::stop()
{
    {
        // Set under the lock the output thread tests it with, so the change cannot fall between
        // its test and its sleep. The lock is given up before the join, since the thread needs it
        // to leave run.
        std::lock_guard<std::mutex> hold(m_stopLock);
        m_stop = true;
    }
    m_stopSignal.notify_all();
    if (m_output.joinable()) m_output.join();
    // Comes before the units are collected, because the subscription's callback can add one to
    // m_devices.
    m_subscription.disconnect();
    std::vector<Controller*> units;
    {
        CriticalSectionGuard hold(m_deviceLock);
        // Plain pointers are copied out because removeDevice erases from m_devices, which would
        // invalidate this loop, and takes the device lock itself.
        for (auto& [controller, record] : m_devices) units.push_back(controller.get());
    }
    for (Controller* unit : units) removeDevice(unit);
    std::lock_guard<std::mutex> hold(m_flushLock);
    m_pending.clear();
}

void SorvaneHWL::addListener(Hcy::UIA::EventTarget* target)
{
    CriticalSectionGuard hold(m_listenerLock);
    // A null target is ignored, and one registered twice is held and told once.
    if (target) m_listeners.insert(target);
}

void SorvaneHWL::removeListener(Hcy::UIA::EventTarget* target)
{
    CriticalSectionGuard hold(m_listenerLock);
    m_listeners.erase(target);
}

void SorvaneHWL::tellListeners(int32_t event, Controller* controller)
{
    CriticalSectionGuard hold(m_listenerLock);
    // Dispatched under the lock, so a removeListener on another thread returns only when this
    // round is over.
    for (Hcy::UIA::EventTarget* target : m_listeners) target->dispatchEvent(event, controller);
}

bool SorvaneHWL::listControllers(std::vector<Controller*>& out) const
{
    CriticalSectionGuard hold(m_deviceLock);
    out.clear();
    // A unit whose presence is anything but 1 is left out here, though it stays in m_devices and
    // unitCount still counts it.
    for (const auto& [controller, record] : m_devices)
        if (controller->devicePresence() == 1) out.push_back(controller.get());
    return true;
}

const HWLDeviceRecord* SorvaneHWL::findRecord(const Controller* controller) const
{
    CriticalSectionGuard hold(m_deviceLock);
    // Found by address, so a null or unknown controller gives null. The record belongs to
    // m_devices and the pointer is valid only until removeDevice.
    for (const auto& [c, record] : m_devices)
        if (c.get() == controller) return record.get();
    return nullptr;
}

int32_t SorvaneHWL::portIdOf(const Controller* controller) const
{
    const HWLDeviceRecord* record = findRecord(controller);
    // -1 stands both for an unknown controller and for one that has no port id yet.
    return record ? record->portId.load() : -1;
}

void SorvaneHWL::setPortId(Controller* controller, int32_t portId)
{
    CriticalSectionGuard hold(m_deviceLock);
    for (auto& [c, record] : m_devices)
        if (c.get() == controller) record->portId.store(portId);
}

size_t SorvaneHWL::unitCount() const
{
    CriticalSectionGuard hold(m_deviceLock);
    return m_devices.size();
}

bool SorvaneHWL::sendMessage(Controller* controller, const DeviceIOMessage& message)
{
    if (!controller) return false;
    float value;
    // The first four bytes are the float and byte 4 the flag; only types 5 and 6 use them this
    // way, type 7 reads the bytes singly.
    std::memcpy(&value, message.value, 4);
    const bool flag = message.value[4] != 0;
    const uint32_t id = uint32_t(message.propertyId);
    bool changed = false;
    switch (message.valueType) {
    case 5: changed = flag ? controller->setLEDPercent(id, value) : controller->setLEDFraction(id, value); break;
    case 6: {
        Hcy::HWL2::Interfaces::LevelMeter* meter = controller->getLevelMeter();
        if (!meter) return false;
        changed = meter->setMeterLevel(id, value, flag);
        break;
    }
    case 7: {
        Hcy::HWL2::Interfaces::LEDDisplay* display = controller->getLEDDisplay();
        if (!display) return false;
        // Byte 0 chooses the form: {1, 1, 5} sets digit 5 with its dot, {0, 0x7F} sets the raw
        // segments 0x7F.
        changed = message.value[0] ? display->setDigit(id, message.value[2], message.value[1] != 0)
                                   : display->setDisplaySegments(id, message.value[1]);
        break;
    }
    default: return false;
    }
    // A setter that returns false costs no flush, yet the message counts as handled. False is
    // returned for a null controller, a missing meter or display, or another value type.
    if (changed) requestFlush(controller, false);
    return true;
}

void SorvaneHWL::requestFlush(Controller* controller, bool force)
{
    {
        std::lock_guard<std::mutex> hold(m_flushLock);
        // A new entry starts as false and force only ever raises it: a forced request followed by
        // a plain one is still flushed with force.
        bool& pending = m_pending[controller];
        pending = pending || force;
    }
    {
        // The entry is made before the flag is set, so the thread this wakes finds it in
        // m_pending.
        std::lock_guard<std::mutex> hold(m_stopLock);
        m_flushWanted = true;
    }
    m_stopSignal.notify_all();
}

void SorvaneHWL::flushPending()
{
    // Held for the whole sending: removeDevice needs this lock to drop its entry, so it cannot
    // destroy a proxy that is being flushed here.
    std::lock_guard<std::mutex> hold(m_flushLock);
    for (auto& [controller, force] : m_pending) {
        controller->flushLEDs(force);
        controller->flushDisplayText(force);
    }
    m_pending.clear();
}

SorvaneHWLDeviceListener* SorvaneHWL::addDevice(Controller* controller, const Hcy::GP::String& name, int32_t modelType)
{
    CriticalSectionGuard hold(m_deviceLock);
    auto record = std::make_unique<HWLDeviceRecord>();
    record->listener = std::make_unique<SorvaneHWLDeviceListener>(*this, controller);
    record->modelType = modelType;
    record->name = name;
    SorvaneHWLDeviceListener* listener = record->listener.get();
    // Ownership of the controller passes to the list here; the caller keeps using its plain
    // pointer, and the returned listener belongs to the record.
    m_devices.emplace_back(std::unique_ptr<Controller>(controller), std::move(record));
    m_names.emplace(name, controller);
    return listener;
}

bool SorvaneHWL::removeDevice(Controller* controller)
{
    std::unique_ptr<Controller> unit;
    std::unique_ptr<HWLDeviceRecord> record;
    {
        CriticalSectionGuard hold(m_deviceLock);
        auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto& e) { return e.first.get() == controller; });
        if (it == m_devices.end()) return false;
        for (auto n = m_names.begin(); n != m_names.end();) n = n->second == controller ? m_names.erase(n) : std::next(n);
        // Moved into locals so that the disconnect and both deletions happen after the device lock
        // is released. The record, declared last, is destroyed first, so the listener goes before
        // its controller.
        unit = std::move(it->first);
        record = std::move(it->second);
        m_devices.erase(it);
    }
    {
        std::lock_guard<std::mutex> hold(m_flushLock);
        m_pending.erase(controller);
    }
    // Disconnecting stops the unit's receive thread, the only caller of its
    // listener, before both go.
    unit->disconnect();
    return true;
}

// A unit the service already holds may never announce itself with 'DN':
// asked once when it connects, and told to the listeners when present.
void SorvaneHWL::queryPresence(Controller* proxy)
{
    // The connection is tested first, so an unconnected proxy is not asked for its presence.
    if (proxy->isConnected() && proxy->isDevicePresent()) tellListeners(UnitPresent, proxy);
}

Controller* SorvaneHWL::createMesaController(const Hcy::GP::String& name, int32_t modelType)
{
    auto* proxy = new PlextonMesa::Controller();
    // Entered before connecting: the connect needs the listener, and a notification that arrives
    // at once finds the unit already in the list.
    SorvaneHWLDeviceListener* listener = addDevice(proxy, name, modelType);
    proxy->connectController(kSORV, u"Sorvane", kPrimary, listener);
    proxy->sendCommand(kInstall);
    queryPresence(proxy);
    return proxy;
}

Controller* SorvaneHWL::createButteController(const Hcy::GP::String& name, int32_t modelType)
{
    auto* proxy = new PlextonButte::Controller();
    // Same order as for the other controller, for the same reason: list, connect, command,
    // presence.
    SorvaneHWLDeviceListener* listener = addDevice(proxy, name, modelType);
    proxy->connectController(kSORV, u"Sorvane", kPrimary, listener);
    proxy->sendCommand(kInstall);
    queryPresence(proxy);
    return proxy;
}

Controller* SorvaneHWL::addTarnDevice(const Hcy::GP::String& deviceName, const Hcy::GP::String& name, int32_t modelType)
{
    Controller* proxy = nullptr;
    {
        CriticalSectionGuard hold(m_deviceLock);
        auto found = m_names.find(name);
        // A unit announced again under a known name keeps its proxy and is not connected anew; it
        // only gets the command and the presence query below once more.
        if (found != m_names.end()) proxy = found->second;
    }
    if (!proxy) {
        auto* tarn = new PlextonTarn::Controller();
        SorvaneHWLDeviceListener* listener = addDevice(tarn, name, modelType);
        tarn->connectInstance(kSORV, deviceName, kPrimary, listener);
        proxy = tarn;
    }
    proxy->sendCommand(kInstall);
    queryPresence(proxy);
    return proxy;
}
