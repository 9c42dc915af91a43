#pragma once
// The forms of a sample deck: four slots per deck, each playing a short
// sample or a loop captured from the loop recorder. Per deck d (0-3) the
// title strip (635, id 7394 + d), the cover strip (7420 + d), the pitch
// placeholders (7060 tall / 7260 short, + d), the advanced switch (7190 +
// d) and panel (7220 + d); per slot s the slot title forms (7700 large /
// 7040 small) and the play form (7240), each + the slot channel d x 4 + s.
//
// Per-slot controls have a channel per slot (the slot channel), per-deck
// ones a channel per deck, "Deck Size" and "Show Advanced Panel" one per
// deck pair (deck / 2).
//
// Two process-wide tables tie the slot forms of a deck together: the
// play-mode switches of every slot title of a deck (hovering one slot title
// shows the options of all four), and the filter widgets of every slot's
// play form (slot 0's width decides for the eight slots of its deck pair).
// A form takes its widgets out of the tables when it goes, so rebuilding
// the window's forms never leaves a table pointing at a destroyed widget.
//
// GUI thread.

#include "Base/GUI/Panels/DeckWaveDisplayBase.h"
#include "Base/GUI/Panels/PanelFormBase.h"

#include <array>
#include <cstdint>
#include <vector>

namespace SampleControl {
constexpr int32_t kDeckFocusSelect = 9;
constexpr int32_t kKeyLock = 237;
constexpr int32_t kMonitorCue = 238;
constexpr int32_t kFxEnable = 239;
constexpr int32_t kShowExtendedOptions = 240;
constexpr int32_t kDeckPlay = 241;
constexpr int32_t kDeckSlotPlayMode = 242;
constexpr int32_t kFilterAmount = 249;
constexpr int32_t kFilterOnOff = 250;
constexpr int32_t kVolume = 251;
constexpr int32_t kGroupPlay = 255;
constexpr int32_t kSlotPlayMode = 265;
constexpr int32_t kUnload = 246;
constexpr int32_t kMuteUnmute = 259;
constexpr int32_t kSlotSizeReset = 268;
constexpr int32_t kActiveLoopSizeSeconds = 2001;
constexpr int32_t kShowAdvancedPanel = 2299;
constexpr int32_t kDeckSize = 2300;
constexpr int32_t kSlotsPerDeck = 4;
constexpr int32_t kDecks = 4;
} // namespace SampleControl

// The channel of slot s of deck d: d x 4 + s; a pair outside the 16 the
// first one's (0).
int32_t sampleSlotChannel(int32_t deck, int32_t slot);
// The next deck size after `current` in the cycle 0 .. last that the
// control accepts on the channel (at most one turn); `current` when none.
int32_t nextAllowedDeckSize(::Control* size, int32_t channel, int32_t current, int32_t last);

// ---- deck strips --------------------------------------------------------------

class SampleDeckFormBase : public PanelFormBase {
public:
    SampleDeckFormBase(PanelEngine* engine, int32_t deck, bool clickFocuses, bool doubleClickCyclesSize);
    int32_t deck() const { return m_deck; }
    bool armed() const { return m_armed; }
    // Run on every timer event; nothing by default.
    virtual void update() {}
    bool handleEvent(int32_t type, void* event) override;
    // Its handling acts on the tick itself.
    bool hearsTicksItself() const override { return true; }

protected:
    int32_t m_deck;

private:
    bool m_clickFocuses;
    bool m_cyclesSize;
    bool m_armed = false;
};

class SampleDeckTitleForm : public SampleDeckFormBase {
public:
    static constexpr int32_t kResourceId = 635;
    static constexpr int32_t kFormIdBase = 7394;
    SampleDeckTitleForm(PanelEngine* engine, int32_t deck);
};

class SampleDeckCoverArtForm : public SampleDeckFormBase {
public:
    static constexpr int32_t kResourceId = 7420;
    // The small sample deck's cover strip.
    static constexpr int32_t kSmallFormId = 9721;
    // formIdBase 0: the resource's id.
    SampleDeckCoverArtForm(PanelEngine* engine, int32_t deck, int32_t formIdBase = 0);
};

class SampleDeckPitchForm : public PanelFormBase {
public:
    static int32_t resourceFor(bool tall) { return tall ? 7060 : 7260; }
    static constexpr int32_t kSliderWidget = 3000;
    static constexpr uint32_t kSliderStyle = 17;
    SampleDeckPitchForm(PanelEngine* engine, int32_t deck, bool tall);
};

class SampleDeckShowAdvancedForm : public PanelFormBase {
public:
    static constexpr int32_t kResourceId = 7190;
    SampleDeckShowAdvancedForm(PanelEngine* engine, int32_t deck);
};

class SampleDeckAdvancedForm : public PanelFormBase {
public:
    static constexpr int32_t kResourceId = 7220;
    SampleDeckAdvancedForm(PanelEngine* engine, int32_t deck);
};

// ---- slot forms ---------------------------------------------------------------

class SampleDeckSlotFormBase : public PanelFormBase {
public:
    SampleDeckSlotFormBase(PanelEngine* engine, int32_t deck, int32_t slot, bool dragSource, bool dropTarget,
                           bool doubleClickCyclesSize);
    int32_t deck() const { return m_deck; }
    int32_t slot() const { return m_slot; }
    int32_t channel() const { return sampleSlotChannel(m_deck, m_slot); }
    int32_t dragsStarted() const { return m_drags; }
    virtual void update() {}
    bool handleEvent(int32_t type, void* event) override;
    // Its handling acts on the tick itself.
    bool hearsTicksItself() const override { return true; }

protected:
    int32_t m_deck;
    int32_t m_slot;

private:
    void startDrag();

    bool m_dragSource;
    bool m_dropTarget;
    bool m_cyclesSize;
    bool m_armed = false;
    int32_t m_drags = 0;
};

class SampleDeckSlotTitleForm : public SampleDeckSlotFormBase {
public:
    static int32_t resourceFor(bool large) { return large ? 7700 : 7040; }
    static constexpr const char* kShowLedKey = "Deck.SampleDeck.ShowLed";
    static constexpr int32_t kPlayModeWidget = 5;
    // Above this height the play-mode switches of the deck and the next one
    // may show.
    static constexpr int32_t kPlayModeHeight = 92;

    SampleDeckSlotTitleForm(PanelEngine* engine, int32_t deck, int32_t slot, bool large);
    ~SampleDeckSlotTitleForm() override;

    // The play-mode switches of the deck's slot titles (live forms only).
    static const std::vector<Hcy::TKL::Control*>& playModeSwitches(int32_t deck);
    // The options while v is not 0, the lamps and a title line otherwise.
    void showOptions(int32_t v);
    bool showLed() const { return m_showLed; }

    void update() override;
    bool handleEvent(int32_t type, void* event) override;
    void setSize(Hcy::TKL::Size size) override;
    void onControlChanged(::Control& control, int32_t channel, const ControlValue& value) override;
    void readSettings(SettingsStore& store) override;

private:
    void showLamps();

    std::vector<Hcy::TKL::Control*> m_options;
    std::vector<Hcy::TKL::Control*> m_lamps;
    Hcy::TKL::Control* m_playMode = nullptr;
    bool m_showLed = true;
};

class SampleDeckPlayForm : public SampleDeckSlotFormBase {
public:
    static constexpr int32_t kResourceId = 7240;
    static constexpr int32_t kFilterWidth = 132;
    struct Filter {
        Hcy::TKL::Control* knob = nullptr;
        Hcy::TKL::Control* label = nullptr;
        Hcy::TKL::Control* onOff = nullptr;
    };

    SampleDeckPlayForm(PanelEngine* engine, int32_t deck, int32_t slot);
    ~SampleDeckPlayForm() override;

    // The filter widgets of a slot channel (0-15; live forms only).
    static const Filter& filterOf(int32_t channel);

    void setSize(Hcy::TKL::Size size) override;
    void onControlChanged(::Control& control, int32_t channel, const ControlValue& value) override;
};

// ---- slot stripes -------------------------------------------------------------

// A slot's overview stripe on the slot's sample player: the waveform 1, the
// mute overlay 2 and the mute switch 3 (shown while the options are); type
// 0 also has the play switches 14 (one-shot) and 13 (looped).
class SampleDeckStripeForm : public DeckWaveDisplayBase {
public:
    static int32_t resourceFor(int32_t type)
    {
        static constexpr int32_t resources[] = {7200, 7020, 7515, 7450};
        return type >= 0 && type < 4 ? resources[type] : 7200;
    }
    static constexpr const char* kStripeViewKey = "Wavedisplay.Stripeview";
    // No stored stripe view is 40 (the setting holds 0 or 1): the first
    // read of the setting always counts as a change and draws the stripe.
    static constexpr int32_t kInitialStripeView = 40;
    static constexpr size_t kOverviewKeySize = 256;

    SampleDeckStripeForm(PanelEngine* engine, std::shared_ptr<TrackPlayer> player, int32_t type, int32_t slotChannel,
                         int32_t deck);

    int32_t slotChannel() const { return m_channel; }
    // The seconds of the slot's active loop the stripe spans (0: the whole
    // sample).
    float loopLength() const { return m_loopLength; }
    int32_t stripeView() const { return m_stripeView; }
    // The overview the stripe holds, named by the sample's name (at most
    // 255 bytes of it, zero-terminated); empty when none is held.
    const std::array<char, kOverviewKeySize>& overviewKey() const { return m_overviewKey; }
    int32_t redraws() const { return m_redraws; }

    void update() override;
    bool handleEvent(int32_t type, void* event) override;
    void readSettings(SettingsStore& store) override;
    void onControlChanged(::Control& control, int32_t channel, const ControlValue& value) override;

protected:
    // The slot's own sample player, never the deck's.
    std::shared_ptr<TrackPlayer> followedPlayer() override;

private:
    void setLoopLength(float seconds);
    void redraw();

    const int32_t m_channel;
    const int32_t m_type;
    float m_loopLength = 0.0f;
    int32_t m_stripeView = kInitialStripeView;
    std::array<char, kOverviewKeySize> m_overviewKey{};
    int32_t m_redraws = 0;
};
