#include "libs/qsa/JackConnections.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libs/gp/Thread.h"

namespace Hcy::QSA {

namespace {

struct State {
    std::mutex lock;
    JackConnectionPlan plan;
    JackPhysicalPlaybackSource physical = nullptr;
    JackConnectionState::LiveReader reader = nullptr;
    void* device = nullptr;
};

State& state()
{
    // Never destroyed: a device closed during exit may still record.
    static State* s = new State;
    return *s;
}

std::atomic<JackMessageSink> g_sink{nullptr};

// The lines held back on this thread while a client opens (null when none
// is opening here).
thread_local std::vector<std::pair<bool, std::string>>* t_held = nullptr;

void passOn(bool error, const char* text)
{
    if (const JackMessageSink sink = g_sink.load(std::memory_order_acquire)) {
        sink(error, text);
        return;
    }
    std::fprintf(stderr, "%s\n", text);
}

} // namespace

void setJackConnectionRecords(const JackConnectionPlan::Records& records)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.plan.records = records;
}

void setJackPhysicalPlaybackSource(JackPhysicalPlaybackSource source)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.physical = source;
}

JackConnectionPlan jackConnectionPlan()
{
    JackPhysicalPlaybackSource source = nullptr;
    JackConnectionPlan plan;
    {
        State& s = state();
        std::lock_guard<std::mutex> hold(s.lock);
        plan = s.plan;
        source = s.physical;
    }
    // Outside the lock: the source reads the application's settings.
    if (source) plan.physicalPlayback = source();
    return plan;
}

JackConnectionPlan::Records jackConnectionRecords()
{
    State& s = state();
    JackConnectionPlan::Records records;
    JackConnectionState::LiveReader reader = nullptr;
    void* device = nullptr;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        records = s.plan.records;
        reader = s.reader;
        device = s.device;
    }
    // Outside the lock: the reader looks the plan up itself. The device
    // clears its reader on the GUI thread, where this runs too.
    if (reader) reader(device, records);
    return records;
}

namespace JackConnectionState {

void setLiveReader(LiveReader reader, void* device)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.reader = reader;
    s.device = device;
}

void clearLiveReader(void* device)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.device != device) return;
    s.reader = nullptr;
    s.device = nullptr;
}

void record(const std::string& port, const std::vector<std::string>& peers)
{
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    // A port that leaves unconnected and never had a record was not set up
    // by anyone yet (the routing passed through it while the device was
    // being opened): it stays without one, so the first-start rule still
    // applies when it comes back.
    if (peers.empty() && s.plan.records.count(port) == 0) return;
    s.plan.records[port] = peers;
}

} // namespace JackConnectionState

void setJackMessageSink(JackMessageSink sink) { g_sink.store(sink, std::memory_order_release); }

void deliverJackMessage(bool error, const char* text)
{
    if (!text) return;
    // The library may report from the process thread (an xrun, a late
    // cycle): no log there, the message is dropped.
    if (Hcy::GP::isAudioThread()) return;
    if (t_held) {
        t_held->emplace_back(error, text);
        return;
    }
    passOn(error, text);
}

JackOpenMessages::JackOpenMessages()
{
    // An open inside an open on the same thread shares the outer one's lines.
    if (!t_held) t_held = new std::vector<std::pair<bool, std::string>>;
    else m_finished = true;
}

JackOpenMessages::~JackOpenMessages() { finish(false); }

void JackOpenMessages::finish(bool noServer)
{
    if (m_finished) return;
    m_finished = true;
    std::vector<std::pair<bool, std::string>>* held = t_held;
    t_held = nullptr;
    if (noServer) passOn(false, kNoServerText);
    else
        for (const auto& [error, text] : *held) passOn(error, text.c_str());
    delete held;
}

} // namespace Hcy::QSA
