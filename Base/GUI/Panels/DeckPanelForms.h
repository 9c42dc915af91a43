#pragma once
// The small per-deck panels of the main window, one per function, each a
// bound panel form (PanelFormBase) loading its own form resource under the
// form id resource id + deck (or the id its table names):
//
//   DeckTitleUpperForm   635: one row of three track-information fields;
//                        889 (micro): the same row behind Play and Cue
//   DeckTitleLowerForm   630: two rows of three
//   DeckVolumeForm       6037 (variant 0) / 605 (variant 1): the volume
//                        fader, caption "Vol", the two pre-fader meters
//   DeckPlayForm         650: play, cue, cue-play, the timecode modes, the
//                        dust warning
//   DeckPitchForm        655 / 660 / 7600: the tempo fader (inverted)
//   DeckLoopForm         670 (variants 0-2, form ids 760, 670, 7630) and
//                        900 (variant 3): loop in/out/active, loop sizes
//   DeckCueForm          7800: the monitor-cue button
//   DeckCoverArtForm     625 / 765 (compact): the cover of the track
//   DeckStripForm        833, 849, 957, 9705, 9717, 9725: a painted strip
//                        where a deck shows no cover, no tempo fader or
//                        its lower edge
//
// A form a layout names by another id than its resource's (the small deck's
// cover, the essential deck's tempo fader) is made with that id as its base:
// form id = base + deck.
//
// Widgets are named by their keys; a key the form lacks, or a control the
// table lacks, skips its binding and the rest of the form works.
//
// GUI thread, except the observer notifications the classes say.

#include "Base/GUI/Panels/PanelFormBase.h"
#include "Base/GUI/Panels/PanelKnobs.h"
#include "Base/GUI/Panels/TrackInfos.h"
#include "libs/uia/Picture.h"

#include <array>
#include <set>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Hcy::TKL {
class SliderControl;
}
namespace Hcy::UIA {
struct TimerNode;
}

// Engine controls the deck panels use, by id.
namespace DeckControl {
constexpr int32_t kDeckFocusSelect = 9;
constexpr int32_t kHwFocusSelect = 15;
constexpr int32_t kMixerMode = 75;
constexpr int32_t kDeckPlay = 100;
constexpr int32_t kVolumeFader = 102;
constexpr int32_t kDeckJumpToStart = 103;
constexpr int32_t kMonitorCue = 119;
constexpr int32_t kTempoFader = 123;
constexpr int32_t kTempoFaderEnabled = 126;
constexpr int32_t kLoopActive = 202;
constexpr int32_t kCupCuePlay = 204;
constexpr int32_t kCue = 206;
constexpr int32_t kScratchDustWarning = 222;
constexpr int32_t kScratchRescue = 224;
constexpr int32_t kKeyLock = 400;
constexpr int32_t kKeyOn = 405;
constexpr int32_t kLoopSize = 2196;
constexpr int32_t kDeckMode = 2288;
constexpr int32_t kDirectThruSoftwareState = 2295;
constexpr int32_t kDeckSize = 2300;
constexpr int32_t kDeckFlavor = 2302;
constexpr int32_t kDeviceDirectThruPossible = 2304;
constexpr int32_t kLoopSizeSet = 2317;
constexpr int32_t kLoopInSetCue = 2392;
constexpr int32_t kLoopOut = 2393;
constexpr int32_t kInputLevelLeft = 2686;
constexpr int32_t kInputLevelRight = 2687;
constexpr int32_t kMonitorDeckPflLeft = 2688;
constexpr int32_t kMonitorDeckPflRight = 2689;
constexpr int32_t kPlaybackMode = 5129;
constexpr int32_t kRelativeModeAllowed = 5131;
constexpr int32_t kAbsoluteModeAllowed = 5132;
constexpr int32_t kResetTempoOffset = 5154;
} // namespace DeckControl

// ---- the title forms ----------------------------------------------------------

class DeckTitleFormBase : public PanelFormBase, public TrackInfos {
public:
    static constexpr int32_t kFirstValueWidget = 1;
    // Load-state bit of a deck that refuses a new track.
    static constexpr int32_t kLoadStateLocked = 4;

    DeckTitleFormBase(PanelEngine* engine, int32_t deck, int32_t resourceId, std::vector<int32_t> initialKinds,
                      std::vector<std::string> settingsKeys, const char* loadStateText);
    ~DeckTitleFormBase() override;

    int32_t deck() const { return m_deck; }
    // Renders the fields while the deck holds a track, clears them once
    // when it does not; then the load-state text in field 1.
    virtual void updateFields(bool repaint);
    virtual int32_t firstValueWidget() const { return kFirstValueWidget; }
    virtual int32_t firstCaptionWidget() const { return -1; }
    const std::string& fieldSettingsKey(int32_t field) const { return m_keys[size_t(field)]; }

    // IAppBaseSink: the kinds from the settings, widths grown over empty
    // neighbours; and back.
    void readSettings(SettingsStore& store) override;
    void writeSettings(SettingsStore& store) override;
    // The kinds as the settings give them (kinds() is the same vector).
    void applyKinds();

    bool handleEvent(int32_t type, void* event) override;
    // Its handling acts on the tick itself.
    bool hearsTicksItself() const override { return true; }

    // How much a field's width changes when the empty fields right of it
    // go from `before` to `after` (field 0 or 1 of a group of three).
    static int32_t widening(int32_t fieldInGroup, int32_t before, int32_t after);
    int32_t dragsStarted() const { return m_dragsStarted; }
    // Ticks that gathered the deck's facts (an empty, cleared deck's do not).
    int32_t factPasses() const { return m_factPasses; }

    // The transport keys a title resource may carry (the micro row):
    // bound to the deck's play and cue like the transport form's.
    static constexpr int32_t kPlayWidget = 302;
    static constexpr int32_t kCueWidget = 303;

private:
    // Whether a mouse event lands on one of the transport buttons: those
    // take their own clicks, the rest of the title its focus, size and drag.
    bool onTransport(int32_t x, int32_t y);

    int32_t m_deck;
    std::vector<std::string> m_keys;
    std::vector<int32_t> m_previousWidening;
    const char* m_loadStateText;
    bool m_fieldsCleared = true;
    bool m_buttonDown = false;
    int32_t m_dragsStarted = 0;
    int32_t m_factPasses = 0;
};

class DeckTitleUpperForm : public DeckTitleFormBase {
public:
    static constexpr int32_t kResourceId = 635;
    // The micro deck's one-row panel (form 889 + deck): the upper row's
    // fields, from the same settings, after Play and Cue.
    static constexpr int32_t kMicroResourceId = 889;
    DeckTitleUpperForm(PanelEngine* engine, int32_t deck, bool micro = false);
};

class DeckTitleLowerForm : public DeckTitleFormBase {
public:
    static constexpr int32_t kResourceId = 630;
    DeckTitleLowerForm(PanelEngine* engine, int32_t deck);
};

// ---- volume -------------------------------------------------------------------

// Variant 0 (form 6037 + deck) and 1 (605 + deck, the big mixer strip's);
// variant 2 is variant 0's panel in the micro mixer strip beside a micro
// deck, as form 909 + deck: the one fader such a deck has.
class DeckVolumeForm : public KnobPanelForm {
public:
    static constexpr int32_t kFaderWidget = 3000;
    static constexpr int32_t kMicroStripVariant = 2;
    static constexpr int32_t kMicroStripFormId = 909;
    static int32_t resourceFor(int32_t variant)
    {
        return variant == 0 || variant == kMicroStripVariant ? 6037 : variant == 1 ? 605 : 0;
    }

    DeckVolumeForm(PanelEngine* engine, int32_t deck, int32_t variant);
    // The meters' drawn length is ANDed with the mask (-2: even lengths).
    virtual void setMeterStepMask(const std::vector<int32_t>& keys, int32_t mask);

private:
    int32_t m_deck;
};

// ---- transport ----------------------------------------------------------------

class DeckPlayForm : public PanelFormBase {
public:
    static constexpr int32_t kResourceId = 650;
    static constexpr int32_t kBlinkMs = 250;
    static constexpr const char* kDustSettingKey = "Deck.DustDetect.Show";

    DeckPlayForm(PanelEngine* engine, int32_t deck);
    ~DeckPlayForm() override;

    bool handleEvent(int32_t type, void* event) override;
    // Its handling acts on the tick itself.
    bool hearsTicksItself() const override { return true; }
    void readSettings(SettingsStore& store) override;
    // The timer's rule for widget 304, run on every 250 ms tick.
    void blinkRelativeMode();

private:
    int32_t m_deck;
    Hcy::UIA::TimerNode* m_timer = nullptr;
};

class DeckPitchForm : public PanelFormBase {
public:
    static constexpr int32_t kSliderWidget = 3000;
    static constexpr int32_t kResetWidget = 1;
    static int32_t resourceFor(int32_t variant) { return variant == 1 ? 660 : variant == 2 ? 7600 : 655; }

    // The essential deck's tempo fader: variant 0's short fader.
    static constexpr int32_t kEssentialFormId = 837;

    DeckPitchForm(PanelEngine* engine, int32_t deck, int32_t variant, int32_t formIdBase = 0);
    bool handleEvent(int32_t type, void* event) override;

private:
    int32_t m_deck;
    int32_t m_variant;
    Hcy::TKL::SliderControl* m_slider = nullptr;
    Hcy::TKL::Control* m_reset = nullptr;
};

class DeckLoopForm : public PanelFormBase {
public:
    static int32_t resourceFor(int32_t variant) { return variant == 3 ? 900 : 670; }
    static int32_t formIdBase(int32_t variant)
    {
        static constexpr int32_t bases[] = {760, 670, 7630, 900};
        return variant >= 0 && variant < 4 ? bases[variant] : 670;
    }
    // One glyph letter per loop size "/32" .. "32".
    static const std::vector<Hcy::GP::String>& loopSizeGlyphs();

    DeckLoopForm(PanelEngine* engine, int32_t deck, int32_t variant);
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;

private:
    int32_t m_deck;
    int32_t m_variant;
};

// Form 7800 + deck in the big mixer strip; in the micro strip the same
// panel as form 917 + deck.
class DeckCueForm : public PanelFormBase {
public:
    static constexpr int32_t kResourceId = 7800;
    static constexpr int32_t kMicroStripFormId = 917;
    DeckCueForm(PanelEngine* engine, int32_t deck, bool microStrip = false);
};

// A deck's painted strip in the skin's colours: the border beside the
// waveform where the tempo fader is off, the narrow strip where the cover
// is off, the shadow along a full deck's lower edge. Form resource r, form
// id r + deck.
class DeckStripForm : public PanelFormBase {
public:
    static constexpr int32_t kEssentialBorder = 833;     // "Deck Essential Border A-D"
    static constexpr int32_t kSmallNoCover = 849;        // "Deck Small NoCover A-D"
    static constexpr int32_t kBottomShadow = 957;        // "Deck Bottom Shadow A-D"
    static constexpr int32_t kNoCover = 9705;            // "Deck NoCover A-D"
    static constexpr int32_t kBorder = 9717;             // "Deck Border A-D"
    static constexpr int32_t kSmallSampleNoCover = 9725; // "Deck Small Sample NoCover A-D"
    static constexpr int32_t kResources[] = {kNoCover, kBorder, kEssentialBorder, kSmallNoCover, kSmallSampleNoCover,
                                             kBottomShadow};

    DeckStripForm(PanelEngine* engine, int32_t resourceId, int32_t deck);
};

class DeckCoverArtForm : public PanelFormBase {
public:
    static int32_t resourceFor(bool compact) { return compact ? 765 : 625; }
    static constexpr int32_t kPictureWidget = 1;
    static constexpr int32_t kFocusWidget = 3;

    // The small deck's cover (the compact form).
    static constexpr int32_t kSmallFormId = 845;

    DeckCoverArtForm(PanelEngine* engine, int32_t deck, bool compact, int32_t formIdBase = 0);
    ~DeckCoverArtForm() override;

    bool handleEvent(int32_t type, void* event) override;
    // The collection changed these entries (any thread): when the deck's
    // track is among them, its cover is drawn again on the GUI thread.
    void onEntriesChanged(const std::set<uint32_t>& keys) override;
    // The deck's track changed (the loading thread): for this deck, the
    // cover is drawn on the GUI thread.
    void onDeckTrackChanged(int32_t deck, ContentEntry* entry) override;
    // Draws the loaded track's cover (GUI thread); false when it has none.
    bool drawCover();
    int32_t coverDraws() const { return m_draws; }

private:
    int32_t m_deck;
    std::unique_ptr<Hcy::UIA::Picture> m_picture;
    std::shared_ptr<DeckCoverArtForm*> m_self;
    int32_t m_draws = 0;
};
