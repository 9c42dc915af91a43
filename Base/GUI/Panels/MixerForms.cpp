/*
 * Builds the mixer panels of the decks and the crossfader panel by tying widget keys of a loaded
 * resource to engine controls. In the deck panels the deck number serves both to pick the resource
 * and as the control channel. Most of the work ends with the constructors, as the bindings then
 * carry clicks and values by themselves. The filter panel is the exception: it owns two assignment
 * pages with bindings of their own, swaps them when the number of effect units changes, and must
 * detach them from their host before they are destroyed.
 */
#include "Base/GUI/Panels/MixerForms.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAccessorGUI.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/PanelSubFormControl.h"
#include "libs/tkl/SliderControl.h"

using namespace MixerControls;

namespace {
ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
} // namespace

// Both layouts share the knob keys and controls and differ in resource, knob style and what
// surrounds the knobs. For deck 2 the resource is form 612, or 927 when slim.
DeckEQForm::DeckEQForm(PanelEngine* engine, int32_t deck, bool slim) : KnobPanelForm(engine), m_deck(deck)
{
    loadPanel(slim ? kSlimResource : kResource, deck);
    const uint32_t style = slim ? 3 : 1;
    knobs({{6, kEqHigh, style, u"HI", &kBipolarPercent},
           {5, kEqMid, style, u"MID", &kBipolarPercent},
           {4, kEqLow, style, u"LO", &kBipolarPercent}},
          deck);
    if (slim) {
        // The slim strip is the small deck's only fader: bound as the big
        // strip's volume panel binds its own, with its meters 10 and 11.
        if (fader(kFaderWidget, kVolumeFader, deck, 15, u"Vol")) visibleWhen(kFaderWidget, kMixerMode, I(0), 0);
        for (int32_t key : {10, 11})
            if (auto* meter = dynamic_cast<Hcy::TKL::LevelMeterClipControl*>(widget(key))) meter->setVertical(true);
        shows(10, kMonitorDeckPflLeft, deck);
        shows(11, kMonitorDeckPflRight, deck);
    } else {
        toggle(7, kEqHighKill, deck);
        toggle(8, kEqMidKill, deck);
        toggle(9, kEqLowKill, deck);
    }
    finishConstruction();
}

DeckEQ4BandForm::DeckEQ4BandForm(PanelEngine* engine, int32_t deck) : KnobPanelForm(engine), m_deck(deck)
{
    loadPanel(kResource, deck);
    // The keys do not match DeckEQForm: 7 is a knob here but a kill switch there, and 5 is the
    // lower mid here but the only mid there. The mid control itself is shared and merely captioned
    // "MIDHI".
    knobs({{6, kEqHigh, 4, u"HI", &kBipolarPercent},
           {7, kEqMid, 4, u"MIDHI", &kBipolarPercent},
           {5, kEqMidLow, 4, u"MIDLO", &kBipolarPercent},
           {4, kEqLow, 4, u"LO", &kBipolarPercent}},
          deck);
    toggle(1, kEqHighKill, deck);
    toggle(2, kEqMidKill, deck);
    toggle(3, kEqMidLowKill, deck);
    toggle(8, kEqLowKill, deck);
    finishConstruction();
}

// ---- DeckFilterForm ---------------------------------------------------------------------------

// The form first, its accessor manager second: the manager goes first and
// takes its handlers off the controls before the widgets go.
struct DeckFilterForm::Page {
    Hcy::TKL::Form form;
    ControlAccessorManagerGUI gui;
};

DeckFilterForm::DeckFilterForm(PanelEngine* engine, int32_t deck, bool slim) : KnobPanelForm(engine), m_deck(deck)
{
    loadPanel(slim ? kSlimResource : kResource, deck);
    if (!slim) knobs({{12, kGain, 1, u"GAIN", nullptr}}, deck);
    knobs({{5, kFilter, slim ? 3u : 1u, u"FILTER", &kBipolarPercent}}, deck);
    if (Hcy::TKL::SliderControl* filter = asSlider(widget(5))) filter->setTextRightMargin(3);
    toggle(8, kFilterOn, deck);
    if (slim) toggle(kSlimCueKey, kMonitorCue, deck);

    m_pageHost = widget(kPageHostKey);
    // Both pages are built and bound up front, so a later switch only changes which one is shown
    // and neither loses its bindings.
    m_twoUnitsPage = std::make_unique<Page>();
    m_fourUnitsPage = std::make_unique<Page>();
    bindPage(*m_twoUnitsPage, kTwoUnitsPage);
    bindPage(*m_fourUnitsPage, kFourUnitsPage);
    // These point into the pages owned above and are valid even if a page's resource failed to
    // load; such a page is simply empty.
    m_twoUnits = &m_twoUnitsPage->form;
    m_fourUnits = &m_fourUnitsPage->form;
    if (auto* tabs = dynamic_cast<Hcy::TKL::TabSubFormControl*>(m_pageHost)) {
        tabs->appendForm(m_twoUnits, false);
        tabs->appendForm(m_fourUnits, false);
    }
    // Gives the panel a page before the first control update, and keeps it if the unit control is
    // missing or holds a value other than 0 and 1.
    showPage(m_twoUnits);
    // Keys this resource may carry for other configurations: out of the way.
    for (int32_t key : {2, 3, 4, 7, 9, 10})
        if (widget(key)) unused(key);

    // Registration marks the channel changed: the first update delivers
    // the current value.
    watchControl(kFourFxUnits, 1, 0);
    finishConstruction();
}

DeckFilterForm::~DeckFilterForm()
{
    // The pages are ours, not the host's: the host lets them go before they do.
    if (auto* tabs = dynamic_cast<Hcy::TKL::TabSubFormControl*>(m_pageHost)) {
        // The shown page is cleared before the forms are removed, so the host does not keep a
        // current page that it no longer lists. The pages themselves are destroyed after this
        // body.
        tabs->setPage(nullptr);
        tabs->removeForm(m_twoUnits);
        tabs->removeForm(m_fourUnits);
    }
}

void DeckFilterForm::bindPage(Page& page, int32_t resource)
{
    PanelEngine* panelEngine = engine();
    // The resource manager has to be in place before loadResource, which reads the page through
    // it.
    page.form.setResourceManager(panelEngine ? panelEngine->panelResources() : nullptr);
    if (!panelEngine || !page.form.loadResource(resource)) return;
    struct Row {
        int32_t page, key, control, unit;
    };
    // A unit's key depends on the page: unit 2 is key 1 on page 805 but key 4 on page 810. The
    // last column counts units from 0 and is used as a channel below.
    static constexpr Row kRows[] = {
        {kTwoUnitsPage, 2, kEffectUnit1On, 0},  {kTwoUnitsPage, 1, kEffectUnit2On, 1},
        {kFourUnitsPage, 2, kEffectUnit1On, 0}, {kFourUnitsPage, 4, kEffectUnit2On, 1},
        {kFourUnitsPage, 1, kEffectUnit3On, 2}, {kFourUnitsPage, 3, kEffectUnit4On, 3},
    };
    for (const Row& row : kRows) {
        if (row.page != resource) continue;
        Hcy::TKL::Control* w = page.form.findControl(row.key);
        ::Control* control = engineControl(row.control);
        // The cast also rejects a negative deck: -1 becomes 4294967295, which is not below the
        // channel count.
        if (!w || !control || uint32_t(m_deck) >= control->channelCount()) continue;
        // The accessor carries the click to the control and bindControl carries the value back to
        // the widget. Both go through the page's own manager, not the panel's, so that they are
        // released together with the page.
        page.gui.addAccessor(control, GuiSwitchLeft, int32_t(InteractionToggle), m_deck, w);
        page.gui.bindControl(control, m_deck, w);
        // The routing control is read on the unit's channel, while the assignment above uses the
        // deck's.
        enabledUnless(page.gui, w, kEffectRouting, I(0), row.unit);
    }
}

void DeckFilterForm::showPage(Hcy::TKL::Form* page)
{
    // Does nothing when the host widget is absent or of another type; shownPage then returns null.
    if (auto* tabs = dynamic_cast<Hcy::TKL::TabSubFormControl*>(m_pageHost)) tabs->setPage(page);
}

Hcy::TKL::Form* DeckFilterForm::shownPage() const
{
    auto* tabs = dynamic_cast<Hcy::TKL::TabSubFormControl*>(m_pageHost);
    return tabs ? tabs->currentPage() : nullptr;
}

void DeckFilterForm::onControlChanged(::Control& control, int32_t, const ControlValue& value)
{
    if (control.id() != kFourFxUnits) return;
    const int32_t v = value.toInt();
    // Other values fall through both tests and leave the current page in place.
    if (v == 0) showPage(m_twoUnits);
    else if (v == 1) showPage(m_fourUnits);
}

DeckKeyForm::DeckKeyForm(PanelEngine* engine, int32_t deck) : KnobPanelForm(engine), m_deck(deck)
{
    loadPanel(kResource, deck);
    // The semitone text is set on the engine control, so it is not private to this panel.
    knobs({{6, kKey, 1, u"KEY", &kSemitones}}, deck);
    click(9, kKeyOn, InteractionToggle, deck);
    shows(9, kKeyLock, deck); // switches "Key On", lights with "Key Lock"
    knobs({{8, kDeckBalance, 3, u"PAN", &kBipolarPercent}}, deck);
    toggle(7, kMonitorCue, deck);
    finishConstruction();
}

CrossFaderForm::CrossFaderForm(PanelEngine* engine) : KnobPanelForm(engine)
{
    loadPanel(kResource);
    // Bound apart from the other two because of the final false, which turns off filling from the
    // default.
    knobs({{104, kMonitorMix, 28, u"", &kUnipolarPercent}}, 0, false);
    knobs({{137, kMonitorVolume, 28, u"", nullptr}, {18, kMicrophoneGain, 28, u"", nullptr}}, 0);
    // The knobs are only greyed out with an external mixer, while the crossfader and auto-fade
    // buttons below vanish.
    for (int32_t key : {104, 137, 18}) enabledWhen(key, kMixerMode, I(0), 0);
    knobs({{8, kXFader, 16, u"", nullptr}}, 0);
    visibleWhen(8, kMixerMode, I(0), 0);
    trigger(2, kAutoXFadeLeft, 0);
    trigger(4, kAutoXFadeRight, 0);
    visibleWhen(2, kMixerMode, I(0), 0);
    visibleWhen(4, kMixerMode, I(0), 0);
    // Indexed by deck, and the keys do not run in deck order: deck 2 has key 9 on the left and key
    // 12 on the right. Both arrays need an entry for each of the four decks of the loop.
    static constexpr int32_t kLeft[] = {7, 11, 9, 10};
    static constexpr int32_t kRight[] = {15, 14, 12, 13};
    for (int32_t deck = 0; deck < 4; ++deck) {
        toggle(kLeft[deck], kXFaderAssignLeft, deck);
        toggle(kRight[deck], kXFaderAssignRight, deck);
    }
    finishConstruction();
}
