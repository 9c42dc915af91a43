#pragma once
// The button menu, type "ButtonMenu": a switch (SwitchControl.h) that opens
// a popup menu of choices (PopupMenu.h) it owns and shows the chosen entry
// as its caption. The switch is silent: the button reports choices instead.
//
// Opening: a press opens the menu in switch mode 0, a release in mode 4
// (left button only unless the switch takes every button); the listeners
// hear 100101 first (a MenuOpeningEvent; the first that answers true stops
// the telling), a touch begins (100004), and the menu opens at the button's
// top-left corner (popup position 0, or 2 the default) or bottom-left (1):
// while the button's form shows in a window (through the forms that host
// it), in a popup window of its own at that place on the screen, so that it
// reaches past the form's edges; otherwise in the button's form, above
// every other control. After a release the menu holds the mouse. While it
// is open a move releases the pressed look and hands the mouse to the menu;
// Esc closes it.
//
// The menu reports to the button: a choice (index 0 or more) becomes the
// switch's value and the listeners hear 100001 (a SwitchClickEvent: cause
// 100001, the menu's MenuChoiceEvent, the index), also when the same entry
// is chosen again; the closing releases the capture and ends every touch.
//
// Caption: with showSelection, the selected entry's second text (else its
// caption) whenever the selection changes.
//
// Class part after the switch part: u32 version (3 and above fatal; 2 adds
// a byte showSelection, 0 and 1 nothing), then the menu's class part
// (PopupMenu.h). Version 2 is written.
//
// GUI thread only.

#include "libs/tkl/Control.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/SwitchControl.h"

#include <memory>
#include <string>

namespace Hcy::TKL {

// 100101 before the menu opens: the input event and the menu.
struct MenuOpeningEvent : ValueEvent {
    PopupMenu* menu = nullptr;
};

class ButtonMenuControl : public SwitchControl, public ControlListener {
public:
    static constexpr uint32_t kPartVersion = 2;
    static constexpr int32_t kEventOpening = 100101;
    // The id the open menu has in the button's form: run-time, never
    // written with the form.
    static constexpr int32_t kOpenMenuId = -150;
    enum PopupPosition : uint32_t { PopupTopLeft = 0, PopupBottomLeft = 1, PopupDefault = 2 };

    explicit ButtonMenuControl(std::string typeName = "ButtonMenu", int32_t key = 0);
    explicit ButtonMenuControl(FactoryMade);
    ~ButtonMenuControl() override;
    ButtonMenuControl(const ButtonMenuControl&) = delete;
    ButtonMenuControl& operator=(const ButtonMenuControl&) = delete;

    static const char* registeredTypeName() { return "ButtonMenu"; }
    static Control* create();

    // The switch's value and the menu's selected entry; the caption
    // follows. -1: none.
    virtual void setSelectedIndex(int32_t index);
    int32_t selectedIndex() const { return value(); }
    PopupMenu& popupMenu() { return *m_menu; }
    const PopupMenu& popupMenu() const { return *m_menu; }
    uint32_t popupPosition() const { return m_popupPosition; }
    void setPopupPosition(uint32_t position) { m_popupPosition = position; }
    bool showSelection() const { return m_showSelection; }
    void setShowSelection(bool on);
    bool isMenuOpen() const { return m_menu->isOpen(); }
    // The caption from the selected entry, when showSelection is on.
    void updateCaption();

    // ---- Control ----
    void setId(int32_t id) override;
    bool handleEvent(int32_t type, void* event) override;
    void setForm(Form* form) override;
    void detachFromForm() override;
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;

    // ---- the menu's reports ----
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;

private:
    void init();
    // Whether the menu opens in a window of its own: the button's form
    // shows in a window.
    bool opensInWindow() const;
    // capture: the menu's window takes the pointer (a menu in the form
    // leaves that to the button).
    bool openMenu(int32_t type, void* event, bool capture = false);
    // The open menu leaves the form again (it is the button's).
    void takeMenuBack();
    void closeMenu();

    std::unique_ptr<PopupMenu> m_owned;
    PopupMenu* m_menu = nullptr;
    uint32_t m_popupPosition = PopupDefault;
    bool m_showSelection = true;
    bool m_listening = false;
};

} // namespace Hcy::TKL
