/*
 * Binds a GUI widget to one channel of an engine control and keeps the sliders' resolutions across
 * sessions. On construction an accessor prepares its widget, takes its type, mode and channel, and
 * registers with the current serializer if there is one. Widget events then arrive at
 * onWidgetEvent, which turns most of them into a number from 0 to 1 for the inherited
 * processInput; the scrollable buttons write their index straight to the control. The serializer
 * groups slider accessors by control id, so settings reach only accessors registered before
 * loadSettings runs.
 */
#include "Base/Controls/ControlAccessorGUI.h"

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlHandlerTKL.h"
#include "Base/Controls/EngineHooks.h"
#include "Base/Settings/SettingsStore.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/ScrollableButtonsControl.h"
#include "libs/tkl/SelectorControl.h"
#include "libs/tkl/SliderControl.h"
#include "libs/tkl/ValueEditControl.h"
#include "libs/uia/MouseEvent.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <atomic>
#include <string>

namespace {

// The serializer that new accessors register with, null while none exists. It is published with
// release and read with acquire, so a reader that sees the pointer also sees the finished object.
std::atomic<ControlAccessorGUISerialize*> g_serializer{nullptr};

// Relies on the slider types having consecutive values from GuiSlider to GuiSliderWheel; a type
// placed between them counts as a slider in setUpWidget and in registration.
bool isSliderType(int32_t type) { return type >= GuiSlider && type <= GuiSliderWheel; }

// The mouse event a value event carries, or null.
const Hcy::UIA::MouseEvent* mouseEventOf(const void* event)
{
    const auto* value = static_cast<const Hcy::TKL::ValueEvent*>(event);
    // The cause is untyped, so its type must be checked before the cast below. A change with
    // another cause yields null, and the switch types then ignore it.
    if (!value || value->causeType != Hcy::UIA::EventMouse) return nullptr;
    return static_cast<const Hcy::UIA::MouseEvent*>(value->cause);
}

float directionOf(const void* event)
{
    // A missing event gives 0. The callers treat that differently: a GuiSlider ignores it in both
    // step modes, while a GuiSliderWheel in Dec mode takes it as a step.
    return event ? static_cast<const Hcy::TKL::SliderStepEvent*>(event)->direction : 0.0f;
}

// A value as the selector takes it: the float of a float default, the
// integer converted otherwise.
float selectorValueOf(const ControlValue& v, bool floatDefault)
{
    return floatDefault ? v.payload.f : float(v.toInt());
}

} // namespace

// ---- ControlAccessorGUI ----------------------------------------------------------------

ControlAccessorGUI::ControlAccessorGUI(Control* control, int32_t type, int32_t mode, int32_t channel,
                                       Hcy::TKL::Control* widget)
    : ControlAccessor(0, control, -1), m_widget(widget)
{
    // Works from the arguments, not from type() and mode(), which still hold the base class
    // defaults at this point.
    setUpWidget(type, mode);
    // Chooses the type's default mode first. The next call replaces it only if the type accepts
    // the requested mode, so a refused mode leaves a usable one behind. A refused channel likewise
    // leaves assignment 0.
    setType(type, true);
    trySetInteractionMode(mode);
    setAssignment(channel);
    // Must follow setType, because registerAccessor looks at the type. The pointer is kept so that
    // the destructor leaves the same serializer it joined, even if another has become current
    // since; that serializer must therefore outlive the accessor.
    m_serializer = g_serializer.load(std::memory_order_acquire);
    if (m_serializer) m_serializer->registerAccessor(this);
}

// Unregistering looks the accessor up by its control's id, so the bound control must still exist
// here.
ControlAccessorGUI::~ControlAccessorGUI()
{
    if (m_serializer) m_serializer->unregisterAccessor(this);
}

// Maps a slider's resolution index to a preset. Index 2 and any index outside 0..4 give the
// default preset.
int32_t ControlAccessorGUI::resolutionPresetFor(int32_t resolutionIndex)
{
    switch (resolutionIndex) {
    case 0: return ResolutionMin;
    case 1: return ResolutionFine;
    case 3: return ResolutionCoarse;
    case 4: return ResolutionSwitch;
    default: return ResolutionDefault;
    }
}

// Each branch casts the widget to the class its type needs; a widget of another class is left as
// it is.
void ControlAccessorGUI::setUpWidget(int32_t type, int32_t mode)
{
    Control* control = boundControl();
    if (type == GuiSelector) {
        if (auto* selector = dynamic_cast<Hcy::TKL::SelectorControl*>(m_widget)) {
            const bool floatDefault = control->defaultValue().type == ControlValue::Float;
            selector->setDefaultValue(selectorValueOf(control->defaultValue(), floatDefault));
            selector->setMinimum(selectorValueOf(control->minValue(), floatDefault));
            selector->setMaximum(selectorValueOf(control->maxValue(), floatDefault));
        }
    } else if (isSliderType(type)) {
        auto* slider = dynamic_cast<Hcy::TKL::SliderControl*>(m_widget);
        if (!slider) return;
        using Slider = Hcy::TKL::SliderControl;
        switch (type) {
        case GuiSlider:
            if (mode == InteractionDirect) {
                ControlHandlerTKLSlider::setSliderRange(*slider, *control);
            } else if (mode == InteractionInc || mode == InteractionDec) {
                // Inc and Dec react to EventSliderStep in onWidgetEvent, so the slider has to send
                // steps in these modes. Direct mode reads the position instead.
                slider->setEventFlags(Slider::SendsStep);
            }
            break;
        case GuiSliderPress: slider->setEventFlags(Slider::SendsPress); break;
        case GuiSliderForward: slider->setEventFlags(Slider::SendsForward); break;
        case GuiSliderBack: slider->setEventFlags(Slider::SendsBack); break;
        case GuiSliderWheel: slider->setEventFlags(Slider::SendsWheel); break;
        default: break;
        }
    } else if (type == GuiValueEdit) {
        if (auto* edit = dynamic_cast<Hcy::TKL::ValueEditControl*>(m_widget)) {
            edit->setMinimum(float(control->minValue().toDouble()));
            edit->setMaximum(float(control->maxValue().toDouble()));
        }
    }
}

void ControlAccessorGUI::input(float value)
{
    // The value is its own normalised input: range 0..1, the focused deck,
    // no encoder encoding (value mode 3), no dead zone, no arming.
    processInput(nullptr, value, 0.0f, 1.0f, 0, 3, false, false);
}

// Passes a negative preset, which setStepSize replaces by the control's own step. A widget that is
// not a slider keeps its present step size.
void ControlAccessorGUI::stepSizeFromResolution()
{
    if (const auto* slider = dynamic_cast<const Hcy::TKL::SliderControl*>(m_widget))
        setStepSize(ControlValue::fromInt(resolutionPresetFor(slider->resolution())));
}

// The accessor's type decides which events count and how they become an input. Press-like events
// send 1, releases send 0, and positions are scaled to 0..1 first.
bool ControlAccessorGUI::onWidgetEvent(int32_t eventType, void* event)
{
    using namespace Hcy::TKL; // event ids and widget classes; the engine control is ::Control
    // Handled ahead of the type switch, so the step size follows the slider's resolution for every
    // accessor type.
    if (eventType == EventResolutionChanged) {
        stepSizeFromResolution();
        return false;
    }
    const bool valueEvent = eventType == EventValueChanged;
    switch (type()) {
    case GuiSwitchLeft:
    case GuiSwitchRight:
        if (const Hcy::UIA::MouseEvent* mouse = valueEvent ? mouseEventOf(event) : nullptr) {
            const int32_t kind = type() == GuiSwitchLeft ? Hcy::UIA::MouseLeft : Hcy::UIA::MouseRight;
            // Releasing any button sends 0, whereas only the type's own button sends 1.
            // GuiSwitchRightPress below differs: it ignores the release of other buttons too.
            if (mouse->action == Hcy::UIA::MouseUp)
                input(0.0f);
            else if (mouse->button == kind)
                input(1.0f);
        }
        return false;
    case GuiSelector:
        if (valueEvent) {
            // A selector without steps is skipped, as the division needs a non-zero count. With 4
            // steps, position 3 gives 0.75.
            if (const auto* selector = dynamic_cast<const SelectorControl*>(m_widget); selector && selector->stepCount())
                input(selector->roundedPosition() / float(selector->stepCount()));
        }
        return false;
    case GuiSwitchRightPress:
        if (const Hcy::UIA::MouseEvent* mouse = valueEvent ? mouseEventOf(event) : nullptr) {
            if (mouse->button == Hcy::UIA::MouseRight) input(mouse->action == Hcy::UIA::MouseUp ? 0.0f : 1.0f);
        }
        return false;
    case GuiSlider: {
        const auto* slider = dynamic_cast<const SliderControl*>(m_widget);
        if (!slider) return false;
        if (valueEvent && mode() == InteractionDirect) {
            input(slider->position() / slider->range());
        } else if (eventType == EventSliderStep) {
            const float d = directionOf(event);
            // The direction only selects the accessor: Inc answers to positive steps, Dec to
            // negative ones, and each then sends a plain 1. Two accessors, one per mode, can thus
            // share a slider.
            if ((mode() == InteractionInc && d > 0.0f) || (mode() == InteractionDec && d < 0.0f)) input(1.0f);
        }
        return false;
    }
    case GuiSliderPress:
        if (eventType != EventSliderPress) return false;
        input(1.0f);
        return true;
    case GuiSliderForward:
    case GuiSliderBack:
        if (eventType == (type() == GuiSliderForward ? EventSliderForward : EventSliderBack)) {
            // Refreshes the step size just before the input, so the step matches the slider's
            // resolution at this moment.
            stepSizeFromResolution();
            input(1.0f);
        }
        return true;
    case GuiSliderWheel:
        if (eventType == EventSliderWheel) {
            stepSizeFromResolution();
            const float d = directionOf(event);
            // Unlike the GuiSlider case, a direction of 0 counts as a Dec step here.
            if ((mode() == InteractionInc && d > 0.0f) || (mode() == InteractionDec && d <= 0.0f)) input(1.0f);
        }
        return true;
    case GuiButtonMenu: {
        if (!valueEvent) return false;
        if (const auto* menu = dynamic_cast<const ButtonMenuControl*>(m_widget)) {
            const ::Control* control = boundControl();
            const int32_t lo = control->minValue().toInt();
            const int32_t hi = control->maxValue().toInt();
            // The value comes from the item's data and not from its index, since rebuildMenu may
            // leave values out and the two then differ.
            const int32_t data = menu->popupMenu().getItemData(menu->selectedIndex());
            // For a control from 1 to 4, item value 3 gives (3 - 1) / 3, about 0.67. The
            // differences are taken in double so that a wide integer range cannot overflow, and a
            // range of a single value divides by 1.
            input(float(double(data) - lo) / float(std::max(double(hi) - lo, 1.0)));
        }
        return true;
    }
    case GuiScrollableButtons: {
        if (!valueEvent) return false;
        // The assignment may be the device target (-1): it names the
        // focused deck, and a channel no deck resolves is not written.
        const int32_t channel = resolveAssignment(assignment(), 0);
        // Writes the button index itself as the control's value, so button 0 means value 0. The
        // interaction mode plays no part.
        if (const auto* buttons = dynamic_cast<const ScrollableButtonsControl*>(m_widget); buttons && channel >= 0)
            boundControl()->setValue(channel, ControlValue::fromInt(buttons->selectedIndex()), true);
        return true;
    }
    case GuiValueEdit:
        if (valueEvent) {
            if (const auto* edit = dynamic_cast<const ValueEditControl*>(m_widget)) {
                const float lo = float(boundControl()->minValue().toDouble());
                const float hi = float(boundControl()->maxValue().toDouble());
                // Scales the edited number to the control's range: 6 in a range of -12 to 12 gives
                // 18 / 24 = 0.75.
                input((edit->value() - lo) / (hi - lo));
            }
            // The flag follows the keyboard focus and is also cleared as soon as a value arrives
            // or editing finishes, without waiting for the focus to leave.
            setDeviceIOFlag(0);
            return true;
        }
        if (eventType == EventKeyboardFocus) {
            setDeviceIOFlag(event ? static_cast<const FocusEvent*>(event)->focused : 0);
            return true;
        }
        if (eventType == EventEditingFinished) {
            setDeviceIOFlag(0);
            return true;
        }
        return false;
    default:
        return false;
    }
}

// ---- ControlAccessorGUIButtonMenu ------------------------------------------------------

ControlAccessorGUIButtonMenu::ControlAccessorGUIButtonMenu(Control* control, int32_t type, int32_t mode,
                                                           int32_t channel, Hcy::TKL::Control* widget)
    : ControlAccessorGUI(control, type, mode, channel, widget)
{
    // Fills the menu once now; later refills come through onControlDefinitionChanged, which needs
    // the registration below.
    rebuildMenu();
    control->addDependent(this);
}

// Leaves the control's dependents while this object is still whole; a later definition change
// would otherwise call a destroyed accessor.
ControlAccessorGUIButtonMenu::~ControlAccessorGUIButtonMenu() { boundControl()->removeDependent(this); }

void ControlAccessorGUIButtonMenu::onControlDefinitionChanged(ControlInterface&) { rebuildMenu(); }

void ControlAccessorGUIButtonMenu::rebuildMenu()
{
    auto* button = dynamic_cast<Hcy::TKL::ButtonMenuControl*>(widget());
    if (!button) return;
    Hcy::TKL::PopupMenu& menu = button->popupMenu();
    menu.clear();
    const Control* control = boundControl();
    const bool filtered = control->kind() == 3 || control->kind() == 6;
    // 64-bit bounds let the loop end when the maximum is the largest 32-bit integer, where a
    // 32-bit counter would overflow.
    const int64_t lo = control->minValue().toInt();
    const int64_t hi = control->maxValue().toInt();
    for (int64_t i = lo; i <= hi; ++i) {
        const int32_t key = int32_t(i);
        if (filtered && !control->isValueAllowed(ControlValue::fromInt(key), assignment())) continue;
        // The key is stored as item data because skipped values shift the indices: with values
        // 0..3 and 1 not allowed, index 1 carries 2.
        menu.addItem(control->labelText(key), u"", key);
    }
}

// ---- ControlAccessorGUISerialize ---------------------------------------------------------

ControlAccessorGUISerialize::ControlAccessorGUISerialize(CallbackSink* appSinks) : m_appSinks(appSinks)
{
    if (m_appSinks) m_appSinks->addSink(static_cast<IAppBaseSink*>(this));
    g_serializer.store(this, std::memory_order_release);
}

ControlAccessorGUISerialize::~ControlAccessorGUISerialize()
{
    ControlAccessorGUISerialize* self = this;
    // Clears the global pointer only if it still names this object, so a serializer created later
    // stays current.
    g_serializer.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    if (m_appSinks) m_appSinks->removeSink(static_cast<IAppBaseSink*>(this));
}

ControlAccessorGUISerialize* ControlAccessorGUISerialize::instance()
{
    return g_serializer.load(std::memory_order_acquire);
}

// Accepts slider types only and refuses null and duplicates. The accessor is filed under its
// control's id, and the list holds plain pointers that the accessor's destructor takes out again.
bool ControlAccessorGUISerialize::registerAccessor(ControlAccessorGUI* accessor)
{
    if (!accessor || !isSliderType(accessor->type())) return false;
    std::vector<ControlAccessorGUI*>& list = m_accessors[accessor->boundControl()->id()];
    if (std::find(list.begin(), list.end(), accessor) != list.end()) return false;
    list.push_back(accessor);
    return true;
}

bool ControlAccessorGUISerialize::unregisterAccessor(ControlAccessorGUI* accessor)
{
    if (!accessor) return false;
    auto entry = m_accessors.find(accessor->boundControl()->id());
    if (entry == m_accessors.end()) return false;
    auto it = std::find(entry->second.begin(), entry->second.end(), accessor);
    if (it == entry->second.end()) return false;
    entry->second.erase(it);
    // No empty list stays in the map, so an entry means at least one live accessor.
    if (entry->second.empty()) m_accessors.erase(entry);
    return true;
}

size_t ControlAccessorGUISerialize::accessorCount(int32_t controlId) const
{
    auto it = m_accessors.find(controlId);
    return it == m_accessors.end() ? 0 : it->second.size();
}

namespace {

Hcy::GP::String decimal(int32_t v)
{
    const std::string text = std::to_string(v);
    return Hcy::GP::String(text.begin(), text.end());
}

// Reads "id resolution": two decimal integers separated by white space,
// nothing else. False for anything else.
bool parsePair(const Hcy::GP::String& text, int32_t& id, int32_t& resolution)
{
    std::string ascii;
    for (char16_t c : text) {
        // Rejected before narrowing to char, which would otherwise turn a wide character into an
        // unrelated one.
        if (c > 0x7F) return false;
        ascii.push_back(char(c));
    }
    const char* p = ascii.c_str();
    int32_t values[2];
    for (int32_t& value : values) {
        while (*p == ' ' || *p == '\t') ++p;
        char* end = nullptr;
        // strtoll reports overflow only through errno, so it is cleared before each number. An
        // unmoved end pointer means no digits were found.
        errno = 0;
        const long long v = std::strtoll(p, &end, 10);
        if (end == p || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
        value = int32_t(v);
        p = end;
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (*p) return false;
    id = values[0];
    resolution = values[1];
    return true;
}

} // namespace

// Stores one pair per control, taken from the first registered accessor's slider: control 40 at
// resolution 2 becomes "40 2". Controls whose first widget is not a slider are left out.
void ControlAccessorGUISerialize::saveSettings(SettingsStore& store) const
{
    std::vector<Hcy::GP::String> pairs;
    for (const auto& [id, list] : m_accessors) {
        if (list.empty()) continue;
        const auto* slider = dynamic_cast<const Hcy::TKL::SliderControl*>(list.front()->widget());
        if (!slider) continue;
        pairs.push_back(decimal(id) + u" " + decimal(slider->resolution()));
    }
    store.setValue(kSettingKey, SettingValue(pairs), true);
}

// Without a stored value nothing changes. A malformed pair, or one with -1 in either place, is
// skipped and the rest still apply.
void ControlAccessorGUISerialize::loadSettings(const SettingsStore& store)
{
    SettingValue value;
    if (!store.tryGetValue(kSettingKey, value)) return;
    std::vector<Hcy::GP::String> pairs;
    value.getStringList(pairs);
    for (const Hcy::GP::String& pair : pairs) {
        int32_t id = 0;
        int32_t resolution = 0;
        if (!parsePair(pair, id, resolution) || id == -1 || resolution == -1) continue;
        // Uses find rather than operator[], so an id without accessors adds no empty list to the
        // map.
        auto entry = m_accessors.find(id);
        if (entry == m_accessors.end()) continue;
        m_restoring = true;
        // All sliders of the control get the same resolution. The list is iterated directly, so
        // setResolution must not lead to accessors of this control being registered or removed.
        for (ControlAccessorGUI* accessor : entry->second) {
            if (auto* slider = dynamic_cast<Hcy::TKL::SliderControl*>(accessor->widget()))
                slider->setResolution(resolution);
        }
        m_restoring = false;
    }
}
