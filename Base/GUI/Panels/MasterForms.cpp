/*
 * Binds the widgets of the master section's panels to engine controls and keeps the looks that
 * depend on more than one plain binding up to date. Each constructor loads its panel resource
 * first, since the bindings look widgets up by key, then binds and watches controls, and ends with
 * finishConstruction. After that, control changes come in through onControlChanged, which works
 * out the affected widgets anew. The loop recorder panel also turns left-button mouse events into
 * a drag, with one armed flag carrying the state from press to move. The clock panel additionally
 * listens for applied settings between joinEngine and leaveEngine.
 */
#include "Base/GUI/Panels/MasterForms.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlAccessor.h"
#include "Base/Controls/ControlAccessorGUI.h"
#include "Base/Settings/SettingValue.h"
#include "Base/Settings/SettingsStore.h"
#include "libs/tkl/SwitchControl.h"
#include "Base/GUI/Panels/PanelDragDrop.h"
#include "Base/GUI/Panels/SliderPresets.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/Frame.h"
#include "libs/tkl/FormContainer.h"
#include "libs/uia/DragDrop.h"
#include "libs/uia/MouseEvent.h"
#include "libs/uia/Picture.h"
#include "libs/tkl/SliderControl.h"

using namespace MasterControls;

namespace {
ControlValue I(int32_t v) { return ControlValue::fromInt(v); }
// Passed as the second argument of watchControl; MasterClockForm passes the same value 2 as a
// literal.
constexpr uint32_t kOnChange = 1;
constexpr uint32_t kOnSinkChange = 2;
} // namespace

MasterForm::MasterForm(PanelEngine* engine, int32_t variant) : KnobPanelForm(engine)
{
    (void)variant; // the frame window makes the one variant 0
    loadPanel(kResource);
    knobs({{138, kMasterVolume, 5, u"MAIN", nullptr}}, 0);
    toggle(30, kSnapMode, 0);
    toggle(38, kQuantOn, 0);
    knobs({{kDryWetKey, kLoopRecorderDryWet, 5, u"DRY/WET", nullptr}}, 0);
    click(34, kLoopRecorderSize, InteractionInc, 0);
    shows(142, kLoopRecorderSize, 0);
    // The loop's progress: one display per state of the recorder, each in
    // its own look.
    for (auto [key, style] : {std::pair{141, 26u}, std::pair{140, 27u}, std::pair{143, 25u}})
        if (widget(key)) {
            // All three follow the same beat position, so they stay in step; loopRecorderDisplays
            // picks the one that is visible.
            shows(key, kBeatPosition, 0);
            applySliderPreset(dynamic_cast<Hcy::TKL::SliderControl*>(widget(key)), style);
        }
    toggle(32, kLoopRecorderRecord, 0);
    toggle(33, kLoopRecorderPlayPause, 0);
    trigger(9, kLoopRecorderDel, 0);
    // This is the look that remains when the engine has no "State" control, because
    // showLoopRecorder then returns before touching a widget.
    if (Hcy::TKL::Control* del = widget(9)) del->setEnabled(false);
    // Both buttons trigger the one undo/redo control. "Undo State" decides which of them
    // showLoopRecorder makes visible, 1 for key 11 and 2 for key 12, so they are not offered
    // together.
    for (int32_t key : {11, 12}) {
        trigger(key, kLoopRecorderUndoRedo, 0);
        if (widget(key)) unused(key);
    }
    if (widget(144)) unused(144);
    // The menu binding fills the menu with one entry per value of the
    // control, each the control's label for it.
    menu(kSourceMenuKey, kSourceSelect, 0);
    // Bound to 0 only, so every other mixer mode greys the menu out.
    enabledWhen(kSourceMenuKey, kMixerMode, I(0), 0);
    watchControl(kState, kOnSinkChange, ::Control::kAllChannels);
    watchControl(kUndoState, kOnSinkChange, ::Control::kAllChannels);
    watchControl(kMixerMode, kOnChange, ::Control::kAllChannels);
    // Sets the displays from the current values at once instead of waiting for the first change.
    showLoopRecorder();
    finishConstruction();
}

// A pure table from the two recorder values to widget looks: it touches no widget, so it can be
// checked without a panel. On a false return out is left as it was. For example, state 2 with undo
// state 1 hides DELETE, shows UNDO, shows display 140 and disables the size switch.
bool MasterForm::loopRecorderDisplays(int32_t state, int32_t undoState, LoopRecorderDisplays& out)
{
    using Look = LoopRecorderDisplays::Look;
    constexpr Look shown{true, true}, hidden{false, false}, shownDisabled{true, false};
    if (state < 0 || state > 4) return false;
    // The initialisers go by position in the order of the struct's fields, so reordering those
    // fields changes the meaning here. Each case below only states what differs from this base:
    // DELETE visible but disabled, the rest hidden, size enabled in state 0 alone.
    out = LoopRecorderDisplays{shownDisabled, hidden, hidden, hidden, hidden, hidden, hidden, state == 0};
    // DELETE gives way to whichever of UNDO and REDO is shown. With any other undo state both are
    // hidden and DELETE is visible but disabled.
    auto undoRule = [&] {
        out.undo = undoState == 1 ? shown : hidden;
        out.redo = undoState == 2 ? shown : hidden;
        out.del = (undoState == 1 || undoState == 2) ? hidden : shownDisabled;
    };
    switch (state) {
    case 0: out.progress143 = shown; break;
    // The one state in which DELETE can be pressed; the undo state is not looked at here.
    case 1:
        out.del = shown;
        out.progress140 = shown;
        out.progress144 = shown;
        break;
    case 2:
        undoRule();
        out.progress140 = shown;
        break;
    default: // 3 and 4: recording
        undoRule();
        out.progress141 = shown;
        break;
    }
    return true;
}

void MasterForm::showLoopRecorder()
{
    ::Control* state = engineControl(kState);
    ::Control* undo = engineControl(kUndoState);
    // Without "State" nothing can be decided and the widgets keep their look; a missing "Undo
    // State" only counts as 0, neither undo nor redo.
    if (!state) return;
    LoopRecorderDisplays d;
    if (!loopRecorderDisplays(state->currentValue(0).toInt(), undo ? undo->currentValue(0).toInt() : 0, d)) return;
    const std::pair<int32_t, LoopRecorderDisplays::Look> looks[] = {
        {9, d.del},           {11, d.undo},         {12, d.redo},         {140, d.progress140},
        {141, d.progress141}, {143, d.progress143}, {144, d.progress144},
    };
    for (const auto& [key, look] : looks)
        if (Hcy::TKL::Control* w = widget(key)) {
            w->setVisible(look.visible);
            w->setEnabled(look.enabled);
        }
    if (Hcy::TKL::Control* size = widget(34)) size->setEnabled(d.sizeEnabled);
}

// A change of either recorder control leads to a full recalculation from both current values,
// because the looks depend on the pair and not on the one value delivered here.
void MasterForm::onControlChanged(::Control& control, int32_t, const ControlValue& value)
{
    if (control.id() == kMixerMode) {
        if (Hcy::TKL::SliderControl* dryWet = asSlider(widget(kDryWetKey)))
            dryWet->setLabelText(value.toInt() != 0 ? u"GAIN" : u"DRY/WET");
        return;
    }
    if (control.id() == kState || control.id() == kUndoState) showLoopRecorder();
}

// ---- clock -----------------------------------------------------------------------------------

namespace {
constexpr int32_t kInternalClock = 3;
constexpr int32_t kExternalClock = 2;
} // namespace

MasterClockForm::MasterClockForm(PanelEngine* engine) : KnobPanelForm(engine)
{
    loadPanel(kResource);
    toggle(35, kAutoMasterMode, 0);
    // The value -1 of the tempo selection stands for the internal master here: the same button
    // sets it and is lit by it.
    clickSets(kInternalKey, kMasterTempoSelect, I(-1), 0);
    litWhen(kInternalKey, kMasterTempoSelect, I(-1), 0);
    click(40, kClockIntExt, InteractionToggle, 0);
    litWhen(40, kClockIntExt, I(kExternalClock), 0);
    click(33, kMasterTempoBeatTap, InteractionTrigger, 0);
    // The tap button triggers one control but displays another, so its light follows "engaged" and
    // not the click itself.
    shows(33, kMasterTempoBeatTapEngaged, 0);
    toggle(32, kMasterTempoTick, 0);
    if (Hcy::TKL::Control* edit = widget(5); edit && engineControl(kMasterTempo)) {
        gui().addAccessor(engineControl(kMasterTempo), GuiValueEdit, int32_t(InteractionDirect), 0, edit);
        shows(5, kMasterTempo, 0);
    }
    // Key 39 steps the tempo up and key 37 down, both with a step size of 0.01. The accessor is
    // checked because addAccessor may give none.
    for (const auto& [key, mode] : {std::pair{39, InteractionInc}, std::pair{37, InteractionDec}})
        if (Hcy::TKL::Control* w = widget(key); w && engineControl(kMasterTempo))
            if (ControlAccessorGUI* step = gui().addAccessor(engineControl(kMasterTempo), GuiSwitchLeft, int32_t(mode), 0, w))
                step->setStepSize(ControlValue::fromFloat(0.01f));
    click(36, kMasterTempoPitchBendDown, InteractionHold, 0);
    click(38, kMasterTempoPitchBendUp, InteractionHold, 0);
    // The switch at key 40 is left out on purpose of function: it must stay usable under the
    // external clock, or the panel would offer no way back to the internal one.
    for (int32_t key : {33, 5, 39, 37, 36, 38}) enabledWhen(key, kClockIntExt, I(kInternalClock), 0);
    toggle(kClockSendKey, kMasterTempoClockSend, 0);
    click(34, kMasterTempoClockSyncMidi, InteractionTrigger, 0);
    enabledWhen(34, kMasterTempoClockSend, I(1), 0);
    // Comes after the clock send switch is bound, since a settings notification leads to
    // readSettings, which changes that switch. The destructor undoes it with leaveEngine.
    joinEngine();
    watchControl(kAutoMasterMode, 2, ::Control::kAllChannels);
    finishConstruction();
}

MasterClockForm::~MasterClockForm()
{
    // No settings notification may reach the form once its members go.
    leaveEngine();
}

void MasterClockForm::onControlChanged(::Control& control, int32_t, const ControlValue& value)
{
    if (control.id() != kAutoMasterMode) return;
    auto* internal = dynamic_cast<Hcy::TKL::SwitchControl*>(widget(kInternalKey));
    if (!internal) return;
    const bool automatic = value.toInt() != 0;
    // Mode and state frames change as a pair: mode 3 without state frames while auto master is on,
    // mode 1 with them while it is off.
    internal->setMode(automatic ? 3 : 1);
    internal->setStateFrames(!automatic);
}

void MasterClockForm::readSettings(SettingsStore& store)
{
    SettingValue send;
    // Only a value the store holds: a key it lacks changes nothing.
    if (!store.tryGetValue(kSendClockSetting, send)) return;
    Hcy::TKL::Control* button = widget(kClockSendKey);
    // Turning the setting on only makes the switch usable again; it does not start the clock send.
    if (send.boolValue()) {
        if (button) button->setEnabled(true);
        return;
    }
    // The reset belongs with the disabling: greying out the switch alone would leave a running
    // send that this panel could no longer stop.
    if (::Control* clockSend = engineControl(kMasterTempoClockSend)) clockSend->resetToDefault(0, true);
    if (button) button->setEnabled(false);
}

// ---- area switches ---------------------------------------------------------------------------

MasterAreaSwitchL::MasterAreaSwitchL(PanelEngine* engine) : KnobPanelForm(engine)
{
    loadPanel(kResource);
    // Setting and lighting use the same value per key, so the two buttons act as a choice: a click
    // on key 9 writes 1, which lights key 9 and puts out key 7.
    for (const auto& [key, v] : {std::pair{7, 0}, std::pair{9, 1}}) {
        clickSets(key, kMasterPanelLeft, I(v), 0);
        litWhen(key, kMasterPanelLeft, I(v), 0);
    }
    finishConstruction();
}

MasterAreaSwitchR::MasterAreaSwitchR(PanelEngine* engine) : KnobPanelForm(engine)
{
    loadPanel(kResource);
    // Same scheme as the left strip but on the right panel's control, so the two sides are chosen
    // independently.
    for (const auto& [key, v] : {std::pair{7, 0}, std::pair{9, 1}}) {
        clickSets(key, kMasterPanelRight, I(v), 0);
        litWhen(key, kMasterPanelRight, I(v), 0);
    }
    finishConstruction();
}

// ---- the loop display as a drag source ---------------------------------------------------------

namespace {
// The range also takes in 142, the loop size display, besides the progress displays.
bool isLoopDisplay(int32_t key) { return key == 3 || (key >= 140 && key <= 144); }
} // namespace

bool MasterForm::handleEvent(int32_t type, void* event)
{
    if (type == Hcy::UIA::EventMouse && event) {
        const auto* mouse = static_cast<const Hcy::UIA::MouseEvent*>(event);
        if (mouse->button == Hcy::UIA::MouseLeft) {
            // Every action other than a release counts as a press.
            const bool press = mouse->action != Hcy::UIA::MouseUp;
            const Hcy::TKL::Control* under = findControlAt(Hcy::UIA::Point{mouse->x, mouse->y}, true);
            if (under && isLoopDisplay(under->getId())) {
                // A release there disarms as anywhere else: the next move
                // with no button held starts no drag.
                m_dragArmed = press;
                return true;
            }
            // The base class goes first so that buttons and knobs keep their clicks; only a press
            // that nothing took arms a drag. A release disarms whether it was taken or not.
            const bool taken = KnobPanelForm::handleEvent(type, event);
            if (!taken && press) m_dragArmed = true;
            if (!press) m_dragArmed = false;
            return taken;
        }
    }
    // The main window holds the capture while a button is down: its moves
    // then come as drags.
    if ((type == Hcy::UIA::EventMouseMove || type == Hcy::UIA::EventMouseDrag) && m_dragArmed) {
        // Cleared before the drag starts, so one press gives at most one drag and a move arriving
        // meanwhile cannot start a second. There is no distance threshold: the first move is
        // enough.
        m_dragArmed = false;
        startLoopDrag();
        return true;
    }
    return KnobPanelForm::handleEvent(type, event);
}

void MasterForm::startLoopDrag()
{
    // The rectangle of all the form's widgets, widened, painted into a
    // picture of the form's size.
    Hcy::UIA::Rect all;
    for (const auto& control : Hcy::TKL::Form::controls()) {
        const Hcy::UIA::Rect& r = control->getRect();
        if (r.isEmpty()) continue;
        // The first non-empty rectangle is taken whole; merging it with the empty start value
        // would draw that value's coordinates into the union.
        all = all.isEmpty() ? r : Hcy::UIA::Rect{std::min(all.left, r.left), std::min(all.top, r.top),
                                                 std::max(all.right, r.right), std::max(all.bottom, r.bottom)};
    }
    const Hcy::TKL::Size size = getSize();
    Hcy::UIA::Picture picture;
    Hcy::UIA::DragImage image;
    if (size.width > 0 && size.height > 0 && picture.resize(size.width, size.height, true)) {
        // Widens by 15 to the left and top and by 5 to the right and bottom, kept inside the form.
        // In a form of 192 by 80, bounds of 20, 10, 190, 60 become 5, 0, 192, 65.
        const Hcy::UIA::Rect widened{std::max(all.left - 15, 0), std::max(all.top - 15, 0),
                                     std::min(all.right + 5, size.width), std::min(all.bottom + 5, size.height)};
        Hcy::GP::UpdateRegion region;
        if (!widened.isEmpty()) region.addRect(Hcy::GP::RegionRect{widened.left, widened.top, widened.right, widened.bottom});
        paintTo(picture, region);
        image.picture = &picture;
        image.hotSpotX = 5;
        image.hotSpotY = 5;
    }
    // Stays null when the form has no container or the container no frame; the drag is started all
    // the same.
    Hcy::UIA::WindowBase* window = nullptr;
    if (Hcy::TKL::FormContainer* container = formContainer())
        if (Hcy::TKL::Frame* frame = container->getWindow()) window = frame->getNativeWindow();
    ++m_dragsStarted;
    // Payload, image and picture are locals of this method, so the drag must be done with them
    // when the call returns. If the picture could not be made, the drag runs without an image.
    LoopRecorderDragDropData payload;
    Hcy::UIA::startInternalDragDrop(&payload, Hcy::UIA::DropEffectCopy | Hcy::UIA::DropEffectLink, window,
                                    image.picture ? &image : nullptr);
}
