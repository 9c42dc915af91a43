/*
 * Runs two deck effect panels, one with three effect slots and one with a single effect and its
 * parameters. The constructors bind widgets to the engine controls of one unit. Timer ticks then
 * drive refresh(), which gathers selections, texts and menu state into m_inputs, updates the
 * knobs' value texts and rewrites the captions unless captionsStand() holds; m_last and
 * captionsSet() record a finished pass. Separately, a new selection reaches onControlChanged,
 * which puts the effect's button and knob defaults into the controls if the engine has that turned
 * on.
 */
#include "Base/GUI/Panels/EffectForms.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAccessorGUI.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/uia/Timer.h"

#include <cmath>

using namespace EffectControls;

namespace {
ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
ControlValue F(float v) { return ControlValue::fromFloat(v); }
} // namespace

// ---- shared ----------------------------------------------------------------------------------

EffectFormBase::EffectFormBase(PanelEngine* engine, int32_t unit, bool compact)
    : KnobPanelForm(engine), m_unit(unit), m_compact(compact)
{
}

// Widgets 1001 to 1004 stand for units 0 to 3: unit 2 shows 1003 and hides the others.
void EffectFormBase::showUnitNumber()
{
    for (int32_t key = 1001; key <= 1004; ++key)
        if (Hcy::TKL::Control* w = widget(key)) {
            const bool own = key - 1001 == m_unit;
            w->setEnabled(own);
            w->setVisible(own);
        }
}

// Binds a knob's drag, press, step and wheel gestures to one control channel. Returns false, with
// nothing bound, when the widget, the control or the channel doesn't exist, so after true a caller
// may rely on them.
bool EffectFormBase::knobAccessors(int32_t key, int32_t controlId, int32_t channel)
{
    Hcy::TKL::Control* w = widget(key);
    ::Control* control = engineControl(controlId);
    if (!w || !control || channel < 0 || uint32_t(channel) >= control->channelCount()) return false;
    const struct {
        int32_t type;
        ControlInteraction mode;
    } gestures[] = {
        {GuiSlider, InteractionDirect},  {GuiSliderPress, InteractionReset}, {GuiSliderForward, InteractionInc},
        {GuiSliderBack, InteractionDec}, {GuiSliderWheel, InteractionInc},   {GuiSliderWheel, InteractionDec},
    };
    for (const auto& gesture : gestures) gui().addAccessor(control, gesture.type, int32_t(gesture.mode), channel, w);
    return true;
}

// Looks a widget up once and keeps the result under key, casts included. A missing widget is kept
// as null and isn't searched for again. The menu flag counts only on the first call for a key. Use
// the returned reference before the next call, which may append to m_shown.
EffectFormBase::Shown& EffectFormBase::shown(int32_t key, int32_t widgetKey, bool menu)
{
    for (Shown& entry : m_shown)
        if (entry.key == key) return entry;
    Shown entry{key, widget(widgetKey), nullptr, nullptr};
    if (menu) {
        entry.button = dynamic_cast<Hcy::TKL::ButtonMenuControl*>(entry.widget);
    } else if (entry.widget) {
        entry.knob = asSlider(entry.widget);
        if (!entry.knob) entry.button = dynamic_cast<Hcy::TKL::SwitchControl*>(entry.widget);
    }
    m_shown.push_back(entry);
    return m_shown.back();
}

// Empty text also disables the widget, other text enables it. When text and enabled state already
// match, nothing is written, so a repeated pass leaves the widget untouched.
void EffectFormBase::caption(int32_t key, const Hcy::GP::String& text)
{
    const Shown& w = shown(key, key, false);
    if (!w.widget) return;
    const bool enabled = !text.empty();
    if (w.knob) {
        if (w.knob->labelText() == text && w.widget->isEnabled() == enabled) return;
        w.knob->setLabelText(text);
    } else if (w.button) {
        if (w.button->getText() == text && w.widget->isEnabled() == enabled) return;
        w.button->setTextString(text);
    } else if (w.widget->isEnabled() == enabled) {
        return;
    }
    w.widget->setEnabled(enabled);
}

// Menu 7 is stored under -1 - 7 = -8, so it can't meet the caption entry of a widget with a
// positive key.
void EffectFormBase::menuCaption(int32_t key, const Hcy::GP::String& shortName)
{
    // Menu keys are kept apart from the caption keys of the same form.
    Hcy::TKL::SwitchControl* menu = shown(-1 - key, key, true).button;
    if (!menu) return;
    // Compared where it lies, not copied: this runs every tick.
    static const Hcy::GP::String kNoText;
    const Hcy::GP::String* text = &shortName;
    if (!m_compact) {
        // The static_cast holds because shown() was called with menu set, and button then comes
        // from a dynamic_cast to ButtonMenuControl.
        auto* buttonMenu = static_cast<Hcy::TKL::ButtonMenuControl*>(menu);
        const Hcy::TKL::PopupMenu::Item* selected = buttonMenu->popupMenu().item(buttonMenu->selectedIndex());
        text = selected ? &selected->text : &kNoText;
    }
    if (menu->getText() != *text) menu->setTextString(*text);
}

uint64_t EffectFormBase::menuState(int32_t key)
{
    // The selection and the caption are the menu's own state and move the
    // form's repaint count; the entries belong to the pop-up, whose changes
    // are counted over every menu, so no menu is touched at rest.
    (void)key;
    // The compact caption is taken from the short name, not from the pop-up, so it needs no
    // counter.
    return m_compact ? 0 : Hcy::TKL::PopupMenu::allTextChanges();
}

void EffectFormBase::captionsSet()
{
    m_captionsSet = true;
    // Read after the captions are written, so the count includes the repaints those writes noted.
    // That is why refresh() calls this last.
    m_captionNotes = repaintNoteCount();
    ++m_captionPasses;
}

PanelEngine::EffectTexts EffectFormBase::texts(int32_t slot, int32_t index)
{
    // The engine is given the unit counted from 1; without an engine the texts are empty.
    return engine() ? engine()->panelEffectTexts(m_unit + 1, slot, index) : PanelEngine::EffectTexts{};
}

// The default is set first because resetToDefault takes no value of its own; only this unit's
// channel is then reset. With markUnlessKindOne false the channel is marked changed whatever the
// kind; with true, a control of kind 1 is left unmarked.
void EffectFormBase::restoreDefault(int32_t controlId, const ControlValue& value, bool markUnlessKindOne)
{
    ::Control* control = engineControl(controlId);
    if (!control || uint32_t(m_unit) >= control->channelCount()) return;
    control->setDefaultValue(value);
    control->resetToDefault(m_unit, true);
    if (!markUnlessKindOne || control->kind() != 1) control->markChannelChanged(m_unit);
}

// ---- group -----------------------------------------------------------------------------------

DeckEffectFormGroup::DeckEffectFormGroup(PanelEngine* engine, int32_t unit, bool compact)
    : EffectFormBase(engine, unit, compact)
{
    loadPanel(compact ? kCompactResource : kFullResource, unit);
    litWhen(6, kEffectRouting, I(1), unit);
    if (Hcy::TKL::Control* indicator = widget(6)) indicator->setEnabled(false);
    // Slot s owns menu 7 + s, button 35 + s and knob 101 + s, and its control ids count up the
    // same way. refresh() and onControlChanged rely on this numbering.
    for (int32_t s = 0; s < 3; ++s) {
        menu(7 + s, kEffect1Select + s, unit);
        toggle(35 + s, kEffect1On + s, unit);
    }
    const uint32_t style = compact ? 11 : 9;
    knobs({{101, kEffect1Amount, style, u"", &kBipolarPercent},
           {102, kEffect1Amount + 1, style, u"", &kBipolarPercent},
           {103, kEffect1Amount + 2, style, u"", &kBipolarPercent}},
          unit);
    trigger(41, kFxStorePreset, unit);
    knobs({{104, kDryWetGroup, compact ? 12u : 9u, u"D/W", &kUnipolarPercent}}, unit, false);
    for (int32_t key : {8, 9})
        if (Hcy::TKL::Control* w = widget(key)) {
            w->setEnabled(true);
            w->setVisible(true);
        }
    for (int32_t key : {1, 2})
        if (widget(key)) unused(key);
    showUnitNumber();
    for (int32_t s = 0; s < 3; ++s) watchControl(kEffect1Select + s, 2, unit);
    finishConstruction();
}

void DeckEffectFormGroup::refresh()
{
    Inputs& now = m_inputs;
    for (int32_t s = 0; s < 3; ++s) {
        ::Control* select = engineControl(kEffect1Select + s);
        // A missing control or channel reads as 0, which is handled as no effect selected.
        const int32_t selection = select && uint32_t(m_unit) < select->channelCount()
                                      ? select->currentValue(m_unit).toInt()
                                      : 0;
        now.selection[size_t(s)] = selection;
        PanelEngine::EffectTexts& t = now.texts[size_t(s)];
        if (selection != 0) {
            t = texts(s, 0);
            // The value text follows the amount: set on every tick.
            if (Hcy::TKL::SliderControl* knob = asSlider(widget(101 + s))) knob->setValueTextString(t.value);
        } else {
            // m_inputs lives on between ticks, so the texts of a deselected effect have to be
            // cleared, or menuCaption below would still get them.
            t = {};
        }
        now.menus[size_t(s)] = menuState(7 + s);
    }
    if (captionsStand(now == m_last)) return;
    for (int32_t s = 0; s < 3; ++s) {
        const PanelEngine::EffectTexts& t = now.texts[size_t(s)];
        if (now.selection[size_t(s)] != 0) {
            caption(35 + s, t.button);
            caption(101 + s, t.knob);
        } else {
            caption(35 + s, {});
            caption(101 + s, {});
        }
        menuCaption(7 + s, t.knob);
    }
    m_last = now;
    captionsSet();
}

bool DeckEffectFormGroup::handleEvent(int32_t type, void* event)
{
    // A hidden form skips the work and keeps its old m_last, which the first tick after it is
    // shown again compares against.
    if (type == Hcy::UIA::EventTimer && isVisible()) refresh();
    return EffectFormBase::handleEvent(type, event);
}

void DeckEffectFormGroup::onControlChanged(::Control& control, int32_t, const ControlValue& value)
{
    // The three selectors have consecutive ids, so the difference is the slot; a control with
    // another id falls outside 0 to 2.
    const int32_t s = control.id() - kEffect1Select;
    if (s < 0 || s > 2) return;
    const int32_t selection = value.toInt();
    if (selection == 0 || !engine()) return;
    const int32_t type = engine()->panelEffectType(selection);
    // When this is off, the button state and the amount carry over from one effect to the next.
    if (!engine()->panelEffectDefaultsRestored()) return;
    restoreDefault(kEffect1On + s, I(engine()->panelEffectButtonDefault(type, 0)), false);
    restoreDefault(kEffect1Amount + s, F(engine()->panelEffectKnobDefault(type, 0)), false);
}

// ---- single ----------------------------------------------------------------------------------

DeckEffectFormSingle::DeckEffectFormSingle(PanelEngine* engine, int32_t unit, bool compact)
    : EffectFormBase(engine, unit, compact)
{
    loadPanel(compact ? kCompactResource : kFullResource, unit);
    litWhen(4, kEffectRouting, I(1), unit);
    if (Hcy::TKL::Control* indicator = widget(4)) indicator->setEnabled(false);
    trigger(40, kFxStorePreset, unit);
    menu(5, kEffectSelect, unit);
    toggle(44, kEffectButton2, unit);
    toggle(45, kEffectButton1, unit);
    trigger(46, kEffectParamReset, unit);
    if (compact)
        if (auto* on = dynamic_cast<Hcy::TKL::SwitchControl*>(widget(47))) on->setFont(kCompactOnCaptionFont);
    toggle(47, kEffectOn, unit);
    const uint32_t style = compact ? 11 : 9;
    // Knob 100 is "Effect Param 3" (340), 101 "Effect Param 2", 102 "Effect
    // Param 1", 103 the dry/wet: the tick sets their positions and texts.
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t key = 100 + i;
        const int32_t id = kEffectParam3 + i;
        // Also guards the calls below, which use the widget and the control.
        if (!knobAccessors(key, id, unit)) continue;
        styleKnob(widget(key), i == 3 ? (compact ? 12u : 9u) : style, u"", true);
        setValueText(engineControl(id), kBipolarPercent);
    }
    showUnitNumber();
    watchControl(kEffectSelect, 2, unit);
    finishConstruction();
}

void DeckEffectFormSingle::emptyAll()
{
    for (int32_t key : {44, 45, 46, 47, 100, 101, 102, 103}) caption(key, {});
}

void DeckEffectFormSingle::refresh()
{
    Inputs& now = m_inputs;
    ::Control* select = engineControl(kEffectSelect);
    now.selection = select && uint32_t(m_unit) < select->channelCount() ? select->currentValue(m_unit).toInt() : 0;
    // Index i ties together text i, button 43 + i, knob 99 + i and control kEffectParam3 + i - 1:
    // for i = 2, button 45, knob 101 and control 341.
    for (int32_t i = 1; i <= 4; ++i) {
        PanelEngine::EffectTexts& t = now.texts[size_t(i)];
        if (now.selection == 0) {
            t = {};
            continue;
        }
        t = texts(0, i);
        // The knobs follow their controls: set on every tick, before the
        // captions (a caption's enabled state is the last word).
        if (Hcy::TKL::SliderControl* knob = asSlider(widget(99 + i))) {
            knob->setValueTextString(t.value);
            // Turns the control's position into a knob step: a normalized 0.5 on a knob of 127
            // steps gives 63.5, which lround takes to 64.
            if (::Control* control = engineControl(kEffectParam3 + i - 1);
                control && uint32_t(m_unit) < control->channelCount())
                knob->setStepIndex(int64_t(std::lround(control->normalizedValue(m_unit) * float(knob->steps()))));
            knob->setEnabled(!t.value.empty());
        }
    }
    // Entry 0 supplies the menu's compact caption and is fetched whatever the selection, since
    // menuCaption runs with no effect selected too.
    now.texts[0] = texts(0, 0);
    now.menu = menuState(5);
    if (captionsStand(now == m_last)) return;
    if (now.selection == 0) {
        emptyAll();
    } else {
        for (int32_t i = 1; i <= 4; ++i) {
            caption(43 + i, now.texts[size_t(i)].button);
            caption(99 + i, now.texts[size_t(i)].knob);
        }
    }
    menuCaption(5, now.texts[0].knob);
    m_last = now;
    captionsSet();
}

bool DeckEffectFormSingle::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventTimer && isVisible()) refresh();
    return EffectFormBase::handleEvent(type, event);
}

void DeckEffectFormSingle::onControlChanged(::Control& control, int32_t, const ControlValue& value)
{
    if (control.id() != kEffectSelect) return;
    const int32_t selection = value.toInt();
    if (selection == 0) {
        // Empties the captions at once instead of at the next tick. A later pass finds them
        // already empty, and caption() writes nothing.
        emptyAll();
        return;
    }
    if (!engine()) return;
    const int32_t type = engine()->panelEffectType(selection);
    if (!engine()->panelEffectDefaultsRestored()) return;
    for (int32_t i = 1; i <= 4; ++i) {
        // The button controls follow straight after kDryWetSingle and the knob controls start at
        // kEffectParam3, so i = 1 is the first of both.
        restoreDefault(kDryWetSingle + i, I(engine()->panelEffectButtonDefault(type, i)), true);
        restoreDefault(kEffectParam3 - 1 + i, F(engine()->panelEffectKnobDefault(type, i)), true);
    }
}
