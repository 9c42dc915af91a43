#pragma once
// The application's MIDI output object. Controller feedback (LEDs, SysEx)
// and the MIDI clock leave through it, on one of two paths:
//
// - engine output ("Sync.MIDI.SendClock" on): every message goes onto the
//   audio object's MIDI output queue with the engine's frame time added, so
//   that it is placed sample-accurately in the audio stream; the send
//   thread sleeps;
// - otherwise the message waits on a lock-free queue of kQueueNodes
//   pre-allocated nodes for the time-critical "midi send thread", which at
//   each wake-up hands every running output its short messages as one batch
//   and then each system-exclusive message in queue order.
//
// Producers (send, sendSysEx and the clock calls) may run on any thread, the
// audio thread included: they take no lock and allocate nothing; a full
// queue drops the message and counts it. (One exception: a SysEx message on
// the engine path goes out at once through the interface, which copies it
// for each port: not from the audio thread.) Switching the path (the settings
// round) discards what waited for the send thread.
//
// The MIDI ports belong to the audio interface: it stores the ports in use
// when it closes and closes them with itself, so stop leaves them open (a
// port closed earlier would be forgotten in the stored list). stopMidi
// stops and closes them for a caller that keeps the interface open.
//
// Locks: the send thread takes the queue lock, then the device lock; the
// settings round takes the queue lock; stopMidi and the one-port open and
// close take the device lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Base/Audio/Mixer/EngineMidiUtilities.h"
#include "Base/Settings/IAppBaseSink.h"
#include "libs/ab/EventList.h"
#include "libs/ab/MidiEvent.h"
#include "libs/gp/CriticalSection.h"
#include "libs/gp/RegularAllocator.h"
#include "libs/gp/Thread.h"

class IAppBaseEngine;
namespace Hcy::AB {
class LockedMidiDevice;
}

class SorvaneMidi : public IAppBaseSink {
public:
    static constexpr const char* kThreadName = "midi send thread";
    static constexpr const char* kSendClockKey = "Sync.MIDI.SendClock";
    static constexpr const char* kClockOffsetKey = "Sync.MIDI.ClocktimeOffset";
    // Messages waiting for the send thread; beyond them a message is dropped.
    static constexpr int32_t kQueueNodes = 500;
    // The send thread's batch nodes: a fixed-block pool of this many at
    // first, growing by as many.
    static constexpr uint32_t kBatchNodes = 100;
    static constexpr uint8_t kTimingClock = 0xF8;
    static constexpr uint8_t kClockStart = 0xFA;
    static constexpr uint8_t kClockStop = 0xFC;
    // Logged when the path is first set (the settings round at start, either
    // way) and whenever it changes.
    static constexpr const char* kEngineOutputLine = "MIDI output goes out with the audio blocks (the MIDI clock is sent).";
    static constexpr const char* kSendThreadLine = "MIDI output goes out through the MIDI send thread.";

    // One message waiting for the send thread: the event and, for a
    // system-exclusive message, its record (whose port is the one used).
    using SorvaneMidiEvent = EngineMidiRecord;

    // The thread body: drains the queue at every wake-up until stopped.
    class MidiSendThread : public Hcy::GP::Thread {
    public:
        explicit MidiSendThread(SorvaneMidi& owner) : m_owner(owner) {}
        void run() override;
        // Any thread, no lock: the body runs its next round.
        void wake();
        void requestStop();
        void clearStop() { m_stop.store(0, std::memory_order_release); }
        bool stopRequested() const { return m_stop.load(std::memory_order_acquire) != 0; }

    private:
        SorvaneMidi& m_owner;
        std::atomic<uint8_t> m_stop{0};
        std::atomic<uint32_t> m_wakeups{0};
    };

    // Holds the queue lock: the send thread takes nothing off the queue and
    // the path does not switch meanwhile, while producers go on queuing
    // (what a wake-up finds is then known; diagnostics and tests).
    class QueueHold {
    public:
        explicit QueueHold(SorvaneMidi& owner) : m_lock(&owner.m_queueLock) { m_lock->enter(); }
        ~QueueHold() { release(); }
        QueueHold(const QueueHold&) = delete;
        QueueHold& operator=(const QueueHold&) = delete;
        void release()
        {
            if (m_lock) m_lock->leave();
            m_lock = nullptr;
        }

    private:
        Hcy::GP::CriticalSection* m_lock;
    };

    // The engine gives the audio object (and through it the interface's
    // MIDI ports) whenever the object needs it.
    explicit SorvaneMidi(IAppBaseEngine& engine);
    // Stops the send thread.
    ~SorvaneMidi() override;
    SorvaneMidi(const SorvaneMidi&) = delete;
    SorvaneMidi& operator=(const SorvaneMidi&) = delete;

    // Opens and starts the stored MIDI outputs of the audio interface (a
    // stored output that is absent is opened when it appears), fills the
    // queue's pool and starts the send thread. False when running already
    // or the thread cannot start.
    bool start();
    // Ends the send thread and empties the queue, releasing every waiting
    // SysEx record. The ports stay open (see above). Nothing when not
    // running.
    void stop();
    // Stops and closes every running MIDI port of the audio interface,
    // logging each at debug level.
    void stopMidi();
    // Between start and stop.
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }

    // ---- options ----
    // Clock output: the clock's messages are sent at all.
    bool sendClock() const { return m_sendClock.load(std::memory_order_relaxed); }
    void setSendClock(bool on) { m_sendClock.store(on, std::memory_order_relaxed); }
    int32_t clockTimeOffsetMs() const { return m_clockTimeOffsetMs.load(std::memory_order_relaxed); }
    void setClockTimeOffsetMs(int32_t ms) { m_clockTimeOffsetMs.store(ms, std::memory_order_relaxed); }
    // Which path output takes; switching discards what waited for the send
    // thread. Not on the audio thread (takes the queue lock).
    bool engineOutput() const { return m_engineOutput.load(std::memory_order_acquire); }
    void setEngineOutput(bool on);
    // The settings round: both options, and the path from "Sync.MIDI.SendClock".
    void readSettings(SettingsStore& store) override;
    void writeSettings(SettingsStore& store) override;

    // ---- any thread ----
    // Queues a short message at `frameOffset` frames into the current engine
    // block, for the running outputs whose port matches the event's (a
    // negative port: every output). False when not running, or dropped.
    bool send(const Hcy::AB::MidiEvent& event, int32_t frameOffset = 0);
    // Queues a system-exclusive message for the port stored in it (engine
    // output: sends it at once, not from the audio thread). An empty
    // pointer does nothing (false).
    bool sendSysEx(const Hcy::AB::SysExRecordShared& event);

    // ---- the clock (audio thread, and the GUI thread's control handlers) ----
    // Each only while clock output is on. A tick only while the clock is
    // started and 0 <= offset < the engine block's length; the clock is
    // started by a Start that was queued (one dropped starts nothing).
    bool sendClockTick(int32_t frameOffset);
    bool sendClockStart(int32_t frameOffset);
    bool sendClockStop();
    bool clockStarted() const { return m_clockStarted.load(std::memory_order_acquire); }

    // ---- the device-I/O manager's port tables (not on the audio thread) ----
    // The interface's MIDI ports of one direction (0 input, 1 output), in the
    // interface's order.
    void listMidiDevices(std::vector<Hcy::AB::LockedMidiDevice*>& list, int32_t direction) const;
    // Opened if closed and started if stopped; a port that will not start is
    // closed again (false).
    bool openMidiDevice(Hcy::AB::LockedMidiDevice& device);
    // Stopped and closed.
    bool closeMidiDevice(Hcy::AB::LockedMidiDevice& device);

    // ---- counts ----
    // Messages the send thread handed to at least one output, and those no
    // running output took (their port matched none, or every port refused).
    uint64_t sentCount() const { return m_sent.load(std::memory_order_acquire); }
    uint64_t unsentCount() const { return m_unsent.load(std::memory_order_acquire); }
    // Messages the full queue (or the engine's full queue) dropped.
    uint64_t droppedCount() const { return m_dropped.load(std::memory_order_acquire); }
    // Wake-ups in which the send thread found messages to send.
    uint64_t drainRounds() const { return m_drainRounds.load(std::memory_order_acquire); }

private:
    void drainQueue();
    void sendToDevices(size_t count);
    bool queueRecord(const SorvaneMidiEvent& record);

    IAppBaseEngine& m_engine;
    std::atomic<bool> m_running{false};
    Hcy::GP::CriticalSection m_deviceLock;
    Hcy::GP::CriticalSection m_queueLock;
    // As the settings' defaults: the clock stays in, no offset. (The
    // offset's default is the setting's 0 ms.)
    std::atomic<bool> m_sendClock{false};
    std::atomic<bool> m_clockStarted{false};
    std::atomic<int32_t> m_clockTimeOffsetMs{0};
    std::atomic<bool> m_engineOutput{false};
    // A path line was logged.
    std::atomic<bool> m_pathSaid{false};
    EngineMidiRecordStack m_queue{0};
    Hcy::GP::Atomic::RegularAllocator m_eventAllocator;
    Hcy::AB::EventList m_batch{m_eventAllocator};
    MidiSendThread m_thread{*this};
    // The send thread's copy of one drain, in queue order (kQueueNodes).
    std::vector<SorvaneMidiEvent> m_drained;
    std::vector<uint8_t> m_taken;
    std::atomic<uint64_t> m_sent{0};
    std::atomic<uint64_t> m_unsent{0};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_drainRounds{0};
};
