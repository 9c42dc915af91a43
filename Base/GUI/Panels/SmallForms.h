#pragma once
// The small forms beside the panels:
//
// - FormKeyboard: the inner form of a dialog, which turns Return, Escape
//   and Tab (Shift+Tab: true) into the dialog's actions and hands typed
//   characters to it, while the dialog keys are enabled (the controller
//   manager's learn switch turns them off so learning can take any key). A
//   key the callback does not take goes to the toolkit as usual.
// - FooterForm: the main window's footer strip; the window gives it its
//   colour.
// - ScopeDisplayForm: form 690, a label and the toolkit's scope; it binds
//   nothing, and the scope shows what the main window feeds it (today
//   nothing: an empty scope under its label).
//
// GUI thread (the dialog-keys flag: any thread).

#include "Base/GUI/Panels/PanelFormBase.h"
#include "Base/GUI/Panels/TooltipFormBase.h"

#include <cstdint>

class FormKeyboard : public TooltipFormBase {
public:
    // The toolkit's key codes (the key part of a key event's code).
    static constexpr int32_t kEscape = 1;
    static constexpr int32_t kTab = 3;
    static constexpr int32_t kReturn = 5;
    static constexpr uint32_t kShiftBit = 1u << 28;

    class Callback {
    public:
        virtual bool onReturn() = 0;
        virtual bool onEscape() = 0;
        virtual bool onTab(bool shift) = 0;
        // The unit typed and a zero.
        virtual bool onCharacter(const char16_t* character) = 0;

    protected:
        ~Callback() = default;
    };

    // The callback is the dialog's (not owned); null takes no keys.
    explicit FormKeyboard(Callback* callback) : m_callback(callback) {}
    void setCallback(Callback* callback) { m_callback = callback; }

    bool handleEvent(int32_t type, void* event) override;

    static void setDialogKeysEnabled(bool on);
    static bool dialogKeysEnabled();

private:
    Callback* m_callback;
};

class FooterForm : public TooltipFormBase {
public:
    FooterForm() = default;
};

class ScopeDisplayForm : public PanelFormBase {
public:
    static constexpr int32_t kResource = 690;
    explicit ScopeDisplayForm(PanelEngine* engine);
};
