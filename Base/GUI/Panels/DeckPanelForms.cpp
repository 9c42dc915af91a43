/*
 * Ties the widgets of the small deck panels to engine controls. Constructors load a panel
 * resource, bind its widgets by key and end with finishConstruction, which runs even when the load
 * failed and the bindings were skipped. After that, behaviour a plain binding cannot express sits
 * in the event handlers: the blinking mode button, the fader's hover buttons, the deck size toggle
 * and drops on the cover. DeckPlayForm and DeckCoverArtForm also join the engine and leave it in
 * their destructors. Cover notifications can arrive on other threads, so they only post a redraw
 * to the GUI thread.
 */
#include "Base/GUI/Panels/DeckPanelForms.h"

#include "Base/Controls/Control.h"
#include "Base/GUI/Panels/PanelDragDrop.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/SliderPresets.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/InvokeInGuiThread.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/ScrollableButtonsControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Timer.h"

#include <algorithm>

namespace {

// A missing control or cell reads as 0, the same as a stored 0. The callers here test for 1 or for
// non-zero, so a missing control counts as off.
int32_t intOf(::Control* control, int32_t channel)
{
    return control && hasCell(control, channel) ? control->currentValue(channel).toInt() : 0;
}

// The toolkit's accessor types the bindings name.
constexpr int32_t kAccessorRightButton = 6;
constexpr int32_t kAccessorScrollableButtons = 15;

} // namespace

// ---- volume -------------------------------------------------------------------

DeckVolumeForm::DeckVolumeForm(PanelEngine* engine, int32_t deck, int32_t variant) : KnobPanelForm(engine), m_deck(deck)
{
    // An unknown variant gives resource 0; the form is then still constructed, but with no panel
    // loaded.
    const int32_t resource = resourceFor(variant);
    if (resource != 0 && loadPanel(resource, deck)) {
        // Variants 0 and 2 load the same resource, so variant 2 needs an id of its own: for deck 1
        // it is 910 beside 6038.
        if (variant == kMicroStripVariant) setFormId(kMicroStripFormId + deck);
        // The visibility rule is added only if the fader could be bound. It reads channel 0 of the
        // mixer mode, not the deck's channel, so one value governs the faders of all decks.
        if (fader(kFaderWidget, DeckControl::kVolumeFader, deck, variant == 1 ? 13 : 15, u"Vol"))
            visibleWhen(kFaderWidget, DeckControl::kMixerMode, ControlValue::fromInt(0), 0);
        for (int32_t key : {7, 6})
            if (auto* meter = dynamic_cast<Hcy::TKL::LevelMeterClipControl*>(widget(key))) meter->setVertical(true);
        shows(7, DeckControl::kMonitorDeckPflLeft, deck);
        shows(6, DeckControl::kMonitorDeckPflRight, deck);
    }
    finishConstruction();
}

// Keys that are absent or are not level meters are skipped. A mask of -2 clears the lowest bit, so
// a length of 7 is drawn as 6; the invalidate asks for a repaint with the new mask.
void DeckVolumeForm::setMeterStepMask(const std::vector<int32_t>& keys, int32_t mask)
{
    for (int32_t key : keys)
        if (auto* meter = dynamic_cast<Hcy::TKL::LevelMeterClipControl*>(widget(key))) {
            meter->setStepMask(mask);
            meter->invalidate(0);
        }
}

// ---- transport ----------------------------------------------------------------

DeckPlayForm::DeckPlayForm(PanelEngine* engine, int32_t deck) : PanelFormBase(engine), m_deck(deck)
{
    using namespace DeckControl;
    if (loadPanel(kResourceId, deck)) {
        click(302, kDeckPlay, InteractionToggle, deck);
        shows(302, kDeckPlay, deck);
        click(303, kCue, InteractionHold, deck);
        shows(303, kCue, deck);
        // Cue and cue-play are visible only while the deck's mode is 0; play has no such
        // condition.
        visibleWhen(303, kDeckMode, ControlValue::fromInt(0), deck);
        click(1, kCupCuePlay, InteractionHold, deck);
        shows(1, kCupCuePlay, deck);
        visibleWhen(1, kDeckMode, ControlValue::fromInt(0), deck);
        clickSets(305, kPlaybackMode, ControlValue::fromInt(0), deck);
        litWhen(305, kPlaybackMode, ControlValue::fromInt(0), deck);
        enabledWhen(305, kAbsoluteModeAllowed, ControlValue::fromInt(1), deck);
        // Widgets 305 and 304 write 0 and 1 to the same control, so choosing one mode ends the
        // other. Unlike 305, widget 304 has no litWhen: blinkRelativeMode sets its light, and a
        // binding here would compete with it.
        clickSets(304, kPlaybackMode, ControlValue::fromInt(1), deck);
        enabledWhen(304, kRelativeModeAllowed, ControlValue::fromInt(1), deck);
        shows(2, kScratchDustWarning, deck);
    }
    joinEngine();
    // Runs even if the panel did not load; the tick then finds no widget 304 and does nothing.
    m_timer = startTimer(kBlinkMs);
    finishConstruction();
}

DeckPlayForm::~DeckPlayForm()
{
    // The timer goes first, so that no tick reaches a form that is being taken apart.
    stopTimer(m_timer);
    leaveEngine();
}

void DeckPlayForm::blinkRelativeMode()
{
    auto* relative = dynamic_cast<Hcy::TKL::SwitchControl*>(widget(304));
    if (!relative) return;
    const bool relativeMode = intOf(engineControl(DeckControl::kPlaybackMode), m_deck) == 1;
    const bool rescue = intOf(engineControl(DeckControl::kScratchRescue), m_deck) != 0;
    // Outside playback mode 1 the light is off, and in mode 1 without rescue it is steadily on.
    // With rescue, each tick inverts it: a value of 0 gives on, the next tick sees 1 and gives
    // off, so at 250 ms a tick a full blink takes 500 ms.
    const bool on = relativeMode && !(rescue && relative->value() != 0);
    // Written only on a change, so a steady light causes no setValue on every tick.
    if ((relative->value() != 0) != on) relative->setValue(on ? 1 : 0);
}

bool DeckPlayForm::handleEvent(int32_t type, void* event)
{
    // Only this form's own timer is consumed; other timer events go on to the base class. The
    // m_timer test keeps a null handle from matching when no timer was started.
    if (type == Hcy::UIA::EventTimer && event && m_timer &&
        static_cast<const Hcy::UIA::TimerEvent*>(event)->handle == m_timer) {
        blinkRelativeMode();
        return true;
    }
    return PanelFormBase::handleEvent(type, event);
}

void DeckPlayForm::readSettings(SettingsStore& store)
{
    SettingValue value;
    // Without a stored setting the dust warning stays as the panel set it up.
    if (!store.tryGetValue(kDustSettingKey, value)) return;
    if (Hcy::TKL::Control* dust = widget(2)) {
        dust->setEnabled(value.boolValue());
        dust->setVisible(value.boolValue());
    }
}

// ---- tempo fader --------------------------------------------------------------

DeckPitchForm::DeckPitchForm(PanelEngine* engine, int32_t deck, int32_t variant, int32_t formIdBase)
    : PanelFormBase(engine), m_deck(deck), m_variant(variant)
{
    using namespace DeckControl;
    if (loadPanel(resourceFor(variant), deck)) {
        // A base of 0 keeps the id given by loadPanel; otherwise the id is base + deck, as in 837
        // + 2 = 839.
        if (formIdBase != 0) setFormId(formIdBase + deck);
        m_slider = dynamic_cast<Hcy::TKL::SliderControl*>(widget(kSliderWidget));
        m_reset = widget(kResetWidget);
        if (m_slider) {
            applySliderPreset(m_slider, variant == 0 ? 18 : variant == 1 ? 17 : 19);
            m_slider->setInverted(true);
        }
        knob(kSliderWidget, kTempoFader, deck);
        enabledWhen(kSliderWidget, kTempoFaderEnabled, ControlValue::fromInt(1), deck);
        click(kResetWidget, kResetTempoOffset, InteractionTrigger, deck);
        // The step buttons start hidden because they belong to the hover state, which handleEvent
        // switches. The reset button is bound above although it starts as unused, since the same
        // handler later makes it visible and enabled.
        if (m_slider) m_slider->hideStepButtons();
        unused(kResetWidget);
    }
    finishConstruction();
}

bool DeckPitchForm::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventMouseEnter) {
        // Reset is offered only in playback mode 1. The mode is read when the mouse enters, so a
        // change while it hovers has no effect until the next entry; leaving hides the button
        // whatever the mode.
        if (m_reset && intOf(engineControl(DeckControl::kPlaybackMode), m_deck) == 1) {
            m_reset->setVisible(true);
            m_reset->setEnabled(true);
        }
        if (m_slider) m_slider->showStepButtons();
    } else if (type == Hcy::UIA::EventMouseLeave) {
        if (m_reset) {
            m_reset->setVisible(false);
            m_reset->setEnabled(false);
        }
        if (m_slider) m_slider->hideStepButtons();
    }
    // Enter and leave are passed on as well, so the base class still sees them.
    return PanelFormBase::handleEvent(type, event);
}

// ---- loops --------------------------------------------------------------------

const std::vector<Hcy::GP::String>& DeckLoopForm::loopSizeGlyphs()
{
    // Eleven entries, from the /32 loop to the 32 loop; both bars receive them in this order, so
    // the position decides which size a glyph stands for.
    static const std::vector<Hcy::GP::String> glyphs = {u"A", u"B", u"C", u"D", u"E", u"F",
                                                        u"G", u"H", u"I", u"J", u"K"};
    return glyphs;
}

DeckLoopForm::DeckLoopForm(PanelEngine* engine, int32_t deck, int32_t variant)
    : PanelFormBase(engine), m_deck(deck), m_variant(variant)
{
    using namespace DeckControl;
    if (loadPanel(resourceFor(variant), 0)) {
        // Variants 0 to 2 load one resource, so the id comes from the variant's own base instead:
        // variant 2 on deck 3 becomes 7633.
        setFormId(formIdBase(variant) + deck);
        if (variant == 0) unused(12);
        if (variant != 3) {
            click(7, kLoopInSetCue, InteractionTrigger, deck);
            click(11, kLoopOut, InteractionTrigger, deck);
        } else {
            unused(7);
            unused(11);
        }
        click(9, kLoopActive, InteractionToggle, deck);
        shows(9, kLoopActive, deck);
        auto* active = dynamic_cast<Hcy::TKL::ScrollableButtonsControl*>(widget(6));
        auto* inactive = dynamic_cast<Hcy::TKL::ScrollableButtonsControl*>(widget(8));
        for (auto* bar : {active, inactive}) {
            if (!bar) continue;
            bar->attach();
            bar->setItems(loopSizeGlyphs());
        }
        // Two bars take turns: widget 6 shows while the loop is active and widget 8 while it is
        // not, so one of them is visible for either value.
        visibleWhen(6, kLoopActive, ControlValue::fromInt(1), deck);
        visibleWhen(8, kLoopActive, ControlValue::fromInt(0), deck);
        if (active && inactive) {
            active->listenTo(*inactive);
            inactive->listenTo(*active);
        }
        ::Control* sizeSet = engineControl(kLoopSizeSet);
        // Input and display use different controls: the bars write to kLoopSizeSet but show
        // kLoopSize. The accessor is added directly, so the widget, the control and its cell are
        // checked here first.
        for (int32_t key : {6, 8}) {
            Hcy::TKL::Control* bar = widget(key);
            if (bar && sizeSet && hasCell(sizeSet, deck))
                gui().addAccessor(sizeSet, kAccessorScrollableButtons, InteractionDirect, deck, bar);
            shows(key, kLoopSize, deck);
        }
        if (variant == 2 || variant == 3)
            for (int32_t key : {9, 7, 11}) unused(key);
        if (variant != 3) {
            // Deck size is stored per pair: decks 0 and 1 use cell 0, decks 2 and 3 use cell 1.
            // The light means size 4.
            litWhen(12, kDeckSize, ControlValue::fromInt(4), deck / 2);
            // Needed for clicks on widget 12 to reach onControlEvent, which does the toggling;
            // litWhen only sets the light.
            listenTo(12);
            if (variant == 0 || variant == 2) unused(12);
        } else if (Hcy::TKL::Control* size = widget(12)) {
            size->setEnabled(false);
        }
    }
    finishConstruction();
}

bool DeckLoopForm::onControlEvent(int32_t widgetKey, int32_t eventType, void* event)
{
    if (widgetKey != 12 || eventType != Hcy::TKL::EventValueChanged || !event) return false;
    const auto* value = static_cast<const Hcy::TKL::ValueEvent*>(event);
    // Only a change caused by the mouse counts. The light of widget 12 also follows the control,
    // and reacting to that would switch the size straight back.
    if (value->causeType != Hcy::UIA::EventMouse || !value->cause) return false;
    const auto* mouse = static_cast<const Hcy::UIA::MouseEvent*>(value->cause);
    // Acting on the press and not on the release keeps one click from toggling twice.
    if (mouse->button != Hcy::UIA::MouseLeft || mouse->action == Hcy::UIA::MouseUp) return false;
    ::Control* size = engineControl(DeckControl::kDeckSize);
    const int32_t pair = m_deck / 2;
    if (!size || !hasCell(size, pair)) return false;
    const ControlValue current = size->currentValue(pair);
    // Swaps sizes 4 and 3 for the whole pair, so a click on deck 2 also resizes deck 3. Any other
    // size is left alone and the event is reported as not handled.
    if (current.equalsInt(4)) size->setValue(pair, ControlValue::fromInt(3), true);
    else if (current.equalsInt(3)) size->setValue(pair, ControlValue::fromInt(4), true);
    else return false;
    return true;
}

// ---- monitor cue --------------------------------------------------------------

DeckCueForm::DeckCueForm(PanelEngine* engine, int32_t deck, bool microStrip) : PanelFormBase(engine)
{
    if (loadPanel(kResourceId, deck)) {
        // The same resource serves both strips, so the micro one takes its own id: deck 2 has 7802
        // in the big strip and 919 in the micro strip.
        if (microStrip) setFormId(kMicroStripFormId + deck);
        click(7, DeckControl::kMonitorCue, InteractionToggle, deck);
        shows(7, DeckControl::kMonitorCue, deck);
    }
    finishConstruction();
}

// ---- cover --------------------------------------------------------------------

DeckCoverArtForm::DeckCoverArtForm(PanelEngine* engine, int32_t deck, bool compact, int32_t formIdBase)
    : PanelFormBase(engine), m_deck(deck), m_picture(std::make_unique<Hcy::UIA::Picture>()),
      m_self(std::make_shared<DeckCoverArtForm*>(this))
{
    if (loadPanel(resourceFor(compact), deck)) {
        if (formIdBase != 0) setFormId(formIdBase + deck);
        if (auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(widget(kPictureWidget))) {
            const Hcy::UIA::Rect rect = label->getRect();
            // At least one pixel each way, so a label with an empty rectangle still gets a usable
            // picture.
            m_picture->resize(std::max(rect.width(), 1), std::max(rect.height(), 1), true);
            m_picture->fill(0xFF000000);
            // The label receives a plain pointer while the form keeps ownership, which is why the
            // destructor takes it back.
            label->setPictureObject(m_picture.get());
            label->setPanelType(0);
        }
        // All decks write to channel 0 of one control, each its own number, so the last click
        // decides the focus.
        clickSets(kFocusWidget, DeckControl::kDeckFocusSelect, ControlValue::fromInt(deck), 0);
    }
    // Joined after m_picture and m_self are set up, because from here on notifications can arrive
    // and post drawings that use them.
    joinCollection();
    joinEngine();
    finishConstruction();
}

DeckStripForm::DeckStripForm(PanelEngine* engine, int32_t resourceId, int32_t deck) : PanelFormBase(engine)
{
    // No widget is bound, so a failed load needs no handling of its own.
    loadPanel(resourceId, deck);
    finishConstruction();
}

DeckCoverArtForm::~DeckCoverArtForm()
{
    // A drawing posted to the GUI thread and not yet run finds no form.
    *m_self = nullptr;
    leaveCollection();
    leaveEngine();
    // m_picture is destroyed before the base class part of the form, so the label must let go of
    // the pointer first.
    if (auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(widget(kPictureWidget))) label->setPictureObject(nullptr);
}

bool DeckCoverArtForm::drawCover()
{
    auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(widget(kPictureWidget));
    PanelDeckFacts facts;
    if (!label || !engine() || !engine()->panelDeckFacts(m_deck, facts)) return false;
    // Counts each drawing that obtained the deck's facts, including those that end without a
    // cover.
    ++m_draws;
    label->setPanelType(3);
    Hcy::UIA::Picture cover;
    // Tested in this order so that the cover is loaded only for an entry that names one.
    if (facts.entry && !facts.entry->getCoverArtId().empty() && engine()->panelLoadCover(*facts.entry, cover)) {
        const Hcy::UIA::Rect rect = label->getRect();
        // Each side takes the larger of label and cover, so the copy below fits: a 60 by 60 label
        // and an 80 by 50 cover give 80 by 60.
        m_picture->resize(std::max(rect.width(), cover.width()), std::max(rect.height(), cover.height()), true);
        cover.copyTo(0, 0, cover.width(), cover.height(), *m_picture);
        label->setPictureObject(m_picture.get());
        label->invalidate(0);
        return true;
    }
    // Back to the panel type set in the constructor, undoing the 3 set above when there is no
    // cover to show.
    label->setPanelType(0);
    return false;
}

void DeckCoverArtForm::onEntriesChanged(const std::set<uint32_t>& keys)
{
    // The commit's thread: only whether this deck is concerned is decided
    // here; the drawing goes to the GUI thread.
    PanelDeckFacts facts;
    if (!engine() || !engine()->panelDeckFacts(m_deck, facts) || !facts.entry) return;
    // Entries are matched by location id; a commit that does not touch this deck's track posts
    // nothing.
    if (!keys.count(facts.entry->getLocationId())) return;
    // The lambda holds its own share of the pointer cell, which therefore outlives the form.
    // Testing it on the GUI thread is what makes a late call harmless.
    std::shared_ptr<DeckCoverArtForm*> self = m_self;
    invokeInGuiThread([self] {
        if (*self) (*self)->drawCover();
    });
}

void DeckCoverArtForm::onDeckTrackChanged(int32_t deck, ContentEntry* entry)
{
    (void)entry;
    // The entry is not used: drawCover asks the engine again when it runs, so after several quick
    // changes it shows the track loaded by then.
    if (deck != m_deck) return;
    std::shared_ptr<DeckCoverArtForm*> self = m_self;
    invokeInGuiThread([self] {
        if (*self) (*self)->drawCover();
    });
}

bool DeckCoverArtForm::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventDragOver &&
        acceptDeckDragOver(this, m_deck, *static_cast<Hcy::UIA::DragDropEvent*>(event)))
        return true;
    // A successful drop draws the cover at once, without waiting for onDeckTrackChanged. A drag or
    // drop that is refused falls through to the base class.
    if (type == Hcy::UIA::EventDrop && dropOnDeck(engine(), m_deck, *static_cast<Hcy::UIA::DragDropEvent*>(event))) {
        drawCover();
        return true;
    }
    return PanelFormBase::handleEvent(type, event);
}
