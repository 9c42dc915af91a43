#pragma once
// Keeps the values of chosen engine controls in the settings store under
// "Status." + the control's name, so that they survive a restart. An
// integer control is stored as an integer list, a float control as a float
// list, one element per channel. GUI thread only; no lock.

#include <cstdint>
#include <string>
#include <vector>

class Control;
class SettingsStore;

class ControlSettingsBridge {
public:
    // The category every float control is filed under (and that of most of
    // the application's kept controls).
    static constexpr int32_t kStatusCategory = 31;

    // "Status." followed by the control's name in UTF-8.
    static std::string statusKey(const Control& control);

    // Lists the control (not owned) and, for an integer or float control,
    // registers its status key with the control's default once per channel
    // (integer controls in `category`, float controls in category 31).
    void registerControl(Control& control, int32_t category);
    // When the store holds a valid value for the key: channel i takes the
    // list's i-th value (clamped), channels past the list's end go back to
    // their default. Nothing for other controls or an absent value.
    void loadControl(const SettingsStore& store, Control& control) const;
    // Stores the current value of every channel, marked valid.
    void saveControl(SettingsStore& store, const Control& control) const;
    // The same for every registered control, in registration order.
    void loadAll(const SettingsStore& store) const;
    void saveAll(SettingsStore& store) const;

    const std::vector<Control*>& controls() const { return m_controls; }

private:
    std::vector<Control*> m_controls;
};
