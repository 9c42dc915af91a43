#pragma once
// What the application adds to every engine block, beside the engine's own
// steps and its listeners (the pending duplicates, cruise mode):
//
//   onEngineBlock (first step of the engine's updateBlock):
//     1. a waiting "load into the first silent deck" request is served by the
//        first deck that is not heard ("Load Selected" set, every refusal
//        countdown back at 0); while every deck is heard it stays and the
//        next block tries again;
//     2. the timecode inputs' requests reach their decks' modes and
//        "Scratch Monitor Timecode Ok" (TimecodeSteps::afterEngineBlock);
//     3. the controller devices' per-block work;
//     4. fade cues: with "Transport.Synchronize.FadeMarkers" on, a deck that
//        played past a "Fade Out" cue within this block starts the other
//        deck of its pair (index XOR 1) at its first "Fade In" cue, the
//        overshoot added; in cruise mode the cue also starts the cruise
//        crossfade. Nothing happens while the deck's player installs a stream
//        or its transport does not report playing: the position is then not
//        one the DJ hears;
//     5. a deck whose "Deck Play" changed to on leaves timecode absolute mode
//        for absolute (not internal); switched off, its refusal countdown
//        ends.
//   updateMasterClock (after the engine's external clock follow): the MIDI
//     clock output, planned by planMidiClock. It goes out only while the
//     MIDI object runs and its options let it (send clock on), that many
//     milliseconds early (its clock time offset).
//
// Threads: readSettings on the GUI thread; the rest on the audio thread: no
// allocation, no lock, no log.

#include <array>
#include <atomic>
#include <cstdint>

#include "Base/Settings/IAppBaseSink.h"

class SorvaneApp;

// One block of the MIDI clock output. Every frame is an offset into the
// current engine block; -1 sends nothing.
struct MidiClockBlock {
    int32_t startFrame = -1;  // MIDI Start (0xFA)
    int32_t clockFrame = -1;  // MIDI Timing Clock (0xF8)
    bool startPending = false;
    bool running = false;
};

// The clock's plan for a block of `blockFrames` frames lasting `blockMs`:
// `phase` is "Master Clock Phase" at its start (beats), `bpm` "Master
// Tempo", `latencyMs` the MIDI output's latency (the clock is sent that much
// early). A pending start goes out on the block that holds the next beat
// (more than one and less than three blocks ahead, so that the receiver's
// first beat lands on ours); a running clock pulses 24 times a beat.
// `sendOn` is "Master Tempo Clock Send", `outputRunning` whether MIDI output
// runs. Any thread.
MidiClockBlock planMidiClock(double phase, double bpm, uint32_t rate, int32_t blockFrames, float blockMs,
                             int32_t latencyMs, bool sendOn, bool outputRunning, bool startPending, bool running);

class EngineBlockHooks : public IAppBaseSink {
public:
    // The settings keys the hooks follow.
    static constexpr const char* kFadeMarkersKey = "Transport.Synchronize.FadeMarkers";
    // A jump farther than this many block lengths is a seek, not play: a
    // fade cue it crosses was never heard.
    static constexpr double kMaxBlockSpeed = 4.0;

    explicit EngineBlockHooks(SorvaneApp& app) : m_app(app) {}

    void readSettings(SettingsStore& store) override;
    void setFadeMarkers(bool on) { m_fadeMarkers.store(on, std::memory_order_relaxed); }
    bool fadeMarkers() const { return m_fadeMarkers.load(std::memory_order_relaxed); }

    // ---- audio thread ----
    void onEngineBlock(float blockMs);
    // The same for a block the engine leaves out (SorvaneApp's rest): the
    // timecode inputs' requests are left out, the timecode being off.
    void onRestBlock();
    void updateMasterClock(float blockMs);

private:
    void serveLoadNext();
    void stepFadeCues(float blockMs);
    void followPlayChanges();

    SorvaneApp& m_app;
    std::atomic<bool> m_fadeMarkers{false};
    // Each deck's play position (ms) at the end of the last block; a
    // negative value: none known.
    std::array<double, 4> m_lastPositionMs{-1.0, -1.0, -1.0, -1.0};
};
