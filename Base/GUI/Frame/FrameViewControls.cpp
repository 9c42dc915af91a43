/*
 * Registers the main window's view controls and keeps them in step with the layout manager's
 * properties and with each other. Construction registers the controls, attaches links, sinks and
 * listeners, and last rebuilds the update lists if anything was added. After that the control
 * callbacks run the reaction methods, which look controls up by id, write layout properties and
 * re-apply the layout, while notices from the layout manager refresh the range and labels of the
 * layout selector. Missing controls are skipped, and the manager taken at construction is compared
 * with the current one before a layout is selected or re-applied.
 */
#include "Base/GUI/Frame/FrameViewControls.h"

#include "Base/Controls/ControlAccessor.h"
#include "Base/Controls/ControlAccessorManager.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Panels/PanelFormManager.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace {

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

using Labels = std::initializer_list<std::pair<int32_t, const char16_t*>>;
using Names = std::initializer_list<const char16_t*>;

// Labels and channel names of a view control; the label's adapters are told
// by setLabel.
void describe(Control* control, Labels labels, Names names = {})
{
    // Registration can yield null, so callers pass its result straight in and rely on this check.
    if (!control) return;
    for (const auto& [key, text] : labels) control->setLabel(key, text);
    // Without names the control's channel names are left as they are, not cleared.
    if (names.size() != 0) {
        std::vector<Hcy::GP::String> channelNames;
        for (const char16_t* name : names) channelNames.emplace_back(name);
        control->setChannelNames(std::move(channelNames));
    }
}

} // namespace

// The deck count is held to 1..4, so 0 becomes 1 and 8 becomes 4; loops over m_deckCount therefore
// stay inside the four-channel deck controls registered here. The layout manager may be null, and
// the methods that use it test for that.
FrameViewControls::FrameViewControls(ControlManager& controls, Hooks hooks, int32_t deckCount)
    : m_controls(controls), m_hooks(std::move(hooks)), m_deckCount(std::clamp(deckCount, 1, int32_t(kDecks))),
      m_layouts(LayoutManager::instance())
{
    registerControls();
}

FrameViewControls::~FrameViewControls()
{
    // The links first: they listen to properties and sit on controls.
    deleteLayoutLinks(m_links);
    if (m_eqMode) m_eqMode->unregisterSink(this);
    // The stored pointer is used only while it is still the process-wide manager. If that has been
    // replaced, the removals are skipped rather than called through an old pointer.
    if (m_layouts && LayoutManager::instance() == m_layouts) {
        if (m_sinkAdded) m_layouts->removeSink(this);
        m_layouts->removeListener(LP_ID_SHOW_EQ_FADER, this);
        m_layouts->removeListener(LP_ID_SHOW_FILTER_KEY_GAIN, this);
    }
}

int32_t FrameViewControls::userLayoutMaximum() const
{
    // Layout ids start at 0, so five layouts give a maximum of 4. With none the result is 0, not
    // -1, which keeps the control's range valid.
    return m_layouts ? std::max(m_layouts->countUserLayouts() - 1, 0) : 0;
}

int32_t FrameViewControls::intValue(int32_t id, int32_t channel) const
{
    // A missing control reads as 0, so callers can't tell it from one that is set to 0.
    const Control* control = m_controls.control(id);
    return control ? control->currentValue(channel).toInt() : 0;
}

void FrameViewControls::registerControls()
{
    const int32_t ui = ControlManager::kUIList;
    // A control already in the table keeps its registration (and handler).
    auto add = [&](const char16_t* name, int32_t id, uint32_t channels, int32_t kind, int32_t low, int32_t high,
                   int32_t preset, Control::ChangeCallback callback = {}) -> Control* {
        // The callback passed in is dropped here, and the control is not counted in m_registered.
        if (Control* existing = m_controls.control(id)) return existing;
        Control* made = m_controls.addControl(ui, name, id, channels, kind, I(low), I(high), I(preset),
                                              std::move(callback));
        if (made) ++m_registered;
        return made;
    };
    // Asked only for a control this object registers.
    auto owners = [&](int32_t id) {
        // This runs while the arguments of add are evaluated, before the control is made, so the
        // table lookup still tells whether the registration will be this object's own.
        return m_hooks.ownerHandler && !m_controls.control(id) ? m_hooks.ownerHandler(id) : Control::ChangeCallback{};
    };

    Control* select = add(u"Select Layout", kSelectLayout, 1, 6, 0, userLayoutMaximum(), 0,
                          [this](int32_t channel, const ControlValue& v) {
                              if (channel == 0) selectLayoutChanged(v.toInt());
                          });
    if (select && m_layouts) {
        for (int32_t i = 0; i < m_layouts->countUserLayouts(); ++i) select->setLabel(i, m_layouts->describeLayout(i));
    }
    describe(add(u"Only Browser Toggle", kOnlyBrowserToggle, 1, 2, 0, 1, 0),
             {{0, u"Browser Default"}, {1, u"Browser Only"}});
    add(u"Tool Tips Toggle", kToolTipsToggle, 1, 2, 0, 1, 1,
        [](int32_t, const ControlValue& v) { PanelFormManager::setTooltipsSwitchedOn(v.toInt() > 0); });
    // Kind 2 takes the range 0 .. 1 and the default 0 by itself.
    if (!m_controls.control(kFullscreen) &&
        m_controls.addControlByKind(ui, u"Fullscreen", kFullscreen, 1, 2, [this](int32_t, const ControlValue& v) {
            if (m_hooks.fullscreen) m_hooks.fullscreen(v.toInt() > 0);
        }))
        ++m_registered;
    add(u"Preferences Visible", kPreferencesVisible, 1, 2, 0, 1, 0);
    add(u"Master Panel View", kMasterPanelView, 1, 3, 0, 1, 0);
    describe(add(u"Master Panel left", kMasterPanelLeft, 1, 3, 0, 1, 0), {{0, u"Effect 1"}, {1, u"Master Clock"}});
    describe(add(u"Master Panel right", kMasterPanelRight, 1, 3, 0, 1, 0), {{0, u"Effect 2"}, {1, u"Recorder"}});

    // This control is not created here. If the table lacks it now, the pointer stays null, no sink
    // is registered, and applyEqBands reads 0, which is not the four-band value.
    m_eqMode = m_controls.control(kEqMode);
    if (m_eqMode) m_eqMode->registerSink(this, 1, Control::kAllChannels);

    describe(add(u"Browser with Micro Decks", kBrowserWithMicroDecks, 1, 2, 0, 1, 1), {{0, u"Off"}, {1, u"On"}});
    describe(add(u"Deck Mode", kDeckMode, kDecks, 6, 0, 1, 0,
                 [this](int32_t deck, const ControlValue& v) { deckModeChanged(deck, v.toInt()); }),
             {{0, u"Internal Playback"}, {1, u"Scratch Control"}});
    describe(add(u"Show Advanced Panel", kShowAdvancedPanel, kDeckPairs, 2, 0, 1, 0,
                 [this](int32_t pair, const ControlValue& v) { showAdvancedPanelChanged(pair, v.toInt()); }),
             {{0, u"Hide"}, {1, u"Show"}}, {u"Deck A&B", u"Deck C&D"});
    describe(add(u"Select Advanced Panel", kSelectAdvancedPanel, kDecks, 3, 0, 2, 1),
             {{0, u"Move"}, {1, u"Cue"}, {2, u"Grid"}});
    describe(add(u"Deck Size", kDeckSize, kDeckPairs, 6, 0, 4, 1,
                 [this](int32_t pair, const ControlValue& v) { deckSizeChanged(pair, v.toInt()); }),
             {{0, u"Micro"}, {1, u"Small"}, {2, u"Essential"}, {3, u"Full"}, {4, u"Advanced"}},
             {u"Deck A&B", u"Deck C&D"});
    describe(add(u"Deck Flavor", kDeckFlavor, kDecks, 6, 0, 2, 0, owners(kDeckFlavor)),
             {{0, u"Track Deck"}, {1, u"Sample Deck"}, {2, u"Live Input"}},
             {u"Deck A", u"Deck B", u"Deck C", u"Deck D"});
    Control* platter = add(u"Platter / Scope Style", kPlatterScopeStyle, kDecks, 6, 0, 3, 0);
    describe(platter, {{0, u"Off"}, {1, u"Minimized"}, {2, u"Platter"}, {3, u"Scope"}},
             {u"Deck A", u"Deck B", u"Deck C", u"Deck D"});
    if (platter) {
        // Adding d to the deck A property relies on the four scratch panel ids being consecutive.
        // These links are made for all four decks, whatever m_deckCount is, and come ahead of
        // those from createLinks in m_links.
        for (int32_t d = 0; d < kDecks; ++d) addControlLayoutLink(m_links, platter, d, LP_ID_SCRATCH_PANEL_A + d);
    }
    add(u"Direct Thru Software State", kDirectThruSoftwareState, kDecks, 3, 0, 1, 0, owners(kDirectThruSoftwareState));
    add(u"Direct Thru Hardware State", kDirectThruHardwareState, kDecks, 3, 0, 2, 2, owners(kDirectThruHardwareState));
    add(u"Device Direct Thru Possible", kDeviceDirectThruPossible, 1, 3, 0, 1, 0);
    Control* fxPanel = add(u"FX Panel Mode", kFxPanelMode, kFxUnits, 6, 0, 1, 0,
                           [this](int32_t unit, const ControlValue& v) { fxPanelModeChanged(unit, v.toInt()); });
    describe(fxPanel, {{0, u"Group"}, {1, u"Single"}}, {u"FX Unit 1", u"FX Unit 2", u"FX Unit 3", u"FX Unit 4"});
    // Its channels are effect units: a mapping on the focused deck must
    // address channel 0, not a deck.
    if (fxPanel) fxPanel->setMultiChannel(false);

    if (m_layouts) {
        m_layouts->addSink(this);
        // Remembered so that the destructor removes the sink only if it was added.
        m_sinkAdded = true;
    }
    // Must follow the registrations above: createLinks finds its controls in the table and makes
    // no link for one that isn't there yet.
    createLinks();
    // "Select Layout" reads the decks' flavour as it selects: it is
    // dispatched after "Deck Flavor" where one list holds both.
    if (Control* flavor = m_controls.control(kDeckFlavor); select && flavor) select->addLink(flavor);
    if (m_layouts) {
        m_layouts->addListener(LP_ID_SHOW_EQ_FADER, this);
        m_layouts->addListener(LP_ID_SHOW_FILTER_KEY_GAIN, this);
    }
    // The update lists are built from the registered controls: a control
    // added after the last build would never have its changes dispatched.
    if (m_registered > 0) m_controls.prepareUpdateLists();
}

void FrameViewControls::createLinks()
{
    // Looked up by id rather than passed in, so that controls registered by another part of the
    // program are linked as well. The two helpers below ignore a null control.
    Control* deckSize = m_controls.control(kDeckSize);
    Control* advanced = m_controls.control(kSelectAdvancedPanel);
    Control* flavor = m_controls.control(kDeckFlavor);
    Control* thru = m_controls.control(kDirectThruSoftwareState);
    Control* fxPanel = m_controls.control(kFxPanelMode);
    Control* fxUnits = m_controls.control(kFourFxUnits);
    auto both = [&](Control* c, int32_t channel, int32_t property) {
        if (c) addControlLayoutLink(m_links, c, channel, property);
    };
    auto toProperty = [&](Control* c, int32_t channel, int32_t property) {
        if (c) addControlToLayoutLink(m_links, c, channel, property);
    };
    toProperty(deckSize, 0, LP_ID_BOTTOM_SHADOW_AB);
    both(advanced, 0, LP_ID_ADVANCED_PANEL_A);
    both(advanced, 1, LP_ID_ADVANCED_PANEL_B);
    both(m_controls.control(kMasterPanelView), 0, LP_ID_MASTER_PANEL_VIEW);
    both(m_controls.control(kMasterPanelLeft), 0, LP_ID_MASTER_PANEL_LEFT);
    both(m_controls.control(kMasterPanelRight), 0, LP_ID_MASTER_PANEL_RIGHT);
    both(deckSize, 0, LP_ID_DECK_SIZE_AB);
    both(flavor, 0, LP_ID_DECK_FLAVOR_A);
    both(flavor, 1, LP_ID_DECK_FLAVOR_B);
    toProperty(thru, 0, LP_ID_DIRECT_THRU_A);
    toProperty(thru, 1, LP_ID_DIRECT_THRU_B);
    toProperty(fxPanel, 0, LP_ID_FX_PANEL_MODE_1);
    toProperty(fxPanel, 1, LP_ID_FX_PANEL_MODE_2);
    toProperty(fxPanel, 2, LP_ID_FX_PANEL_MODE_3);
    toProperty(fxPanel, 3, LP_ID_FX_PANEL_MODE_4);
    // One value feeds both sides: channel 0 of this control is linked to the left and the right
    // count.
    toProperty(fxUnits, 0, LP_ID_FX_COUNT_LEFT);
    toProperty(fxUnits, 0, LP_ID_FX_COUNT_RIGHT);
    both(m_controls.control(kOnlyBrowserToggle), 0, LP_ID_MAX_BROWSER);
    // Everything below concerns decks C and D. A count of 3 passes as well as 4, since the links
    // are made for the pair.
    if (m_deckCount <= 2) return;
    toProperty(deckSize, 1, LP_ID_BOTTOM_SHADOW_CD);
    both(advanced, 2, LP_ID_ADVANCED_PANEL_C);
    both(advanced, 3, LP_ID_ADVANCED_PANEL_D);
    both(deckSize, 1, LP_ID_DECK_SIZE_CD);
    both(flavor, 2, LP_ID_DECK_FLAVOR_C);
    both(flavor, 3, LP_ID_DECK_FLAVOR_D);
    toProperty(thru, 2, LP_ID_DIRECT_THRU_C);
    toProperty(thru, 3, LP_ID_DIRECT_THRU_D);
}

void FrameViewControls::deliverSinkChanges() { m_controls.notifySinks(1, ControlChange::SinkFlag1); }

void FrameViewControls::reapplyLayout()
{
    // Callers need not check the manager themselves: with none, or a different one in place,
    // nothing is re-applied.
    if (!m_layouts || LayoutManager::instance() != m_layouts) return;
    m_layouts->rearrange();
    m_layouts->applyToForms();
}

void FrameViewControls::selectLayoutChanged(int32_t value)
{
    if (value < 0 || !m_layouts || LayoutManager::instance() != m_layouts) return;
    if (!m_layouts->selectLayout(value)) {
        // The refused id is replaced by 0 with notification, and the return keeps the property
        // writes below from being made on behalf of a layout that was not selected.
        if (Control* select = m_controls.control(kSelectLayout)) select->setValue(0, I(0), true);
        return;
    }
    // Property writes have to wait until selectLayout has succeeded, because they are meant for
    // the newly selected layout.
    m_layouts->setPropertyValue(LP_ID_BIG_CLOCK_RECORDER, 1);
    if (m_deckCount < 4) m_layouts->setPropertyValue(LP_ID_DECKS_CD, 0);
    applyEqBands();
    // Their links write their values into the newly selected layout.
    for (int32_t id : {kFxPanelMode, kFourFxUnits}) {
        // Marking every channel makes the links treat unchanged values as pending, so they are
        // written at the next sink delivery, not within this call.
        if (Control* control = m_controls.control(id)) {
            for (uint32_t ch = 0; ch < control->channelCount(); ++ch) control->markChannelChanged(int32_t(ch));
        }
    }
    for (int32_t d = 0; d < m_deckCount; ++d) setDeckModeProperty(d);
    // applyEqBands has already re-applied the layout, but before the deck-mode properties were
    // set; this second pass takes those in.
    reapplyLayout();
}

void FrameViewControls::setDeckModeProperty(int32_t deck)
{
    if (!m_layouts) return;
    // Deck 2 writes property 35 + 2 = 37. Only the scratch value gives 1; any other mode gives 0.
    m_layouts->setPropertyValue(kDeckModePropertyBase + deck, intValue(kDeckMode, deck) == kDeckModeScratch ? 1 : 0);
}

void FrameViewControls::deckModeChanged(int32_t deck, int32_t value)
{
    if (deck < 0 || deck >= kDecks) return;
    setDeckModeProperty(deck);
    reapplyLayout();
    // Only a change to internal playback touches the playback mode. Going to scratch control
    // leaves that control as it was.
    if (value == 0) {
        if (Control* playback = m_controls.control(kPlaybackMode)) playback->setValue(deck, I(kPlaybackInternal), true);
    }
}

void FrameViewControls::showAdvancedPanelChanged(int32_t pair, int32_t value)
{
    Control* size = m_controls.control(kDeckSize);
    if (!size || pair < 0 || pair >= kDeckPairs) return;
    // The two tests need opposite switch values, so at most one of them writes: size 4 with the
    // switch at 0 becomes 3, and the second test can't turn it back. A smaller size, such as 1, is
    // left alone either way.
    if (intValue(kDeckSize, pair) == kDeckSizeAdvanced && value == 0) size->setValue(pair, I(kDeckSizeFull), true);
    if (intValue(kDeckSize, pair) == kDeckSizeFull && value == 1) size->setValue(pair, I(kDeckSizeAdvanced), true);
}

void FrameViewControls::deckSizeChanged(int32_t pair, int32_t value)
{
    Control* show = m_controls.control(kShowAdvancedPanel);
    if (!show || pair < 0 || pair >= kDeckPairs) return;
    // Not marked: the panel switch follows the size without its own
    // reaction running again.
    show->setValue(pair, I(value == kDeckSizeAdvanced ? 1 : 0), false);
    // Widgets showing the switch still redraw.
    show->setChangedBits(pair, ControlChange::Widget | ControlChange::Output);
}

void FrameViewControls::fxPanelModeChanged(int32_t unit, int32_t value)
{
    // The effect unit number is used directly as the engine control's channel.
    if (Control* engine = m_controls.control(kEngineFxPanelMode)) engine->setValue(unit, I(value), true);
}

void FrameViewControls::applyEqBands()
{
    if (!m_layouts) return;
    m_layouts->setPropertyValue(LP_ID_EQ_BANDS, intValue(kEqMode, 0) == kEqModeFourBands ? 1 : 0);
    reapplyLayout();
}

void FrameViewControls::onControlChanged(Control& control, int32_t channel, const ControlValue& value)
{
    (void)channel;
    (void)value;
    // The delivered channel and value are not used, because applyEqBands reads channel 0 of the
    // control again.
    if (control.id() == kEqMode) applyEqBands();
}

void FrameViewControls::layoutChanged(int32_t id, const Hcy::GP::String& name)
{
    // Only the label changes here; the selector's range is handled by the added, count and reload
    // notices.
    if (Control* select = m_controls.control(kSelectLayout); select && id >= 0) select->setLabel(id, name);
}

void FrameViewControls::layoutAdded(int32_t id)
{
    (void)id;
    // The maximum comes from the manager's present count, not from the id of the added layout.
    if (Control* select = m_controls.control(kSelectLayout)) select->setMaxValue(I(userLayoutMaximum()));
}

void FrameViewControls::userLayoutCountChanged(int32_t count)
{
    Control* select = m_controls.control(kSelectLayout);
    if (!select) return;
    // Done before the hook test, so the range follows the count even when no accessor hook is set.
    select->setMaxValue(I(userLayoutMaximum()));
    if (!m_hooks.accessorSets) return;
    // A mapping fixed to a layout that no longer exists selects layout 0.
    for (ControlAccessorManager* set : m_hooks.accessorSets()) {
        if (!set) continue;
        for (ControlAccessorBase* base : set->accessors()) {
            // The cast filters out accessors of other types, which have no target value to
            // correct.
            auto* accessor = dynamic_cast<ControlAccessor*>(base);
            if (!accessor || accessor->boundControl() != select || !accessor->hasTargetValue()) continue;
            // With a count of 5 the ids run from 0 to 4, so a target of 5 is just past the end and
            // is set to 0.
            if (accessor->targetValue().toInt() == count) accessor->setTargetValue(I(0));
        }
    }
}

void FrameViewControls::layoutsReloaded()
{
    Control* select = m_controls.control(kSelectLayout);
    if (!select || !m_layouts) return;
    const int32_t last = userLayoutMaximum();
    // The value is lowered before the maximum: with 6 selected and a last id of 4, it becomes 4
    // first, so it never stands above the new limit. The write notifies, so the selection reaction
    // can follow.
    if (select->currentValue(0).toInt() > last) select->setValue(0, I(last), true);
    select->setMaxValue(I(last));
    for (int32_t i = 0; i < m_layouts->countUserLayouts(); ++i) select->setLabel(i, m_layouts->describeLayout(i));
}

void FrameViewControls::onLayoutPropertyChanged(LayoutProperty& property)
{
    (void)property;
    if (!m_layouts) return;
    // Both properties are read afresh, so it doesn't matter which one changed. With one of them
    // on, the deck-mixer separators show and the EQ-filter ones don't; with both on, both show;
    // with neither, both are off. The centre separator is set to 1 in each case.
    const bool a = m_layouts->getPropertyValue(LP_ID_SHOW_EQ_FADER) != 0;
    const bool b = m_layouts->getPropertyValue(LP_ID_SHOW_FILTER_KEY_GAIN) != 0;
    m_layouts->setPropertyValue(LP_ID_MIXER_SEPARATOR_CENTER, 1);
    m_layouts->setPropertyValue(LP_ID_SEPARATORS_DECK_MIXER, a || b ? 1 : 0);
    m_layouts->setPropertyValue(LP_ID_SEPARATORS_EQ_FILTER, a && b ? 1 : 0);
}
