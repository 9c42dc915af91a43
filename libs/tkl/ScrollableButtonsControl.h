#pragma once
// The scrollable button bar, type "Sorvane.ScrollableButtons": a sub-form
// control whose hosted form is a row of buttons over a list of labels with
// scroll arrows (the loop-size and move-size selectors of the deck panels).
// Its record is the sub-form control's; the form id names the bar's form.
// The engine binding writes the selected index into it when its control
// changes and reads it when a button is clicked.
//
// The bar's own form (buttons, labels, scrolling, linked bars) is not built:
// the control keeps the selected index itself.
//
// GUI thread only.

#include "libs/tkl/SubFormControl.h"

namespace Hcy::TKL {

class ScrollableButtonsControl : public SubFormControl {
public:
    ScrollableButtonsControl() { setTypeName(registeredTypeName()); }
    // The widget kit's bar made by hand under a type name.
    explicit ScrollableButtonsControl(std::string typeName, int32_t key = 0)
        : SubFormControl(std::move(typeName), key)
    {
    }

    static const char* registeredTypeName() { return "Sorvane.ScrollableButtons"; }
    static Control* create() { return new ScrollableButtonsControl; }

    // Repaints on a change.
    virtual void setSelectedIndex(int32_t index) { update(m_selected, index); }
    int32_t selectedIndex() const { return m_selected; }

private:
    int32_t m_selected = 0;
};

} // namespace Hcy::TKL
