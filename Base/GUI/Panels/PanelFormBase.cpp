/*
 * Gives panel forms their connection to the engine: it loads the form resource, ties widgets to
 * engine controls by number, and registers the form as an observer. The binding helpers look
 * widgets up in the form, so loadPanel has to come before them. Most helpers go through resolve,
 * which turns a missing widget, control or channel into a skipped binding and a false answer
 * instead of a failure of the whole form. What the form registers itself with is remembered in
 * members, and the destructor uses them to withdraw it.
 */
#include "Base/GUI/Panels/PanelFormBase.h"

#include "Base/Controls/ControlAccessorGUI.h"
#include "Base/Controls/ControlHandlerTKL.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Panels/PanelEngine.h"
#include "Base/Utils/CallbackSink.h"
#include "Base/Utils/Log.h"

#include <string>

namespace {

bool hasChannel(const ::Control& control, int32_t channel)
{
    return channel >= 0 && uint32_t(channel) < control.channelCount();
}

constexpr int32_t kEqual = int32_t(ControlCompare::Equal);

} // namespace

// A null engine is allowed: m_controls stays null, engineControl then finds nothing, and bindings
// are skipped. The control table is fetched only here, so a table that appears later is not picked
// up.
PanelFormBase::PanelFormBase(PanelEngine* engine) : m_engine(engine)
{
    step(PanelBuildStep::BaseAndSinks);
    m_controls = m_engine ? m_engine->panelControls() : nullptr;
    step(PanelBuildStep::AccessorsAndControls);
    if (m_engine) setResourceManager(m_engine->panelResources());
    step(PanelBuildStep::ResourceManager);
}

// The engine and collection lists are left first, because their notifications can come from other
// threads and must not enter a form that is being taken apart. Watched controls and listened
// widgets are held as plain pointers, so they must still exist at this point.
PanelFormBase::~PanelFormBase()
{
    leaveEngine();
    leaveCollection();
    for (::Control* control : m_watched) control->unregisterSink(static_cast<ControlSink*>(this));
    for (Hcy::TKL::Control* widget : m_listened) widget->removeListener(static_cast<Hcy::TKL::ControlListener*>(this));
    // The accessor manager (a member) goes next, before the form's widgets.
}

void PanelFormBase::onControlChanged(::Control&, int32_t, const ControlValue&) {}

bool PanelFormBase::onControlEvent(int32_t, int32_t, void*) { return false; }

// Only consecutive repeats are merged. Widgets, Widgets, Observers, Widgets is stored as three
// entries, so the list shows returns to an earlier step.
void PanelFormBase::step(PanelBuildStep step)
{
    if (m_steps.empty() || m_steps.back() != step) m_steps.push_back(step);
}

void PanelFormBase::skip(const char* what, int32_t number)
{
    // Only the first gap is logged, but the counter goes on: three missing widgets give one log
    // line and m_skipped of 3.
    if (m_skipped++ != 0) return;
    writeLog(kLogWarning, "Panels: form " + std::to_string(panelFormId()) + ": " + what + " " +
                              std::to_string(number) + " is missing; its binding (and any other this form lacks) "
                                                       "is skipped");
}

bool PanelFormBase::loadPanel(int32_t resourceId, int32_t index)
{
    step(PanelBuildStep::Resource);
    if (!loadResource(resourceId)) {
        writeLog(kLogWarning, "Panels: form resource " + std::to_string(resourceId) + " is missing");
        return false;
    }
    // Instances of one resource get different form ids: resource 500 with index 2 becomes 502,
    // while index 0 keeps the id from loading.
    if (index != 0) setFormId(resourceId + index);
    return true;
}

Hcy::TKL::Control* PanelFormBase::widget(int32_t key) { return findControl(key); }

::Control* PanelFormBase::engineControl(int32_t id) { return m_controls ? m_controls->control(id) : nullptr; }

// Stops at the first missing piece and reports that one. On false the binding may be half filled,
// so callers use it only after true. Negative channels other than kAllChannels are refused even
// with anyChannel set.
bool PanelFormBase::resolve(int32_t key, int32_t controlId, int32_t channel, bool anyChannel, Binding& binding)
{
    step(PanelBuildStep::Widgets);
    binding.widget = widget(key);
    if (!binding.widget) {
        skip("widget", key);
        return false;
    }
    binding.control = engineControl(controlId);
    if (!binding.control) {
        skip("control", controlId);
        return false;
    }
    // -1 (the focused deck) is a channel for displays, never for accessors.
    if (!hasChannel(*binding.control, channel) && !(anyChannel && channel == ::Control::kAllChannels)) {
        skip("channel", channel);
        return false;
    }
    return true;
}

// Binds the display direction only; it adds no accessor, so user input on the widget is left to
// click, knob or menu.
bool PanelFormBase::shows(int32_t key, int32_t controlId, int32_t channel)
{
    Binding b;
    if (!resolve(key, controlId, channel, true, b)) return false;
    m_gui.bindControl(b.control, channel, b.widget);
    return true;
}

bool PanelFormBase::click(int32_t key, int32_t controlId, ControlInteraction mode, int32_t channel)
{
    Binding b;
    if (!resolve(key, controlId, channel, false, b)) return false;
    return m_gui.addAccessor(b.control, GuiSwitchLeft, int32_t(mode), channel, b.widget) != nullptr;
}

bool PanelFormBase::clickSets(int32_t key, int32_t controlId, const ControlValue& value, int32_t channel)
{
    Binding b;
    if (!resolve(key, controlId, channel, false, b)) return false;
    return m_gui.addAccessorWithValue(b.control, GuiSwitchLeft, channel, b.widget, value) != nullptr;
}

bool PanelFormBase::litWhen(int32_t key, int32_t controlId, const ControlValue& value, int32_t channel)
{
    Binding b;
    if (!resolve(key, controlId, channel, true, b)) return false;
    // This call signals success with 0, whereas addAccessor signals it with a non-null pointer.
    return m_gui.bindSwitchWithTargetValue(b.control, channel, b.widget, value, kEqual) == 0;
}

// True means that widget, control and channel were found; bindEnabler's own outcome is not
// checked. visibleWhen works the same way.
bool PanelFormBase::enabledWhen(int32_t key, int32_t controlId, const ControlValue& value, int32_t channel)
{
    Binding b;
    if (!resolve(key, controlId, channel, true, b)) return false;
    m_gui.bindEnabler(b.control, channel, b.widget, value, kEqual);
    return true;
}

bool PanelFormBase::visibleWhen(int32_t key, int32_t controlId, const ControlValue& value, int32_t channel)
{
    Binding b;
    if (!resolve(key, controlId, channel, true, b)) return false;
    m_gui.bindRevealer(b.control, channel, b.widget, value, kEqual);
    return true;
}

bool PanelFormBase::knob(int32_t key, int32_t controlId, int32_t channel)
{
    Binding b;
    if (!resolve(key, controlId, channel, false, b)) return false;
    // The wheel appears twice, once for stepping up and once for stepping down, so a knob has six
    // accessors over five gesture types.
    const struct {
        int32_t type;
        ControlInteraction mode;
    } gestures[] = {
        {GuiSlider, InteractionDirect},      {GuiSliderPress, InteractionReset}, {GuiSliderForward, InteractionInc},
        {GuiSliderBack, InteractionDec},     {GuiSliderWheel, InteractionInc},   {GuiSliderWheel, InteractionDec},
    };
    bool all = true;
    // The call stands to the left of "&& all" on purpose: with the operands swapped, the first
    // failed accessor would stop the remaining gestures from being added.
    for (const auto& gesture : gestures)
        all = m_gui.addAccessor(b.control, gesture.type, int32_t(gesture.mode), channel, b.widget) != nullptr && all;
    m_gui.bindControl(b.control, channel, b.widget);
    return all;
}

bool PanelFormBase::menu(int32_t key, int32_t controlId, int32_t channel)
{
    Binding b;
    if (!resolve(key, controlId, channel, false, b)) return false;
    const bool added =
        m_gui.addAccessor(b.control, GuiButtonMenu, int32_t(InteractionDirect), channel, b.widget) != nullptr;
    // The value display is bound even if the accessor could not be added; the returned false then
    // concerns only the input side.
    m_gui.bindControl(b.control, channel, b.widget);
    return added;
}

// For a widget of the resource that this form has no function for: it is disabled and hidden, not
// removed, so its key can still be looked up.
bool PanelFormBase::unused(int32_t key)
{
    step(PanelBuildStep::Widgets);
    Hcy::TKL::Control* w = widget(key);
    if (!w) {
        skip("widget", key);
        return false;
    }
    w->setEnabled(false);
    w->setVisible(false);
    return true;
}

bool PanelFormBase::watchControl(int32_t controlId, uint32_t eventFlags, int32_t channel)
{
    step(PanelBuildStep::Observers);
    ::Control* control = engineControl(controlId);
    if (!control) {
        skip("control", controlId);
        return false;
    }
    // A negative channel goes to registerSink unchecked; only a concrete channel is compared with
    // the control's count.
    if (channel >= 0 && !hasChannel(*control, channel)) {
        skip("channel", channel);
        return false;
    }
    control->registerSink(static_cast<ControlSink*>(this), eventFlags, channel);
    // The sink is registered before this search, so watching a second channel of the same control
    // still takes effect. The control is listed once, and the destructor unregisters once per
    // control.
    for (::Control* watched : m_watched)
        if (watched == control) return true;
    m_watched.push_back(control);
    return true;
}

bool PanelFormBase::listenTo(int32_t key)
{
    step(PanelBuildStep::Observers);
    Hcy::TKL::Control* w = widget(key);
    if (!w) {
        skip("widget", key);
        return false;
    }
    w->addListener(static_cast<Hcy::TKL::ControlListener*>(this));
    // Unlike m_watched, repeats are kept here, so each addListener is matched by one
    // removeListener in the destructor.
    m_listened.push_back(w);
    return true;
}

bool PanelFormBase::joinEngine()
{
    step(PanelBuildStep::Observers);
    CallbackSink* sinks = m_engine ? m_engine->panelEngineSinks() : nullptr;
    // A second join is refused, so the form is not entered twice and one leaveEngine is enough.
    if (!sinks || m_engineSinks) return false;
    // The joined list is remembered so that leaveEngine withdraws from that same one.
    // Notifications may arrive from another thread as soon as addSink has run, so what they use
    // must be ready before joining.
    m_engineSinks = sinks;
    sinks->addSink(static_cast<IAppBaseSink*>(this));
    return true;
}

void PanelFormBase::leaveEngine()
{
    // removeSink waits for a notification running on another thread: once
    // it returns, no loader or commit thread is inside this form.
    if (!m_engineSinks) return;
    m_engineSinks->removeSink(static_cast<IAppBaseSink*>(this));
    m_engineSinks = nullptr;
}

bool PanelFormBase::joinCollection()
{
    step(PanelBuildStep::Observers);
    if (!m_engine || m_collection) return false;
    SmartPtr<ContentCollectionMgr> collection = m_engine->panelCollection();
    if (!collection) return false;
    // The form keeps its own counted reference, so the manager outlives the membership even if the
    // engine lets go of it first.
    m_collection = std::move(collection);
    m_collection->addSink(static_cast<ContentCollectionMgrSink*>(this));
    return true;
}

void PanelFormBase::leaveCollection()
{
    // As leaveEngine: the removal returns once no notification is inside
    // this form, whichever thread runs it.
    if (!m_collection) return;
    m_collection->removeSink(static_cast<ContentCollectionMgrSink*>(this));
    // Released only after removeSink, since this may be the last reference to the manager. The
    // empty pointer makes a further call do nothing and allows joining again.
    m_collection.reset();
}

void PanelFormBase::finishConstruction()
{
    // Recorded before the call, so steps noted by helpers used inside initControls follow it in
    // the list.
    step(PanelBuildStep::InitControls);
    initControls();
}
