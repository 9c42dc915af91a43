#pragma once
// The base of every panel form that shows a deck player's track in a
// WaveformControl: the deck's scrolling waveform (DeckWaveDisplayForm) and
// the deck's overview stripes. It keeps the control's play position and
// markers in step with the player, turns mouse gestures on the waveform
// into deck commands (jump to a cue point, beat jump, seek, cue, play),
// shows a hover marker with a label ("cue", "snap", "beats %+d",
// "bars %+d", "search") and, on a stripe, blinks the played part red near
// the end of the track.
//
// Kind 0 is the waveform (grid markers, margin 8), kind 1 the stripe
// (minute markers, the played overlay and the end warning). Mouse mode 0
// is the deck's gestures, 1 a click that seeks.
//
// Markers come from the player's cue list and its reported tempo (a tempo
// below 40 BPM counts as none: one transients element marks the beats then),
// pictures from the form's picture manager: the marker sheet (259 for
// variant 0, else 44; frames 0-15), the track start 208, fonts 61 and 64.
//
// Threads: everything on the GUI thread. The player's notifications come on
// the load thread: they only raise flags that the next tick acts on (the
// overview is then copied from the player and handed to the control on the
// GUI thread, never painted over from another thread).

#include "Base/Audio/Mixer/Decks/TrackPlayer.h"
#include "Base/Database/ContentEntryTrackCue.h"
#include "Base/GUI/Controls/WaveformControl.h"
#include "Base/GUI/Panels/PanelFormBase.h"
#include "libs/uia/MouseEvent.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class SettingsStore;

class DeckWaveDisplayBase : public PanelFormBase, public TrackPlayerSink {
public:
    enum Kind : int32_t { KindWaveform = 0, KindStripe = 1 };
    enum HoverAction : int32_t { HoverNone = 0, HoverCueOrSeek = 1, HoverBeatJump = 2 };

    static constexpr const char* kWarningClockKey = "Wavedisplay.WarningClock";
    static constexpr const char* kPlayMarkerPosKey = "Wavedisplay.PlayMarkerPos";
    static constexpr const char* kGridModeKey = "WaveDisplay.GridMode";
    static constexpr const char* kShowMinuteMarkersKey = "Wavedisplay.ShowMinuteMarkers";
    static constexpr const char* kColorModeKey = "Wavedisplay.ColorMode";

    static constexpr uint32_t kTrackStartPicture = 208;
    static constexpr uint32_t kMarkerFont = 61;

    // The deck forms' handling (handleDeckFormEvent) acts on the tick.
    bool hearsTicksItself() const override { return true; }
    static constexpr uint32_t kHoverFont = 64;
    static constexpr uint32_t kBlinkRed = 0x96FF0000;
    static constexpr uint32_t kBlinkDark = 0x96000000;
    static constexpr int32_t kBlinkTicks = 25;
    static constexpr double kCueSnapSeconds = 0.3;
    static constexpr double kMinimumBpm = 40.0;

    // The engine controls the gestures write (channel: the deck).
    static constexpr int32_t kDeckPlayControl = 100;
    static constexpr int32_t kSeekPositionControl = 103;
    static constexpr int32_t kCueControl = 206;
    static constexpr int32_t kSelectCuePointControl = 2307;
    static constexpr int32_t kJumpToSelectedCueControl = 2312;
    static constexpr int32_t kBeatjumpControl = 2182;
    static constexpr int32_t kDeckModeCdControl = 2580;
    static constexpr int32_t kPlaybackModeControl = 5129;

    // The player is held while the form lives (null: no markers, gestures
    // or position; the form shows an empty control).
    DeckWaveDisplayBase(PanelEngine* engine, std::shared_ptr<TrackPlayer> player, int32_t kind, int32_t variant,
                        int32_t mouseMode, int32_t deck);
    ~DeckWaveDisplayBase() override;

    // The form's control: listened to and configured for the kind.
    void attachWaveform(WaveformControl* control);
    void detachWaveform();
    WaveformControl* waveform() const { return m_control; }
    TrackPlayer* player() const { return m_player.get(); }
    int32_t deck() const { return m_deck; }
    int32_t kind() const { return m_kind; }

    // The per-tick work (the subclasses call it on every tick while shown).
    virtual void update();
    // update() as the tick runs it: an empty display that shows what it
    // showed is not repainted. For hosts that relay their own tick.
    void updateOnTick();
    void rebuildMarkers();
    void updateHover();
    // IAppBaseSink: the settings the display reads.
    void readSettings(SettingsStore& store) override;

    // TrackPlayerSink (load thread): flags for the next tick.
    void onTrackLoaded(TrackPlayer& player) override;
    void onCuesChanged(TrackPlayer& player) override;
    void onStripeChanged(TrackPlayer& player, const StripeData& stripe) override;

    // The control's forwarded mouse events.
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;

    // ---- state, for the forms and for checks ----
    int32_t hoverMode() const { return m_hoverMode; }
    void setHoverMode(int32_t mode) { m_hoverMode = mode; }
    int32_t gridMode() const { return m_gridMode; }
    bool showMinuteMarkers() const { return m_showMinuteMarkers; }
    int32_t warningSeconds() const { return m_warningSeconds; }
    bool blinkOn() const { return m_blinkOn; }
    int32_t hoverAction() const { return m_hoverAction; }
    int32_t hoveredCue() const { return m_hoveredCue; }
    int32_t hoverBeats() const { return m_hoverBeats; }
    bool markersDirty() const { return m_markersDirty; }
    void markMarkersDirty() { m_markersDirty = true; }
    const WaveformAttachedPicture& hoverMarker() const { return m_hoverMarker; }
    const WaveformAttachedPicture& transportMarker() const { return m_transportMarker; }
    uint32_t markerPicture() const { return m_markerPicture; }
    bool mouseInside() const { return m_mouseInside; }
    void setWarningEnabled(bool on) { m_warningEnabled = on; }
    bool warningEnabled() const { return m_warningEnabled; }
    void setOverlayEnabled(bool on) { m_overlayEnabled = on; }
    // The mouse position relative to the control (tests place it so).
    void setMousePosition(int32_t x, int32_t y, bool inside)
    {
        m_mouseX = x;
        m_mouseY = y;
        m_mouseInside = inside;
    }

protected:
    // Follows the engine's player for the deck (made after the window, or
    // replaced when the deck changes kind); the subclasses attach its stream.
    void adoptPlayer(std::shared_ptr<TrackPlayer> player);
    virtual void onPlayerAdopted() {}
    // The player the display shows, asked each tick (a duplicated or
    // reloaded deck changes it): the deck's; null keeps the one it has.
    virtual std::shared_ptr<TrackPlayer> followedPlayer();
    // Mouse (slot order of the player-sink table).
    virtual void onMouseButton(const Hcy::UIA::MouseEvent& event);
    virtual void onMouseMove(const Hcy::UIA::MouseMoveEvent& event);
    virtual void onMouseWheel(const Hcy::UIA::WheelEvent& event) { (void)event; }
    virtual void onMouseEnter() { m_mouseInside = true; }
    virtual void onMouseLeave();

    // The deck forms' events: the tick runs update() while the form is
    // shown with a control, a drag over the form or a drop on it goes to
    // the form's deck, the rest to the panel form's handling.
    bool handleDeckFormEvent(int32_t type, void* event);
    // The deck's engine control value (0 when missing) and a write of it.
    ControlValue deckValue(int32_t controlId) const;
    void setDeckValue(int32_t controlId, const ControlValue& value);
    double bpm() const;
    double position() const;
    double trackLength() const;
    bool transportMoving() const;
    Hcy::TKL::PictureManager* pictures() const;
    Hcy::TKL::FontManager* fonts() const;

private:
    // Beats or transients of the player for the transients element.
    class PlayerBeats : public WaveformBeatSource {
    public:
        explicit PlayerBeats(const DeckWaveDisplayBase& form) : m_form(form) {}
        double beatSourceLengthSeconds() const override;
        bool nextBeatOrTransient(double& t) const override;

    private:
        const DeckWaveDisplayBase& m_form;
    };

    void takeStripe();
    double snapTime(double t, double maxDistance) const;
    static void loopColours(const float* in, float* out, int32_t argument);
    void addCueMarker(const ContentEntryTrackCue& cue);

    std::shared_ptr<TrackPlayer> m_player;
    const int32_t m_kind;
    const int32_t m_deck;
    const bool m_deckGestures;
    const bool m_clickSeeks;
    const uint32_t m_markerPicture;
    const int32_t m_transportMarkerFrame;
    int32_t m_hoverMode = 1;
    bool m_markersDirty = false;
    bool m_showMinuteMarkers = false;
    int32_t m_gridMode = 0;
    int32_t m_warningSeconds = 0;
    int32_t m_blinkCountdown = 0;
    bool m_blinkOn = false;
    bool m_warningEnabled = true;
    bool m_overlayEnabled = true;
    WaveformControl* m_control = nullptr;
    int32_t m_controlId = 0;
    int32_t m_mouseX = 0;
    int32_t m_mouseY = 0;
    bool m_mouseInside = false;
    WaveformAttachedPicture m_hoverMarker;
    WaveformAttachedPicture m_transportMarker;
    int32_t m_hoverAction = HoverNone;
    int32_t m_hoveredCue = -1;
    int32_t m_hoverBeats = 0;
    ContentEntryTrackCue m_currentCue;
    bool m_haveCurrentCue = false;
    // The playhead's cue fields m_currentCue was last compared from: the
    // cue record (made from these alone) is built and compared only when
    // they moved, not on every tick.
    struct CueFields {
        int32_t type = 0;
        double startMs = 0.0, lengthMs = 0.0;
        int32_t repeats = 0;
        bool operator==(const CueFields&) const = default;
    } m_cueFields;
    bool m_haveCueFields = false;
    // The tick's update of a display without a player repaints only when
    // what it shows changed: set while the tick runs update(); the last
    // state painted so.
    bool m_updatingOnTick = false;
    struct EmptyShown {
        bool valid = false;
        double position = 0.0;
        float displayLength = 0.0f;
        uint32_t overlay = 0;
    } m_emptyShown;
    // The change count as the last update began, and whether a tick may
    // leave the update out (see restsStill).
    uint64_t m_changesAtUpdate = 0;
    bool restsStill() const;
    std::vector<ContentEntryTrackCue> m_cues; // the GUI thread's copy
    std::atomic<bool> m_stripePending{false};
    std::atomic<bool> m_loadedPending{false};
    std::atomic<bool> m_cuesPending{false};
    bool m_playerSink = false;
    PlayerBeats m_beats{*this};
};
