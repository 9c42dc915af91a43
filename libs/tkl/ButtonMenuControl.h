#pragma once
// A button that opens a popup menu; the chosen entry stays selected and is
// shown on the button.

#include "libs/tkl/Control.h"
#include "libs/tkl/PopupMenu.h"

namespace Hcy::TKL {

class ButtonMenuControl : public Control {
public:
    explicit ButtonMenuControl(std::string typeName = "ButtonMenu", int32_t key = 0)
        : Control(std::move(typeName), key)
    {
    }

    // -1: none.
    virtual void setSelectedIndex(int32_t index) { update(m_selected, index); }
    int32_t selectedIndex() const { return m_selected; }
    PopupMenu& popupMenu() { return m_menu; }
    const PopupMenu& popupMenu() const { return m_menu; }

private:
    PopupMenu m_menu;
    int32_t m_selected = -1;
};

} // namespace Hcy::TKL
