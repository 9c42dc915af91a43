#pragma once
// The state of the main window's view held in engine controls, so that a
// widget, a keyboard mapping or a controller mapping can change it alike:
// which layout is current, how big each pair of decks is, what each deck
// is, which advanced panel each deck shows, what the master section shows,
// full screen, tool tips. The main window makes one of these as it is
// constructed; it registers the view controls on the engine's control table
// (GUI list, integer values), links most of them to layout properties
// (LayoutLinks.h) and reacts to some of them itself:
//
//   "Select Layout"         selects the layout of that id (back to 0 when
//                           it does not exist), then sets the big-clock
//                           property, the equaliser bands from "EQ Mode",
//                           marks the effect panel controls changed so their
//                           links write into the new layout, and the
//                           deck-mode properties; its maximum and labels
//                           follow the layout list
//   "Tool Tips Toggle"      the process-wide tool-tips switch
//   "Fullscreen"            the window's full-screen reaction (a hook)
//   "Deck Mode"             the deck's mode property; 0 also puts the
//                           deck's "Playback Mode Int/Rel/Abs" to 2
//   "Show Advanced Panel"   off turns an advanced "Deck Size" to full, on
//                           turns a full one to advanced
//   "Deck Size"             lights "Show Advanced Panel" at advanced
//   "FX Panel Mode"         mirrored into the engine's "FX Panel Mode"
//   "EQ Mode" (engine)      four bands shown at 3
//   properties 10 and 11    the mixer's separators (12, 13, 14)
//
// A control the table already holds (registered with its handler by the
// part of the program that owns it: the mixer deck's deck flavour and
// direct-thru states, the tool tips) is kept and only given its labels and
// channel names. The controls stay in the table when this object goes; its
// links, sinks and listeners go with it.
//
// The layout manager is the process-wide one as this object is made; every
// reaction that changes properties ends with rearrange and applyToForms.
//
// GUI thread.

#include "Base/Controls/Control.h"
#include "Base/GUI/Frame/FrameViewHooks.h"
#include "Base/GUI/Layouts/LayoutLinks.h"
#include "Base/GUI/Layouts/LayoutManager.h"

#include <cstdint>
#include <functional>
#include <vector>

class ControlAccessorManager;
class ControlManager;

class FrameViewControls : public ControlSink, public LayoutMgrSink, public LayoutPropertyChangeListener {
public:
    static constexpr int32_t kSelectLayout = 4208;
    static constexpr int32_t kOnlyBrowserToggle = 4209;
    static constexpr int32_t kFullscreen = 4210;
    static constexpr int32_t kToolTipsToggle = 4211;
    static constexpr int32_t kMasterPanelLeft = 4230;
    static constexpr int32_t kMasterPanelRight = 4231;
    static constexpr int32_t kPreferencesVisible = 4232;
    static constexpr int32_t kMasterPanelView = 4233;
    static constexpr int32_t kBrowserWithMicroDecks = 3463;
    static constexpr int32_t kDeckMode = 2288;
    static constexpr int32_t kDirectThruSoftwareState = 2295;
    static constexpr int32_t kDirectThruHardwareState = 2296;
    static constexpr int32_t kSelectAdvancedPanel = 2298;
    static constexpr int32_t kShowAdvancedPanel = 2299;
    static constexpr int32_t kDeckSize = 2300;
    static constexpr int32_t kFxPanelMode = 2301;
    static constexpr int32_t kDeckFlavor = 2302;
    static constexpr int32_t kDeviceDirectThruPossible = 2304;
    static constexpr int32_t kPlatterScopeStyle = 2305;
    // Engine controls read or written here, registered elsewhere.
    static constexpr int32_t kEqMode = 31;
    static constexpr int32_t kFourFxUnits = 327;
    static constexpr int32_t kEngineFxPanelMode = 335;
    static constexpr int32_t kPlaybackMode = 5129;
    // "Deck Size" values.
    static constexpr int32_t kDeckSizeFull = 3;
    static constexpr int32_t kDeckSizeAdvanced = 4;
    // "Deck Mode" 1: the deck is played by a timecode ("Scratch Control").
    static constexpr int32_t kDeckModeScratch = 1;
    // "Playback Mode Int/Rel/Abs" 2: internal playback.
    static constexpr int32_t kPlaybackInternal = 2;
    // The deck-mode property of deck d is 35 + d.
    static constexpr int32_t kDeckModePropertyBase = 35;
    static constexpr int32_t kDecks = 4;
    static constexpr int32_t kDeckPairs = 2;
    static constexpr int32_t kFxUnits = 4;
    // "EQ Mode" 3: four bands.
    static constexpr int32_t kEqModeFourBands = 3;

    using Hooks = FrameViewHooks;

    // Registers, links and listens as described above; deckCount above 2
    // adds the links of decks C and D.
    FrameViewControls(ControlManager& controls, Hooks hooks = {}, int32_t deckCount = kDecks);
    ~FrameViewControls() override;
    FrameViewControls(const FrameViewControls&) = delete;
    FrameViewControls& operator=(const FrameViewControls&) = delete;

    // The links in creation order.
    const LayoutLinkList& links() const { return m_links; }
    // How many view controls this object registered (those already in the
    // table not counted).
    int32_t registeredCount() const { return m_registered; }

    // The window's tick: the control table's sinks of event flag 1 hear
    // the changes pending for them (the links write a changed control into
    // its property, "EQ Mode" reaches this object). GUI thread.
    void deliverSinkChanges();

    // ---- the reactions (the controls' callbacks call these) ----
    void selectLayoutChanged(int32_t value);
    void deckModeChanged(int32_t deck, int32_t value);
    void showAdvancedPanelChanged(int32_t pair, int32_t value);
    void deckSizeChanged(int32_t pair, int32_t value);
    void fxPanelModeChanged(int32_t unit, int32_t value);
    // Property 16 from "EQ Mode", then the layout re-applied.
    void applyEqBands();

    // ---- ControlSink: "EQ Mode" ----
    void onControlChanged(Control& control, int32_t channel, const ControlValue& value) override;
    // ---- LayoutMgrSink ----
    void layoutChanged(int32_t id, const Hcy::GP::String& name) override;
    void userLayoutCountChanged(int32_t count) override;
    void layoutAdded(int32_t id) override;
    void layoutsReloaded() override;
    // ---- properties 10 and 11 ----
    void onLayoutPropertyChanged(LayoutProperty& property) override;

private:
    void registerControls();
    void createLinks();
    int32_t userLayoutMaximum() const;
    void setDeckModeProperty(int32_t deck);
    void reapplyLayout();
    int32_t intValue(int32_t id, int32_t channel) const;

    ControlManager& m_controls;
    Hooks m_hooks;
    int32_t m_deckCount;
    LayoutManager* m_layouts;
    LayoutLinkList m_links;
    Control* m_eqMode = nullptr;
    int32_t m_registered = 0;
    bool m_sinkAdded = false;
};
