#pragma once
// GUI accessors: mapping entries whose input is a widget event instead of a
// controller message. A click on a switch, a turn of a selector, a slider
// step or a menu choice becomes an input value that goes through the same
// interaction modes as a controller mapping (processInput with the value as
// its own normalised input). The accessor type is a widget type number
// (5..16) for which every interaction mode is valid; a GUI accessor is
// always an input entry with serial -1.
//
// ControlAccessorGUISerialize keeps the resolution chosen on slider widgets
// in the setting "Gui.Accessor.Resolution" ("7 2;9 4": control id, one
// space, resolution index, pairs in ascending id order).
//
// GUI thread only.

#include "Base/Controls/ControlAccessor.h"
#include "Base/Settings/IAppBaseSink.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Hcy::TKL {
class Control;
}
class CallbackSink;
class Control;

// The widget types of GUI accessors.
enum GuiAccessorType : int32_t {
    GuiSwitchLeft = 5,       // switch: left button down 1, up 0
    GuiSwitchRight = 6,      // switch: right button down 1, up 0
    GuiSelector = 7,         // selector: rounded position / step count
    GuiSwitchRightPress = 8, // switch: right button up 0, any other action 1
    GuiSlider = 9,           // slider: position / range (Direct), steps (Inc, Dec)
    GuiSliderPress = 10,
    GuiSliderForward = 11,
    GuiSliderBack = 12,
    GuiSliderWheel = 13,
    GuiButtonMenu = 14,      // the chosen entry's data in the control's int range
    GuiScrollableButtons = 15, // the selected index, written directly
    GuiValueEdit = 16,       // the edit's value in the control's float range
};

class ControlAccessorGUISerialize;

class ControlAccessorGUI : public ControlAccessor {
public:
    // The widget set-up of the type, the type, the mode (when the type takes
    // it), the channel; then registration with the serializer of the time.
    ControlAccessorGUI(Control* control, int32_t type, int32_t mode, int32_t channel, Hcy::TKL::Control* widget);
    ~ControlAccessorGUI() override;

    // A widget event: its input value through processInput. True when the
    // widget should skip its own reaction (the event was consumed).
    bool onWidgetEvent(int32_t eventType, void* event);

    Hcy::TKL::Control* widget() const { return m_widget; }
    ControlAccessorGUISerialize* serializer() const { return m_serializer; }

    // The step preset of a slider resolution index: 0 Min, 1 Fine, 3
    // Coarse, 4 Switch, any other Default.
    static int32_t resolutionPresetFor(int32_t resolutionIndex);

private:
    void setUpWidget(int32_t type, int32_t mode);
    void input(float value);
    void stepSizeFromResolution();

    Hcy::TKL::Control* const m_widget;
    ControlAccessorGUISerialize* m_serializer = nullptr;
};

// A button menu's accessor: its menu lists the control's values (only the
// allowed ones of kinds 3 and 6) by label, and is rebuilt whenever the
// control's definition (range, labels) changes.
class ControlAccessorGUIButtonMenu : public ControlAccessorGUI, public ControlDefinitionSink {
public:
    ControlAccessorGUIButtonMenu(Control* control, int32_t type, int32_t mode, int32_t channel,
                                 Hcy::TKL::Control* widget);
    ~ControlAccessorGUIButtonMenu() override;

    void onControlDefinitionChanged(ControlInterface& object) override;
    void rebuildMenu();
};

class ControlAccessorGUISerialize : public IAppBaseSink {
public:
    static constexpr const char* kSettingKey = "Gui.Accessor.Resolution";

    // Joins the application's settings-round observers (may be null) and
    // becomes the instance new GUI accessors register with.
    explicit ControlAccessorGUISerialize(CallbackSink* appSinks);
    ~ControlAccessorGUISerialize() override;
    ControlAccessorGUISerialize(const ControlAccessorGUISerialize&) = delete;
    ControlAccessorGUISerialize& operator=(const ControlAccessorGUISerialize&) = delete;

    // The instance of the time, or null.
    static ControlAccessorGUISerialize* instance();

    // Slider accessors (types 9..13) only; false when already there or of
    // another type.
    bool registerAccessor(ControlAccessorGUI* accessor);
    bool unregisterAccessor(ControlAccessorGUI* accessor);

    // Stores each control's slider resolution (that of its first accessor's
    // widget) as "id resolution" pairs, ascending by id.
    void saveSettings(SettingsStore& store) const;
    // Restores the pairs; a pair with -1 in either field, or an unreadable
    // one, is skipped.
    void loadSettings(const SettingsStore& store);
    void readSettings(SettingsStore& store) override { loadSettings(store); }
    void writeSettings(SettingsStore& store) override { saveSettings(store); }

    // True while loadSettings sets the widgets' resolutions.
    bool restoring() const { return m_restoring; }
    size_t accessorCount(int32_t controlId) const;

private:
    std::map<int32_t, std::vector<ControlAccessorGUI*>> m_accessors;
    bool m_restoring = false;
    CallbackSink* m_appSinks;
};
