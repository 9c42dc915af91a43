#pragma once
// Button menu 2, type "ButtonMenuControl2": a switch (SwitchControl.h) that
// opens a cascading popup menu (PopupMenuControl.h) whose entries come from
// its own record, and can show the chosen entry's caption. The popup is an
// easy popup menu: a press outside its entries closes it, and every press
// is consumed while it is open.
//
// Placement of the popup: 0 at the button's top-left corner; 1 below the
// button at (left + offset x, bottom + offset y); 2 (the default) as 1; any
// other value leaves the button a plain switch. The point is taken into the
// window and the popup opens in the overlay form of the window's form
// manager.
//
// Listeners of the button hear:
//   100101 a press is about to open the popup (ButtonMenuOpeningEvent);
//   100001 an entry was chosen (the popup's MenuPathEvent); the selected
//          entry (selectedIndex) is the chosen top-level entry then;
//   100102 the popup made a level, 100103 a level of the popup went (the
//          popup's record with the level's path; the empty path is the
//          first level: the popup opened, or closed).
//
// Class part after the switch part: u32 version (2 written; above 1 a byte
// caption-follows-selection follows), the popup's common control record
// (Control.h), u32 popup version (1 written; above 1 is fatal), u32 entry
// count, then per entry a byte separator flag, and for other entries the
// caption (u32 byte count and UTF-8 bytes, translated through the
// "resources" table) and an i32 value. The writer writes all of it, so a
// written form reads back with its entries and the next control is read
// from the right place.
//
// GUI thread only.

#include "libs/tkl/Control.h"
#include "libs/tkl/ControlEvents.h"
#include "libs/tkl/MenuEntry.h"
#include "libs/tkl/PopupMenuControl.h"
#include "libs/tkl/SwitchControl.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Hcy::TKL {

// 100101 before the popup opens: the input event and the popup.
struct ButtonMenuOpeningEvent : ValueEvent {
    PopupMenuControlBase* popup = nullptr;
};

// A popup menu that closes on a press outside its entries and consumes
// every press while it is attached.
class EasyPopupMenuControl : public PopupMenuControl {
public:
    EasyPopupMenuControl() = default;
    bool isAttached() const { return m_attached; }

    bool handleEvent(int32_t type, void* event) override;
    void setForm(Form* form) override;
    void detachFromForm() override;
    // The standard level marked for the easy popup.
    std::unique_ptr<DETAIL::ListControlBase> createLevel(const DETAIL::MenuPath& path) override;

private:
    bool m_attached = false;
};

class ButtonMenuControl2 : public SwitchControl, public ControlListener {
public:
    static constexpr uint32_t kPartVersion = 2;
    static constexpr uint32_t kPopupPartVersion = 1;
    enum Placement : uint32_t { PlaceTopLeft = 0, PlaceBelow = 1, PlaceDefault = 2 };
    enum Event : int32_t {
        EventOpening = 100101,
        EventChosen = 100001,
        EventPopupOpened = 100102,
        EventPopupClosed = 100103,
    };

    explicit ButtonMenuControl2(std::string typeName = "ButtonMenuControl2", int32_t key = 0);
    explicit ButtonMenuControl2(FactoryMade);
    ~ButtonMenuControl2() override;
    ButtonMenuControl2(const ButtonMenuControl2&) = delete;
    ButtonMenuControl2& operator=(const ButtonMenuControl2&) = delete;

    static const char* registeredTypeName() { return "ButtonMenuControl2"; }
    static Control* create();

    // ---- the entries ----
    // The n-th top-level entry becomes the selected one; with one, the
    // caption follows.
    void selectEntry(int32_t n);
    // The n-th top-level entry; null outside them.
    DETAIL::MenuEntry* findEntry(int32_t n) const;
    // The position among the top-level entries; -1 when it is none of them.
    int32_t indexOfEntry(const DETAIL::MenuEntry* entry) const;
    DETAIL::MenuEntry* selectedEntry() const { return m_selected; }
    int32_t selectedIndex() const { return indexOfEntry(m_selected); }
    // With caption-follows-selection and a selected command entry (not a
    // sub-menu), the switch shows its caption.
    void updateCaption();
    const DETAIL::MenuPath& lastChoice() const { return m_lastPath; }

    // ---- settings ----
    uint32_t placement() const { return m_placement; }
    void setPlacement(uint32_t mode) { m_placement = mode; }
    int32_t offsetX() const { return m_offsetX; }
    int32_t offsetY() const { return m_offsetY; }
    void setOffset(int32_t x, int32_t y)
    {
        m_offsetX = x;
        m_offsetY = y;
    }
    bool captionFollowsSelection() const { return m_captionFollows; }
    void setCaptionFollowsSelection(bool on) { m_captionFollows = on; }
    EasyPopupMenuControl& popup() { return *m_popup; }
    const EasyPopupMenuControl& popup() const { return *m_popup; }
    bool isPopupOpen() const { return m_popup->isAttached(); }
    // Where the popup opens in the button's form; false for a placement
    // that opens nothing.
    bool anchorPoint(UIA::Point& point) const;

    // ---- Control ----
    bool handleEvent(int32_t type, void* event) override;
    void setForm(Form* form) override;
    void detachFromForm() override;
    bool read(GP::Stream& stream) override;
    bool write(GP::Stream& stream) const override;

    // ---- the popup's reports ----
    bool onControlEvent(int32_t widgetKey, int32_t eventType, void* event) override;
    bool onMenuEvent(int32_t eventType, void* event);

private:
    void init();
    // The form manager at the top of the button's chain of containers.
    FormManager* panelManager() const;
    bool openPopup(int32_t type, void* event);
    bool tellNested(int32_t eventType, void* event);

    uint32_t m_placement = PlaceDefault;
    int32_t m_offsetX = 0;
    int32_t m_offsetY = 0;
    bool m_captionFollows = false;
    std::unique_ptr<EasyPopupMenuControl> m_popup;
    DETAIL::MenuPath m_lastPath;
    DETAIL::MenuEntry* m_selected = nullptr;
    bool m_listening = false;
    int32_t m_notifyDepth = 0;
};

} // namespace Hcy::TKL
