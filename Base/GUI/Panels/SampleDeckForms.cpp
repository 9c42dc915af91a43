/*
 * Builds the sample decks' strips and slot panels and binds their widgets to engine controls, on a
 * channel per slot, per deck or per pair of decks (deck / 2). Mouse and drop events write those
 * controls; the changes come back through onControlChanged, which swaps widgets in and out, while
 * timer events fetch names from the engine. Two file-wide tables of widget pointers let one form's
 * resize or control change reach widgets owned by other forms, so a form that enters a widget
 * there must take it out when destroyed.
 */
#include "Base/GUI/Panels/SampleDeckForms.h"

#include "Base/Controls/Control.h"
#include "Base/GUI/Panels/PanelDragDrop.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/GUI/Panels/SliderPresets.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/Log.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using namespace SampleControl;

ControlValue I(int32_t v) { return ControlValue::fromInt(v); }

// Hiding also disables, so a hidden widget is not left enabled. Null is accepted, which lets
// callers pass the result of widget() unchecked for keys a resource may lack.
void show(Hcy::TKL::Control* w, bool on)
{
    if (!w) return;
    w->setEnabled(on);
    w->setVisible(on);
}

// The play-mode switches of each deck's slot titles, and the filter
// widgets of each slot channel's play form.
std::vector<Hcy::TKL::Control*> g_playModes[kDecks];
// Indexed by slot channel. The pointers do not own the widgets; ~SampleDeckPlayForm clears the
// entry before they go.
SampleDeckPlayForm::Filter g_filters[kDecks * kSlotsPerDeck];

bool leftDoubleClick(void* event)
{
    const auto* mouse = static_cast<const Hcy::UIA::MouseEvent*>(event);
    return mouse && mouse->button == Hcy::UIA::MouseLeft && mouse->action == Hcy::UIA::MouseDoubleClick;
}

bool release(void* event)
{
    const auto* mouse = static_cast<const Hcy::UIA::MouseEvent*>(event);
    return mouse && mouse->action == Hcy::UIA::MouseUp;
}

// The deck size of the pair moves on, then the deck takes the focus.
void cycleSize(PanelFormBase& form, ::Control* size, ::Control* focus, int32_t deck, int32_t last)
{
    // Decks 0 and 1 share size cell 0, decks 2 and 3 cell 1, so a double click on either deck
    // resizes both.
    const int32_t pair = deck / 2;
    if (size && hasCell(size, pair)) {
        const int32_t current = size->currentValue(pair).toInt();
        const int32_t next = nextAllowedDeckSize(size, pair, current, last);
        if (next != current) size->setValue(pair, I(next), true);
    }
    // Cell 0 holds the number of the focused deck. It is written even when no other size was
    // allowed.
    if (focus && hasCell(focus, 0)) focus->setValue(0, I(deck), true);
    (void)form;
}

} // namespace

// A deck or slot out of range yields channel 0, so the result can index the per-channel tables
// without a further check.
int32_t sampleSlotChannel(int32_t deck, int32_t slot)
{
    if (deck < 0 || deck >= kDecks || slot < 0 || slot >= kSlotsPerDeck) return 0;
    return deck * kSlotsPerDeck + slot;
}

// Steps upward from the current size, wrapping after last, and returns the first size the control
// allows. With last = 4 and current = 3 it tries 4, 0, 1, 2. If none is allowed, the current size
// comes back and the caller writes nothing.
int32_t nextAllowedDeckSize(::Control* size, int32_t channel, int32_t current, int32_t last)
{
    if (!size || last < 0) return current;
    const int32_t count = last + 1;
    // A current size out of range starts from last, so 0 is the first candidate. As it then equals
    // no candidate, the loop tries all count sizes.
    const int32_t start = current < 0 || current > last ? last : current;
    for (int32_t step = 1; step <= count; ++step) {
        const int32_t candidate = (start + step) % count;
        if (candidate == current) break;
        if (size->isValueAllowed(I(candidate), channel)) return candidate;
    }
    return current;
}

// ---- deck strips --------------------------------------------------------------

SampleDeckFormBase::SampleDeckFormBase(PanelEngine* engine, int32_t deck, bool clickFocuses, bool doubleClickCyclesSize)
    : PanelFormBase(engine), m_deck(deck), m_clickFocuses(clickFocuses), m_cyclesSize(doubleClickCyclesSize)
{
}

// With either click option on, a mouse event that carries data ends here and does not reach
// PanelFormBase; without them it goes on to the base class.
bool SampleDeckFormBase::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventTimer) {
        update();
        return PanelFormBase::handleEvent(type, event);
    }
    if (type == Hcy::UIA::EventMouse && event && (m_clickFocuses || m_cyclesSize)) {
        // Any mouse event other than a button release arms the form, and the release disarms it.
        if (m_clickFocuses) m_armed = !release(event);
        // The strips cycle through sizes 0 to 2; the slot forms below pass 4 as the last size.
        if (m_cyclesSize && leftDoubleClick(event))
            cycleSize(*this, engineControl(kDeckSize), engineControl(kDeckFocusSelect), m_deck, 2);
        return true;
    }
    return PanelFormBase::handleEvent(type, event);
}

SampleDeckTitleForm::SampleDeckTitleForm(PanelEngine* engine, int32_t deck) : SampleDeckFormBase(engine, deck, true, true)
{
    if (loadPanel(kResourceId, 0)) {
        // The resource is loaded with 0 for each deck, so the deck number goes into the form id to
        // tell the strips apart.
        setFormId(kFormIdBase + deck);
        if (auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(widget(1))) {
            label->setTextString(u"Sample Deck");
            // Fits the label to the form less 4 pixels. A form 4 pixels wide or narrower would
            // give no positive width, and the label then keeps its own.
            const int32_t width = getSize().width - 4;
            Hcy::UIA::Rect r = label->getRect();
            if (r.width() != width && width > 0) {
                r.right = r.left + width;
                label->setRect(r);
            }
        }
        for (int32_t key : {2, 3}) show(widget(key), false);
    }
    finishConstruction();
}

SampleDeckCoverArtForm::SampleDeckCoverArtForm(PanelEngine* engine, int32_t deck, int32_t formIdBase)
    : SampleDeckFormBase(engine, deck, true, true)
{
    // A base of 0 means the form id is not changed.
    if (loadPanel(kResourceId, deck) && formIdBase != 0) setFormId(formIdBase + deck);
    finishConstruction();
}

SampleDeckPitchForm::SampleDeckPitchForm(PanelEngine* engine, int32_t deck, bool tall) : PanelFormBase(engine)
{
    if (loadPanel(resourceFor(tall), deck))
        if (auto* slider = dynamic_cast<Hcy::TKL::SliderControl*>(widget(kSliderWidget))) {
            applySliderPreset(slider, kSliderStyle);
            slider->setInverted(true);
        }
    finishConstruction();
}

SampleDeckShowAdvancedForm::SampleDeckShowAdvancedForm(PanelEngine* engine, int32_t deck) : PanelFormBase(engine)
{
    if (loadPanel(kResourceId, deck)) {
        // Bound to the pair's channel: the button of either deck opens the panel for both, and
        // both buttons show the same state.
        click(12, kShowAdvancedPanel, InteractionToggle, deck / 2);
        shows(12, kShowAdvancedPanel, deck / 2);
    }
    finishConstruction();
}

SampleDeckAdvancedForm::SampleDeckAdvancedForm(PanelEngine* engine, int32_t deck) : PanelFormBase(engine)
{
    if (loadPanel(kResourceId, deck)) {
        click(3, kGroupPlay, InteractionHold, deck);
        shows(3, kGroupPlay, deck);
        click(5, kDeckSlotPlayMode, InteractionToggle, deck);
        shows(5, kDeckSlotPlayMode, deck);
    }
    finishConstruction();
}

// ---- slot forms ---------------------------------------------------------------

SampleDeckSlotFormBase::SampleDeckSlotFormBase(PanelEngine* engine, int32_t deck, int32_t slot, bool dragSource,
                                               bool dropTarget, bool doubleClickCyclesSize)
    : PanelFormBase(engine), m_deck(deck), m_slot(slot), m_dragSource(dragSource), m_dropTarget(dropTarget),
      m_cyclesSize(doubleClickCyclesSize)
{
}

// Offers the slot's sample as an internal drag with a picture of the form's controls. A slot
// without a sample starts nothing. If the form has no size or the picture can't be made, the drag
// goes ahead without an image.
void SampleDeckSlotFormBase::startDrag()
{
    PanelEngine::SampleSlotFacts facts;
    if (!engine() || !engine()->panelSampleSlot(m_deck, m_slot, facts) || !facts.hasSample) return;
    // The picture of the form's controls, a little larger than they are.
    Hcy::UIA::Picture picture;
    // Picture, image and payload are locals handed over by pointer, so they are declared at
    // function level to outlive the startInternalDragDrop call.
    Hcy::UIA::DragImage image;
    const Hcy::TKL::Size size = getSize();
    if (size.width > 0 && size.height > 0 && picture.resize(size.width, size.height, true)) {
        // Starts inside out (left and top at the far edges, right and bottom at 0), so the first
        // control's rectangle replaces it and later ones widen it. With no controls it stays empty
        // and the whole form is used.
        Hcy::UIA::Rect all{size.width, size.height, 0, 0};
        for (const auto& c : Hcy::TKL::Form::controls()) {
            const Hcy::UIA::Rect r = c->getRect();
            all = {std::min(all.left, r.left), std::min(all.top, r.top), std::max(all.right, r.right),
                   std::max(all.bottom, r.bottom)};
        }
        if (all.isEmpty()) all = {0, 0, size.width, size.height};
        // Grows the bounds by 9 left, 4 top, 5 right and 9 bottom, cut off at the form's edges.
        // Controls spanning 10,5 to 90,30 in a 100 x 40 form give 1,1 to 95,39.
        const Hcy::GP::UpdateRegion region(
            Hcy::GP::RegionRect{std::max(0, all.left - 9), std::max(0, all.top - 4), std::min(size.width, all.right + 5),
                                std::min(size.height, all.bottom + 9)});
        paintTo(picture, region);
        image.picture = &picture;
        image.hotSpotX = 5;
        image.hotSpotY = 5;
    }
    writeLog(kLogTrace, "Creating DeckDuplicate-D'n'D Data (src: deck " + std::to_string(m_deck) + ").");
    DuplicateSampleSlotDragDropData payload(m_deck, m_slot);
    ++m_drags;
    Hcy::UIA::startInternalDragDrop(&payload, 5, nullptr, image.picture ? &image : nullptr);
}

bool SampleDeckSlotFormBase::handleEvent(int32_t type, void* event)
{
    switch (type) {
    case Hcy::UIA::EventTimer:
        update();
        break;
    case Hcy::UIA::EventDragOver:
        // A drag the slot does not accept falls through to the base class.
        if (m_dropTarget && event &&
            acceptSampleSlotDragOver(this, m_deck, m_slot, *static_cast<Hcy::UIA::DragDropEvent*>(event)))
            return true;
        break;
    case Hcy::UIA::EventDrop:
        if (m_dropTarget && event &&
            dropOnSampleSlot(engine(), m_deck, m_slot, *static_cast<Hcy::UIA::DragDropEvent*>(event))) {
            // A successful drop also moves the focus to this deck; a refused one leaves it alone.
            if (::Control* focus = engineControl(kDeckFocusSelect); focus && hasCell(focus, 0))
                focus->setValue(0, I(m_deck), true);
            return true;
        }
        break;
    case Hcy::UIA::EventMouse: {
        // The form's widgets get the event first. Only a press they do not take can arm a drag or
        // cycle the size, so working a switch does not drag the sample away.
        if (PanelFormBase::handleEvent(type, event)) return true;
        if (!event) return false;
        if (m_dragSource) m_armed = !release(event);
        if (m_cyclesSize && leftDoubleClick(event)) {
            cycleSize(*this, engineControl(kDeckSize), engineControl(kDeckFocusSelect), m_deck, 4);
            return true;
        }
        return false;
    }
    case Hcy::UIA::EventMouseMove:
        if (m_armed && m_dragSource) {
            // Disarmed before the drag begins, so one press starts at most one drag, even if
            // further moves arrive meanwhile.
            m_armed = false;
            startDrag();
        }
        break;
    default: break;
    }
    return PanelFormBase::handleEvent(type, event);
}

SampleDeckSlotTitleForm::SampleDeckSlotTitleForm(PanelEngine* engine, int32_t deck, int32_t slot, bool large)
    : SampleDeckSlotFormBase(engine, deck, slot, true, true, true)
{
    const int32_t ch = channel();
    if (loadPanel(resourceFor(large), ch)) {
        const struct {
            int32_t key, id;
        } switches[] = {{5, kSlotPlayMode}, {6, kFxEnable}, {7, kKeyLock}, {8, kMonitorCue}};
        for (const auto& s : switches) {
            click(s.key, s.id, InteractionToggle, ch);
            shows(s.key, s.id, ch);
        }
        // Keys 9 to 11 only display the controls that keys 6 to 8 switch. The two groups are kept
        // apart because showOptions shows one in place of the other.
        shows(9, kFxEnable, ch);
        shows(10, kKeyLock, ch);
        shows(11, kMonitorCue, ch);
        for (int32_t key : {6, 7, 8})
            if (Hcy::TKL::Control* w = widget(key)) m_options.push_back(w);
        for (int32_t key : {9, 10, 11})
            if (Hcy::TKL::Control* w = widget(key)) m_lamps.push_back(w);
        m_playMode = widget(kPlayModeWidget);
        // The play-mode switch is not put in m_options: its visibility also depends on the height
        // of the forms, so it is handled per deck through the table.
        if (m_playMode && deck >= 0 && deck < kDecks) g_playModes[deck].push_back(m_playMode);
        watchControl(kShowExtendedOptions, 2, deck);
        watchControl(kDeckSize, 2, deck / 2);
    }
    // Joined even when the panel failed to load, as the destructor leaves the engine
    // unconditionally.
    joinEngine();
    finishConstruction();
}

SampleDeckSlotTitleForm::~SampleDeckSlotTitleForm()
{
    leaveEngine();
    // Without this the deck's other titles would go on using a pointer to a destroyed widget.
    if (m_playMode && m_deck >= 0 && m_deck < kDecks) std::erase(g_playModes[m_deck], m_playMode);
}

const std::vector<Hcy::TKL::Control*>& SampleDeckSlotTitleForm::playModeSwitches(int32_t deck)
{
    // Static, because the function returns a reference that must outlive the call.
    static const std::vector<Hcy::TKL::Control*> none;
    return deck >= 0 && deck < kDecks ? g_playModes[deck] : none;
}

// Nonzero shows the option switches in place of the lamps and the name; 0 brings those back. Lamps
// are touched only while they are in use (m_showLed), otherwise they stay hidden as showLamps left
// them.
void SampleDeckSlotTitleForm::showOptions(int32_t v)
{
    for (Hcy::TKL::Control* w : m_options) show(w, v != 0);
    if (m_showLed)
        for (Hcy::TKL::Control* w : m_lamps) show(w, v == 0);
    if (m_deck >= 0 && m_deck < kDecks)
        for (Hcy::TKL::Control* w : g_playModes[m_deck])
            if (w->isEnabled() || v == 0) w->setVisible(v != 0 && w->isEnabled());
    // The name has two labels, 1 for use with the lamps and 2 for use without. At most one is
    // visible, and neither while the options are open.
    show(widget(1), m_showLed && v == 0);
    show(widget(2), !m_showLed && v == 0);
}

void SampleDeckSlotTitleForm::showLamps()
{
    for (Hcy::TKL::Control* w : m_lamps) show(w, m_showLed);
    show(widget(1), m_showLed);
    show(widget(2), !m_showLed);
}

// The options channel is the deck, the size channel the pair. A new size closes the options by
// writing 0 to their control rather than calling showOptions, so other forms watching that control
// follow too.
void SampleDeckSlotTitleForm::onControlChanged(::Control& control, int32_t channel, const ControlValue& value)
{
    if (control.id() == kShowExtendedOptions && channel == m_deck) showOptions(value.toInt());
    else if (control.id() == kDeckSize && channel == m_deck / 2)
        if (::Control* options = engineControl(kShowExtendedOptions); options && hasCell(options, m_deck))
            options->setValue(m_deck, I(0), true);
}

void SampleDeckSlotTitleForm::readSettings(SettingsStore& store)
{
    SettingValue value;
    // Without a stored value the current choice stands and nothing is redrawn.
    if (!store.tryGetValue(kShowLedKey, value)) return;
    m_showLed = value.boolValue();
    showLamps();
}

void SampleDeckSlotTitleForm::update()
{
    PanelEngine::SampleSlotFacts facts;
    // Asks for a player, not a sample, so the name is also refreshed for a slot that holds none.
    if (!engine() || !engine()->panelSampleSlot(m_deck, m_slot, facts) || !facts.hasPlayer) return;
    // Both labels are kept current, as either may be shown later; the comparison spares setting an
    // unchanged text at each timer event.
    for (int32_t key : {1, 2})
        if (auto* label = dynamic_cast<Hcy::TKL::LabelControl*>(widget(key)))
            if (label->textPanel().text() != facts.name) label->setTextString(facts.name);
}

bool SampleDeckSlotTitleForm::handleEvent(int32_t type, void* event)
{
    // The control is per deck, so entering one slot's title opens the options on the deck's other
    // titles as well. The event then still goes to the base class.
    if (type == Hcy::UIA::EventMouseEnter || type == Hcy::UIA::EventMouseLeave)
        if (::Control* options = engineControl(kShowExtendedOptions); options && hasCell(options, m_deck))
            options->setValue(m_deck, I(type == Hcy::UIA::EventMouseEnter ? 1 : 0), true);
    return SampleDeckSlotFormBase::handleEvent(type, event);
}

void SampleDeckSlotTitleForm::setSize(Hcy::TKL::Size size)
{
    // Only titles of the first deck of a pair act, and they set the switches of both decks. A
    // height equal to kPlayModeHeight counts as too low.
    if ((m_deck == 0 || m_deck == 2) && m_deck + 1 < kDecks) {
        const bool tall = size.height > kPlayModeHeight;
        for (int32_t d : {m_deck, m_deck + 1})
            for (Hcy::TKL::Control* w : g_playModes[d]) {
                w->setEnabled(tall);
                // Only visible switches are touched: growing taller enables a hidden one but does
                // not show it, which is left to showOptions.
                if (w->isVisible()) w->setVisible(tall);
            }
    }
    SampleDeckSlotFormBase::setSize(size);
}

// ---- play form ----------------------------------------------------------------

SampleDeckPlayForm::SampleDeckPlayForm(PanelEngine* engine, int32_t deck, int32_t slot)
    : SampleDeckSlotFormBase(engine, deck, slot, false, true, false)
{
    const int32_t ch = channel();
    if (loadPanel(kResourceId, ch)) {
        // Entered before the buttons are checked, so setSize can reach the filter widgets even on
        // a form where nothing gets bound below.
        g_filters[ch] = Filter{widget(7), widget(2), widget(12)};
        if (widget(302) && widget(303)) {
            // Both buttons toggle the same play control; onControlChanged shows one or the other
            // by play mode.
            for (int32_t key : {303, 302}) {
                click(key, kDeckPlay, InteractionToggle, ch);
                shows(key, kDeckPlay, ch);
            }
            click(12, kFilterOnOff, InteractionToggle, ch);
            shows(12, kFilterOnOff, ch);
            if (auto* filter = dynamic_cast<Hcy::TKL::SliderControl*>(widget(7))) {
                knob(7, kFilterAmount, ch);
                applySliderPreset(filter, 24);
                filter->setLabelText(u"FILTER");
                // Slider text mode 3: the caption gives way to the value
                // text while the knob moves; slider mode 1: drawn as a knob.
                filter->setValueText(true);
                filter->setKnobMode(true);
                if (::Control* amount = engineControl(kFilterAmount)) {
                    // Maps the control's value to value x 100 - 100. A control running from 0 to 2
                    // would read -100% to +100%, with 1 in the middle as +0%.
                    const float lo = float(amount->minValue().toDouble()), hi = float(amount->maxValue().toDouble());
                    amount->setDisplayRange(lo * 100.0f - 100.0f, hi * 100.0f - 100.0f, 0.1f, u"%+3.0f%%");
                }
            }
            if (auto* volume = dynamic_cast<Hcy::TKL::SliderControl*>(widget(6))) {
                knob(6, kVolume, ch);
                applySliderPreset(volume, 22);
                volume->setLabelText(u"Vol");
            }
            watchControl(kSlotPlayMode, 2, ch);
        }
    }
    finishConstruction();
}

SampleDeckPlayForm::~SampleDeckPlayForm()
{
    Filter& mine = g_filters[channel()];
    // Cleared only if the entry still names this form's widgets: a newer form on the same channel
    // may have replaced it already.
    if (mine.knob == widget(7) && mine.label == widget(2) && mine.onOff == widget(12)) mine = Filter{};
}

const SampleDeckPlayForm::Filter& SampleDeckPlayForm::filterOf(int32_t channel)
{
    static const Filter none;
    return channel >= 0 && channel < kDecks * kSlotsPerDeck ? g_filters[channel] : none;
}

void SampleDeckPlayForm::onControlChanged(::Control& control, int32_t channel, const ControlValue& value)
{
    if (control.id() != kSlotPlayMode || channel != this->channel()) return;
    // Play mode 1 shows button 303, any other value button 302.
    const bool looped = value.toInt() == 1;
    show(widget(303), looped);
    show(widget(302), !looped);
}

void SampleDeckPlayForm::setSize(Hcy::TKL::Size size)
{
    // The slot 0 form decides for all slots of both decks in its pair. Deck 3 gives first = 2 and
    // so covers decks 2 and 3. The widgets may belong to other forms, and unset entries are null,
    // which show() accepts.
    if (m_slot == 0) {
        const int32_t first = (m_deck / 2) * 2;
        const bool wide = size.width > kFilterWidth;
        for (int32_t d = first; d < first + 2 && d < kDecks; ++d)
            for (int32_t s = 0; s < kSlotsPerDeck; ++s) {
                const Filter& f = g_filters[sampleSlotChannel(d, s)];
                for (Hcy::TKL::Control* w : {f.knob, f.label, f.onOff}) show(w, wide);
            }
    }
    SampleDeckSlotFormBase::setSize(size);
}

// ---- slot stripes -------------------------------------------------------------

SampleDeckStripeForm::SampleDeckStripeForm(PanelEngine* engine, std::shared_ptr<TrackPlayer> player, int32_t type,
                                           int32_t slotChannel, int32_t deck)
    // A click on a slot's stripe seeks within the sample (mouse mode 1):
    // the deck's own gestures are a track deck's.
    : DeckWaveDisplayBase(engine, std::move(player), KindStripe, type, 1, deck), m_channel(slotChannel), m_type(type)
{
    const int32_t resource = resourceFor(type);
    if (loadPanel(resource, 0)) {
        // The resource is shared by the slots, so the slot channel is added to keep their form ids
        // distinct.
        setFormId(resource + slotChannel);
        // A sample slot never warns of its end.
        setWarningEnabled(false);
        attachWaveform(dynamic_cast<WaveformControl*>(widget(1)));
        if (type == 0) {
            // Only type 0 gets play buttons; both drive the same control, and the play mode picks
            // the visible one.
            for (int32_t key : {14, 13}) {
                click(key, kDeckPlay, InteractionToggle, slotChannel);
                shows(key, kDeckPlay, slotChannel);
            }
            watchControl(kSlotPlayMode, 2, slotChannel);
        }
        for (int32_t id : {kActiveLoopSizeSeconds, kSlotSizeReset, kMuteUnmute, kSlotPlayMode, kUnload})
            watchControl(id, 2, slotChannel);
        watchControl(kShowExtendedOptions, 2, deck);
        click(3, kMuteUnmute, InteractionToggle, slotChannel);
        shows(3, kMuteUnmute, slotChannel);
        // The mute switch stays hidden until the deck's extended options open.
        show(widget(3), false);
    }
    joinEngine();
    finishConstruction();
}

void SampleDeckStripeForm::setLoopLength(float seconds)
{
    // NaN, infinity and negative lengths are all stored as 0, so the waveform never gets an
    // unusable display length.
    m_loopLength = std::isfinite(seconds) && seconds > 0.0f ? seconds : 0.0f;
    if (WaveformControl* stripe = waveform()) {
        stripe->setDisplayLength(m_loopLength);
        stripe->invalidate();
    }
}

void SampleDeckStripeForm::redraw()
{
    ++m_redraws;
    // Sends the present player through the track-loaded path again, so the stripe is set up anew
    // although no other track was loaded.
    if (player()) onTrackLoaded(*player());
    markMarkersDirty();
}

void SampleDeckStripeForm::onControlChanged(::Control& control, int32_t channel, const ControlValue& value)
{
    const int32_t id = control.id();
    // Handled ahead of the channel test below, because this control's channel is a deck while the
    // others use the slot channel.
    if (id == kShowExtendedOptions) {
        if (channel == deck()) show(widget(3), value.toInt() != 0);
        return;
    }
    if (channel != m_channel) return;
    switch (id) {
    case kMuteUnmute: show(widget(2), value.toInt() != 0); break;
    case kSlotPlayMode:
        if (m_type == 0) {
            show(widget(13), value.toInt() == 1);
            show(widget(14), value.toInt() != 1);
        }
        break;
    case kUnload:
        if (value.toInt() != 0) {
            // An empty key makes the next update() take the name of whatever sample the slot then
            // holds.
            m_overviewKey.fill(0);
            redraw();
        }
        break;
    case kActiveLoopSizeSeconds: setLoopLength(float(value.toDouble())); break;
    case kSlotSizeReset:
        // Works as a pulse: a nonzero value clears the length, then the control is put back to its
        // default.
        if (value.toInt() != 0) {
            setLoopLength(0.0f);
            control.resetToDefault(m_channel);
        }
        break;
    default: break;
    }
}

std::shared_ptr<TrackPlayer> SampleDeckStripeForm::followedPlayer()
{
    // Division and remainder undo deck x kSlotsPerDeck + slot.
    return engine() ? engine()->panelSamplePlayer(m_channel / kSlotsPerDeck, m_channel % kSlotsPerDeck) : nullptr;
}

void SampleDeckStripeForm::update()
{
    DeckWaveDisplayBase::update();
    // The key is filled once and then kept until an unload clears it, so the engine is not asked
    // for the slot's facts at each timer event.
    if (m_overviewKey[0] != 0 || !engine()) return;
    PanelEngine::SampleSlotFacts facts;
    const int32_t d = m_channel / kSlotsPerDeck, s = m_channel % kSlotsPerDeck;
    if (!engine()->panelSampleSlot(d, s, facts) || !facts.hasSample) return;
    const std::string name = Hcy::GP::toUtf8(facts.name.empty() ? Hcy::GP::String(u"sample") : facts.name);
    // Leaves one byte for the terminating zero; longer names are cut.
    const size_t n = std::min(name.size(), kOverviewKeySize - 1);
    std::copy_n(name.data(), n, m_overviewKey.data());
    m_overviewKey[n] = 0;
}

void SampleDeckStripeForm::readSettings(SettingsStore& store)
{
    DeckWaveDisplayBase::readSettings(store);
    SettingValue value;
    // The full redraw runs only for an integer value that differs from the present view; the plain
    // invalidate below runs after any settings read.
    if (store.tryGetValue(kStripeViewKey, value) && value.type() == SettingValue::TypeInt &&
        value.intValue() != m_stripeView) {
        m_stripeView = value.intValue();
        redraw();
    }
    if (WaveformControl* stripe = waveform()) stripe->invalidate();
}

bool SampleDeckStripeForm::handleEvent(int32_t type, void* event)
{
    const int32_t d = m_channel / kSlotsPerDeck, s = m_channel % kSlotsPerDeck;
    switch (type) {
    case Hcy::UIA::EventMouseEnter:
    case Hcy::UIA::EventMouseLeave:
        if (::Control* options = engineControl(kShowExtendedOptions); options && hasCell(options, deck()))
            options->setValue(deck(), I(type == Hcy::UIA::EventMouseEnter ? 1 : 0), true);
        break;
    case Hcy::UIA::EventDragOver:
        // Drags and drops are the slot's own business: those it refuses go straight to
        // PanelFormBase, past the deck wave display's handling.
        if (event && acceptSampleSlotDragOver(this, d, s, *static_cast<Hcy::UIA::DragDropEvent*>(event))) return true;
        return PanelFormBase::handleEvent(type, event);
    case Hcy::UIA::EventDrop:
        if (event && dropOnSampleSlot(engine(), d, s, *static_cast<Hcy::UIA::DragDropEvent*>(event))) {
            if (::Control* focus = engineControl(kDeckFocusSelect); focus && hasCell(focus, 0))
                focus->setValue(0, I(deck()), true);
            return true;
        }
        return PanelFormBase::handleEvent(type, event);
    default: break;
    }
    // Enter and leave events arrive here too, after switching the options.
    return handleDeckFormEvent(type, event);
}
