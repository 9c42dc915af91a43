#pragma once
// A row of buttons scrolled through; one of them is selected.

#include "libs/tkl/Control.h"

namespace Hcy::TKL {

class ScrollableButtonsControl : public Control {
public:
    explicit ScrollableButtonsControl(std::string typeName = "Sorvane.ScrollableButtons", int32_t key = 0)
        : Control(std::move(typeName), key)
    {
    }

    virtual void setSelectedIndex(int32_t index) { update(m_selected, index); }
    int32_t selectedIndex() const { return m_selected; }

private:
    int32_t m_selected = 0;
};

} // namespace Hcy::TKL
