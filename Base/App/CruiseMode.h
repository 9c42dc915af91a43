#pragma once
// Cruise mode: the application plays a pair of decks (A and B, or C and D)
// alternately without a DJ. The current deck plays, its partner (the deck
// index XOR 1) holds the next track of the list, and near the end of the
// current track the two volume faders cross over; then the decks swap roles
// and the finished deck is asked to load the next track ("Forced Load
// Next", whose handler loads unless the deck is loading).
//
// Per engine block (step, the engine's listener, while cruise mode is on):
//   start (0)   the current deck plays and the other stops, the faders go
//               to 1 and 0, the crossfader glides to the centre in 3 s, and
//               an other deck that is heard already, or nearly over, is
//               asked for the next track;
//   running (2) a hand on either fader moves the other to the complement;
//               the other deck starts once its fader opens and returns to
//               its cue when it closes; a fade starts when the current
//               track's remaining time falls to the crossfade time (0.2 s
//               at least; just 0.2 s when the other track is shorter than
//               the crossfade time) and lasts at most that remaining time;
//               "Load Next" on the current deck forces a 3 s fade; the
//               current deck stopping ends cruise mode;
//   switch (3)  once the current fader is closed the other deck becomes the
//               current one and gets the focus.
// A deck is nearly over with less than 1 s left (an empty deck has none).
// A deck is asked for its next track once per load of it, and not while it
// loads: the ask reaches the load handler on the GUI list's pass, and one
// made again while the load it led to ran would reach that pass after the
// load and replace the track just loaded (or, once a load failed, the one
// that came after it).
//
// Units: seconds for times, milliseconds for the block length.
//
// Threads: start, stop and the load commands on the thread that dispatches
// "Cruise Mode" and the load commands (the GUI list); step on the audio
// thread (no allocation, no lock, no log). The state they share is atomic.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "Base/Audio/Mixer/SorvaneEngineCallback.h"

class SorvaneApp;

class CruiseMode : public SorvaneEngineCallback {
public:
    enum State : int32_t { StartPending = 0, Ended = 1, Running = 2, Switching = 3 };
    enum Fade : int32_t { NoFade = 0, TimedFade = 1, ForcedFade = 2 };

    // A fader moved by less than this counts as not moved.
    static constexpr float kFaderDeadBand = 1.0f / 170.0f;
    // A fader at or below this is closed.
    static constexpr float kSilence = 2.0f / 255.0f;
    static constexpr float kMinimumFadeSeconds = 0.2f;
    static constexpr float kForcedFadeSeconds = 3.0f;
    static constexpr double kNearlyOverSeconds = 1.0;
    // The crossfader glides to the centre over this many seconds at the start.
    static constexpr float kCentreSeconds = 3.0f;
    static constexpr float kCentre = 0.5f;
    // "Jump to active Cue Point (direct)": a deck faded out goes back to its cue.
    static constexpr int32_t kJumpToActiveCue = 200;

    explicit CruiseMode(SorvaneApp& app) : m_app(app) {}

    // Cruise mode starts on `deck` with fades of `crossfadeSeconds`; the
    // next step is the start.
    void start(int32_t deck, float crossfadeSeconds);
    // Cruise mode ended.
    void end() { m_state.store(Ended, std::memory_order_relaxed); }

    // Audio thread, once per engine block of `blockMs` while cruise mode
    // is on. Nothing unless both decks of the pair have a mixer channel
    // with a track deck and its player.
    void step(float blockMs);
    // The engine's listener: step with the block's length, while cruise
    // mode is on.
    void onEngineBlock(int32_t rate, int32_t frames) override;

    // "Load Next" and "Forced Load Next" on `deck`. In cruise mode the
    // current deck starts a forced fade instead of loading; another deck
    // loads through `loadNext` unless it is loading, and cruise mode ends
    // when that fails. Outside cruise mode the deck loads unless it is
    // loading.
    void onLoadNext(int32_t deck, const std::function<bool(int32_t)>& loadNext);
    // "Load Prev": nothing for the current deck in cruise mode or for a
    // loading deck; otherwise `loadPrevious`.
    void onLoadPrev(int32_t deck, const std::function<bool(int32_t)>& loadPrevious);

    // The deck holds no track and loads none (a deck without a track
    // player counts as waiting). Not on the audio thread.
    bool awaitsTrack(int32_t deck) const;

    int32_t deck() const { return m_deck.load(std::memory_order_relaxed); }
    int32_t state() const { return m_state.load(std::memory_order_relaxed); }
    int32_t fade() const { return m_fade.load(std::memory_order_relaxed); }
    float level() const { return m_level.load(std::memory_order_relaxed); }
    float crossfadeSeconds() const { return m_crossfadeSeconds.load(std::memory_order_relaxed); }
    // A "Fade Out" cue passed on the current deck while running starts the
    // timed fade (the fade-cue step of the engine block). Audio thread.
    void fadeOutCuePassed(int32_t deck);

private:
    struct Deck;
    bool isOn() const;
    bool isLoading(int32_t deck) const;
    void stepStart(Deck& current, Deck& other);
    void stepRunning(Deck& current, Deck& other, float blockMs);
    void stepSwitch(Deck& current, Deck& other);
    // "Forced Load Next" on the deck unless it loads or was asked since its
    // last load; without `always` only when it is nearly over too.
    void askForNext(const Deck& deck, bool always);

    SorvaneApp& m_app;
    std::atomic<int32_t> m_deck{0};
    std::atomic<int32_t> m_state{Ended};
    std::atomic<int32_t> m_fade{NoFade};
    std::atomic<float> m_level{1.0f};
    std::atomic<float> m_crossfadeSeconds{3.0f};
    // Per deck: its track deck's load count when it was last asked for its
    // next track, or kNotAsked (reset by start).
    static constexpr int64_t kNotAsked = -1;
    static constexpr size_t kAskedDecks = 4;
    std::array<std::atomic<int64_t>, kAskedDecks> m_askedAt{};
};
