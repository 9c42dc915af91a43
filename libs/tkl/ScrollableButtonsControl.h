#pragma once
// The scrollable button bar, type "Sorvane.ScrollableButtons": a sub-form
// control hosting a ScrollableButtonsForm (a row of buttons over a list of
// labels with scroll arrows), used for the loop-size and move-size
// selectors of the deck panels. Its record is the sub-form control's; its
// form id names the bar's form resource. The deck panels attach the bar
// once after loading their own resource; clicks on its buttons reach the
// control's listeners as 100001. Two bars can be linked so that the second
// follows the first one's scrolling.
//
// The engine binding writes the selected index into it when its control
// changes and reads it when a button is clicked. Before the bar is
// attached (and in the widget kit, which drives bars without forms) the
// control keeps the index itself.
//
// GUI thread only.

#include "libs/tkl/ScrollableButtonsForm.h"
#include "libs/tkl/SubFormControl.h"

#include <vector>

namespace Hcy::TKL {

class ScrollableButtonsControl : public SubFormControl, public ScrollableButtonsSink {
public:
    ScrollableButtonsControl() { setTypeName(registeredTypeName()); }
    // The widget kit's bar made by hand under a type name.
    explicit ScrollableButtonsControl(std::string typeName, int32_t key = 0)
        : SubFormControl(std::move(typeName), key)
    {
    }
    ~ScrollableButtonsControl() override;

    static const char* registeredTypeName() { return "Sorvane.ScrollableButtons"; }
    static Control* create() { return new ScrollableButtonsControl; }

    // Makes a new bar from the record's form id through the parent form's
    // resources and hosts it in place of what the control hosted: shown, at
    // the control's size, laid out, reporting its clicks here. A second
    // attach replaces (and deletes) the first bar. False without a parent
    // form that has a resource manager, or without the form resource.
    bool attach();
    ScrollableButtonsForm* bar() const { return m_bar; }

    // The bar's labels; nothing without a bar.
    void setItems(const std::vector<GP::String>& labels);
    // The bar's selection, or (no bar) the index kept here. Repaints.
    virtual void setSelectedIndex(int32_t index);
    void selectIndex(int32_t index) { setSelectedIndex(index); }
    int32_t selectedIndex() const;
    int32_t getSelectedIndex() const { return selectedIndex(); }
    // From now on this bar scrolls to the other bar's first visible label
    // whenever that one scrolls; nothing unless both bars are attached.
    void listenTo(ScrollableButtonsControl& other);

    void onScrolled(int32_t first) override;

private:
    void forgetFollowed();

    ScrollableButtonsForm* m_bar = nullptr;
    // The control this one follows, and those that follow this one: either
    // side may go first, and the other forgets it then.
    ScrollableButtonsControl* m_followed = nullptr;
    std::vector<ScrollableButtonsControl*> m_followers;
    int32_t m_selected = 0;
};

} // namespace Hcy::TKL
