#pragma once
// The deck's scrolling waveform panel (form resource 645, compact 7660; form
// id = resource id + deck): the deck waveform display with its zoom ("Deck
// Zoom": 20 to the power of the value, x 500 pixels per second; the zoom
// buttons 32 and 33 step it by 0.25, 34 resets it to "Deck.Default.Zoom"),
// the zoom buttons shown while the mouse is over the form, and scratching by
// dragging the waveform while "Snap Mode Wavedisplay" is 0.
//
// Scratching: the drag's deltas (GUI thread) go into a ScratchFilter (mode
// 2); the engine's per-block callback (audio thread) pulls the smoothed
// speed out of it and writes it into "Scratch", so the deck follows the
// drag and comes to rest after it (the 0 at rest is written as well):
// a lock-free hand-over, nothing allocated or locked on the audio thread.
//
// GUI thread, except onEngineBlock (audio thread).

#include "Base/Audio/Mixer/SorvaneEngineCallback.h"
#include "Base/Controls/ScratchFilter.h"
#include "Base/GUI/Panels/DeckWaveDisplayBase.h"

#include <atomic>
#include <cstdint>
#include <memory>

class DeckWaveDisplayForm : public DeckWaveDisplayBase, public SorvaneEngineCallback {
public:
    static constexpr int32_t kResource = 645;
    static constexpr int32_t kCompactResource = 7660;
    static constexpr int32_t kWaveformKey = 130;
    static constexpr int32_t kCompactWaveformKey = 131;
    static constexpr int32_t kZoomInKey = 32;
    static constexpr int32_t kZoomOutKey = 33;
    static constexpr int32_t kZoomResetKey = 34;
    static constexpr int32_t kHoverWidgetKeys[4] = {32, 33, 34, 35};
    static constexpr int32_t kDeckZoomControl = 4162;
    static constexpr int32_t kSnapModeWavedisplayControl = 2314;
    static constexpr int32_t kJogTouchControl = 2187;
    static constexpr int32_t kScratchControl = 121;
    static constexpr const char* kDefaultZoomKey = "Deck.Default.Zoom";
    static constexpr float kDefaultZoom = -0.75f;
    static constexpr float kZoomStep = 0.25f;
    static constexpr double kScratchFactor = 0.081;
    static constexpr int32_t kCompactVariant = 2;
    static constexpr int32_t kScratchFilterMode = 2;

    DeckWaveDisplayForm(PanelEngine* engine, std::shared_ptr<TrackPlayer> player, bool controlsAlwaysShown,
                        int32_t variant, int32_t deck);
    ~DeckWaveDisplayForm() override;

    // "Deck Zoom" value v to pixels per second.
    static float pixelsPerSecondForZoom(float value);

    bool handleEvent(int32_t type, void* event) override;
    void onControlChanged(::Control& control, int32_t channel, const ControlValue& value) override;
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;
    void readSettings(SettingsStore& store) override;
    // The tick's work: the base's update, then the hover widgets.
    void update() override;

    // Audio thread: a pending scratch becomes "Scratch".
    void onEngineBlock(int32_t rate, int32_t frames) override;

    bool isCompact() const { return m_compact; }
    bool isDragging() const { return m_dragging; }
    bool mouseOverForm() const { return m_mouseOverForm; }
    // The drag not yet taken by the audio thread.
    float pendingScratch() const { return m_scratchFilter.pending(); }
    const ScratchFilter& scratchFilter() const { return m_scratchFilter; }

protected:
    // The player's main stream buffer becomes the control's source.
    void onPlayerAdopted() override;
    void onMouseButton(const Hcy::UIA::MouseEvent& event) override;
    void onMouseMove(const Hcy::UIA::MouseMoveEvent& event) override;
    void onMouseLeave() override;

private:
    void resetZoom();
    bool freeMode() const;

    const bool m_compact;
    const bool m_controlsAlwaysShown;
    bool m_mouseOverForm = true;
    bool m_dragging = false;
    int32_t m_lastDragX = 0;
    bool m_rightButtonPaused = false;
    float m_defaultZoom = kDefaultZoom;
    ScratchFilter m_scratchFilter;
    ::Control* m_scratchControl = nullptr;
    bool m_callbackAdded = false;
};
