#pragma once
// The deck's flavour and playback-mode menu, its switch to the audio
// interface's direct-thru path and the deck focus lamp: FocusBaseForm holds
// the logic; DirectThruForm (the deck area while the deck plays its input
// straight through, with input meters), LiveInputForm (the area of a
// live-input deck) and DeckFocusForm (the deck letter and focus button of
// the deck panels) derive from it.
//
// Switching direct thru on or off checks the deck's routing and asks the
// user first; a refusal changes nothing. Decks whose output pair uses the
// same two device channels switch together.
//
// GUI thread.

#include "Base/GUI/Panels/PanelFormBase.h"

#include <cstdint>
#include <vector>

namespace Hcy::TKL {
class ButtonMenuControl;
class SwitchControl;
}

class FocusBaseForm : public PanelFormBase {
public:
    static constexpr int32_t kMenuWidget = 5;
    static constexpr const char* kFocusModeKey = "View.DeckFocusMode";

    struct MenuRow {
        const char* text;
        int32_t control;
        int32_t value;
    };
    // The menu's rows in order ("SEPARATOR" rows are separators).
    static const std::vector<MenuRow>& menuRows();

    // The routing check: each pair an even channel and the next (either
    // order), and the inputs the same channels as the outputs.
    static bool routingConsistent(int32_t o0, int32_t o1, int32_t i0, int32_t i1);
    // "(" first name ", " second name ")", "NOT SET" for an unassigned one.
    static Hcy::GP::String channelPairText(const Hcy::GP::String& first, bool firstSet, const Hcy::GP::String& second,
                                           bool secondSet);

    FocusBaseForm(PanelEngine* engine, int32_t deck, bool dropTarget);
    ~FocusBaseForm() override;

    int32_t deck() const { return m_deck; }
    // Rebuilt from the controls' state (menu rows offered, current ones
    // marked).
    void rebuildMenu();
    // The row the menu's entry stands for; -1 none.
    int32_t rowOfEntry(int32_t entry) const;
    // A row chosen as the user does: the thru rows ask first.
    void chooseRow(int32_t row);
    // The lamp from the focus controls and mode.
    void refreshFocusLamp();
    bool softwareFocus() const { return m_softwareFocus; }
    bool hardwareFocus() const { return m_hardwareFocus; }
    Hcy::TKL::ButtonMenuControl* menuWidget() const { return m_menu; }
    int32_t lampValue() const { return m_lampValue; }

    void onControlChanged(::Control& control, int32_t channel, const ControlValue& value) override;
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;
    void readSettings(SettingsStore& store) override;
    bool handleEvent(int32_t type, void* event) override;

protected:
    void setMenu(Hcy::TKL::ButtonMenuControl* menu);
    // The button menu at key 5 (made in place of a plain switch there).
    Hcy::TKL::ButtonMenuControl* menuFromWidget();
    void setLamp(Hcy::TKL::SwitchControl* lamp, int32_t notFocused, int32_t softwarePicture, int32_t hardwarePicture);
    int32_t intValue(int32_t controlId, int32_t channel);

private:
    // The activation (on) or deactivation dialog; true when the user agrees.
    bool confirmThru(bool on);

    int32_t m_deck;
    bool m_dropTarget;
    Hcy::TKL::ButtonMenuControl* m_menu = nullptr;
    Hcy::TKL::SwitchControl* m_lamp = nullptr;
    int32_t m_pictures[3] = {0, 0, 0};
    bool m_softwareFocus = true;
    bool m_hardwareFocus = false;
    int32_t m_lampValue = 0;
};

class DirectThruForm : public FocusBaseForm {
public:
    static int32_t resourceFor(int32_t type) { return type == 0 ? 7920 : type == 1 ? 7910 : type == 3 ? 7900 : 0; }
    DirectThruForm(PanelEngine* engine, int32_t deck, int32_t type);
};

class LiveInputForm : public FocusBaseForm {
public:
    static int32_t resourceFor(int32_t type) { return type == 0 ? 7950 : type == 1 ? 7940 : type == 3 ? 7930 : 0; }
    LiveInputForm(PanelEngine* engine, int32_t deck, int32_t type);
};

// The deck letter and the focus button: the button is the flavour menu's
// button (key 5), drawn as the focus lamp; a click on the letter focuses
// the deck.
class DeckFocusForm : public FocusBaseForm {
public:
    static int32_t resourceFor(int32_t variant)
    {
        static constexpr int32_t resources[] = {755, 750, 880, 7080, 755};
        return variant >= 0 && variant < 5 ? resources[variant] : 755;
    }
    static int32_t formIdBase(int32_t variant)
    {
        static constexpr int32_t ids[] = {755, 750, 880, 7080, 7180};
        return variant >= 0 && variant < 5 ? ids[variant] : 755;
    }
    static constexpr int32_t kFocusButton = 5;

    DeckFocusForm(PanelEngine* engine, int32_t deck, int32_t variant, bool forMixer);
};
