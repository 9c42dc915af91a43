#pragma once
// The application's MIDI object. It owns the MIDI options (whether the MIDI
// clock may be sent, "Sync.MIDI.SendClock", and how many milliseconds early
// it is sent, "Sync.MIDI.ClocktimeOffset"), opens the stored MIDI outputs of
// the audio interface at start-up and runs the "midi send thread", which
// sends the short messages queued by the program's other threads (the GUI,
// controller feedback) straight to every started output whose port matches,
// so that none of them waits on a port and none of them needs an audio block
// to run. The audio thread never queues here: the clock's pulses go on the
// audio interface's own send stack, stamped at their frames; it only reads
// the options and the running flag (atomics).
//
// Threads: construction, start, stopMidi and the settings rounds on the GUI
// thread; send on any thread but the audio thread; the options on any.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "Base/Settings/IAppBaseSink.h"
#include "libs/ab/MidiEvent.h"

class IAppBaseEngine;
namespace Hcy::GP::Atomic {
class RegularAllocator;
}

class SorvaneMidi : public IAppBaseSink {
public:
    static constexpr const char* kThreadName = "midi send thread";
    static constexpr const char* kSendClockKey = "Sync.MIDI.SendClock";
    static constexpr const char* kClockOffsetKey = "Sync.MIDI.ClocktimeOffset";
    // Messages waiting for the send thread; beyond them send refuses.
    static constexpr size_t kQueueSize = 256;

    // The engine gives the audio object (and through it the interface's
    // MIDI ports) whenever the object needs it.
    explicit SorvaneMidi(IAppBaseEngine& engine);
    // Stops the send thread.
    ~SorvaneMidi() override;
    SorvaneMidi(const SorvaneMidi&) = delete;
    SorvaneMidi& operator=(const SorvaneMidi&) = delete;

    // Opens and starts the stored MIDI outputs of the audio interface (a
    // stored output that is absent is opened when it appears) and starts
    // the send thread. False when the thread runs already or cannot start.
    bool start();
    // Ends the send thread after the messages queued so far went out. The
    // outputs stay open: they belong to the audio interface, which closes
    // them with itself. Nothing when not running.
    void stopMidi();
    // Whether MIDI output runs (between start and stopMidi).
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }

    // ---- options ----
    bool sendClock() const { return m_sendClock.load(std::memory_order_relaxed); }
    void setSendClock(bool on) { m_sendClock.store(on, std::memory_order_relaxed); }
    int32_t clockTimeOffsetMs() const { return m_clockTimeOffsetMs.load(std::memory_order_relaxed); }
    void setClockTimeOffsetMs(int32_t ms) { m_clockTimeOffsetMs.store(ms, std::memory_order_relaxed); }
    void readSettings(SettingsStore& store) override;
    void writeSettings(SettingsStore& store) override;

    // ---- not on the audio thread ----
    // Queues a short message for every started output whose port matches
    // the event's (a negative port: every output). False when MIDI output
    // does not run or the queue is full.
    bool send(const Hcy::AB::MidiEvent& event);
    // Messages handed to at least one output, and those no output took.
    uint64_t sentCount() const { return m_sent.load(std::memory_order_acquire); }
    uint64_t unsentCount() const { return m_unsent.load(std::memory_order_acquire); }

private:
    void run();
    void sendToOutputs(Hcy::GP::Atomic::RegularAllocator& nodes, const Hcy::AB::MidiEvent& event);

    IAppBaseEngine& m_engine;
    // As the settings' defaults: the user lets the clock out.
    std::atomic<bool> m_sendClock{false};
    std::atomic<int32_t> m_clockTimeOffsetMs{0};
    std::atomic<bool> m_running{false};
    std::atomic<uint64_t> m_sent{0};
    std::atomic<uint64_t> m_unsent{0};
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    // A ring of kQueueSize messages (m_lock).
    std::array<Hcy::AB::MidiEvent, kQueueSize> m_queue{};
    size_t m_head = 0;
    size_t m_count = 0;
    bool m_stopRequested = false;
};
