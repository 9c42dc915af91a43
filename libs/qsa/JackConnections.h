#pragma once
// The Jack device's connections on the server, between runs: what the
// program asks for when its ports appear, what it found there when they
// went, and where the client library's own messages go. The application
// (a higher layer) fills the plan from its settings before it opens a
// device and reads the records back when it saves them; the driver applies
// the plan to each port it registers and records each port's peers before
// it unregisters it.
//
// Per port, by the port's short name ("Out 1", "In 3"):
// - a port with a record is connected to the peers recorded (a record with
//   no peer leaves it unconnected: the user took its connections away);
// - an output port without a record, whose device channel the plan names
//   for a physical playback port, is connected to the server's physical
//   playback port of that index (the master output on a first start);
// - any other port stays unconnected.
// A peer that is not on the server (a program not running now) is skipped
// and its record kept, so a later run finds it again.
//
// GUI thread for everything but the message sink, which any thread may
// reach (the driver drops messages that arrive on the audio thread).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Hcy::QSA {

struct JackConnectionPlan {
    // Peers by port short name.
    using Records = std::map<std::string, std::vector<std::string>>;
    Records records;
    // Device output channel -> index of the server's physical playback port
    // (from the source, when the plan is read).
    std::map<uint32_t, uint32_t> physicalPlayback;
};

// Replaces the records (the settings as read at start).
void setJackConnectionRecords(const JackConnectionPlan::Records& records);
// The physical rule as the routing has it when a port registers (the
// routing decides which device channels carry the master): device output
// channel -> index of the server's physical playback port. Null: none.
using JackPhysicalPlaybackSource = std::map<uint32_t, uint32_t> (*)();
void setJackPhysicalPlaybackSource(JackPhysicalPlaybackSource source);
JackConnectionPlan jackConnectionPlan();
// The records: those of the plan, updated by every port that left and by
// the ports registered now (their peers as the server has them).
JackConnectionPlan::Records jackConnectionRecords();

// The driver's part (libs/qsa/JackDriver.cpp).
namespace JackConnectionState {
// The ports of the open device, read when the records are asked for; the
// reader is cleared again before the ports go.
using LiveReader = void (*)(void* device, JackConnectionPlan::Records& into);
void setLiveReader(LiveReader reader, void* device);
void clearLiveReader(void* device);
// A port's peers as it leaves (merged into the plan's records; a port
// leaving unconnected without a record gets none).
void record(const std::string& port, const std::vector<std::string>& peers);
} // namespace JackConnectionState

// The client library's messages ("Cannot connect to server socket ...").
// Without a sink they go to standard error as the library would send them.
using JackMessageSink = void (*)(bool error, const char* text);
void setJackMessageSink(JackMessageSink sink);
// Hands one message to the sink (or standard error). Never on the audio thread.
void deliverJackMessage(bool error, const char* text);

// What the client library says on this thread while a client is opened
// without starting a server is held back until the open's outcome is known.
// Where no server runs at all, the usual state of a desktop without JACK,
// its half-dozen error lines say only that: one information line says it
// instead ("no server is running"). Any other failure, and an open that
// succeeds, passes the held lines on as they came.
class JackOpenMessages {
public:
    JackOpenMessages();
    ~JackOpenMessages();
    JackOpenMessages(const JackOpenMessages&) = delete;
    JackOpenMessages& operator=(const JackOpenMessages&) = delete;
    // The open's outcome: `noServer` when it failed for want of a server.
    void finish(bool noServer);

    static constexpr const char* kNoServerText = "no server is running: the JACK devices are not available";

private:
    bool m_finished = false;
};

} // namespace Hcy::QSA
