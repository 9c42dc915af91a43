#pragma once
// What the application asks of the preferences dialog: show or hide it,
// and turn it to a page. The dialog keeps "Preferences Visible" (control
// 4232) in step with whether it is shown; the application reads that
// control to decide between opening and closing.
//
// GUI thread.

#include <cstdint>

class PreferencesPresenter {
public:
    virtual ~PreferencesPresenter() = default;
    // Shows (true) or hides (false) the dialog.
    virtual void show(bool visible) = 0;
    // Turns the shown dialog to the page with that id (5000 audio setup,
    // 5153 controller manager, 5052 output routing).
    virtual void selectPage(int32_t pageId) = 0;
};
