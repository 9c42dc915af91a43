#pragma once
// The splash screen: a frameless popup window showing one form, centred over
// a window (the main window, while the program starts) or the screen.
//
// SplashDialog2 is the splash a program supplies by answering the seven
// operations below; it keeps a resource manager of its own (the splash's
// pictures and fonts are indexed apart from the main window's), loads the
// form, writes the program's version text into the version label and lets
// the program prepare the form before it is shown. It closes itself once
// the program says start-up has completed and it has been visible for
// kMinimumVisibleMs: a fast start still shows it long enough to be read.
//
//     splash->show(mainWindow);            // when the main window exists
//     ... on every tick:
//     if (splash->closeIfDue(started, MillisecondClock::now())) delete it;
//
// GUI thread.

#include "libs/gp/String.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Window.h"

#include <cstdint>

namespace Hcy::TKL {

class SplashWindow2 : public Window<UIA::PopupWindow> {
public:
    SplashWindow2();
    ~SplashWindow2() override;

    // Shows the form (the window takes its size) centred over the window, or
    // over the screen's work area without one, and paints it at once
    // (waiting at most kFirstPaintWaitMs for it to be on the screen). False
    // when the native window cannot be made.
    bool showForm(Form& form, const UIA::WindowBase* over);
    static constexpr int32_t kFirstPaintWaitMs = 1000;
    // Destroys the native window; the form leaves the window.
    void closeWindow();
};

class SplashDialog2 : public SplashWindow2 {
public:
    static constexpr int64_t kMinimumVisibleMs = 2000;

    SplashDialog2();
    // Closes the window, then releases the splash's pictures and fonts.
    ~SplashDialog2() override;

    // ---- what the program's splash supplies, in this order ----
    // The index resource id the splash's resource manager opens, for the id
    // the splash handling passes (resourceIndexId).
    virtual int32_t indexIdFor(int32_t id) = 0;
    virtual int32_t resourceIndexId() = 0;
    // The "FRM" resource of the splash form for a variant (0 at start-up).
    virtual int32_t formResourceId(int32_t variant) = 0;
    // Labels of the form, -1 for none: one for the start-up status text,
    // one for a progress text, the program's version text, a further text.
    virtual int32_t statusLabelId() = 0;
    virtual int32_t progressLabelId() = 0;
    virtual int32_t versionLabelId() = 0;
    virtual int32_t extraTextLabelId() = 0;
    // The form is loaded and its texts are set: the program adjusts it.
    // Nothing here.
    virtual void prepareForm(Form& form);

    // Opens the splash's resources, loads the form, writes the version text
    // (the program module's) and shows it over the window (null: the
    // screen). False when the resources or the form cannot be read or the
    // window cannot be made; nothing is shown then.
    bool show(const UIA::WindowBase* over, int32_t variant = 0);
    bool isShown() const { return m_shownAt >= 0; }
    // When it was shown (MillisecondClock), painted; -1 while not shown.
    int64_t shownAt() const { return m_shownAt; }
    // When shown and the program's start-up has completed and the splash
    // has been visible kMinimumVisibleMs by `nowMs` (MillisecondClock):
    // closes it and answers true.
    bool closeIfDue(bool startupComplete, int64_t nowMs);

    // The texts of the labels above; nothing when the splash has none.
    void setStatusText(const GP::String& text) { setLabelText(statusLabelId(), text); }
    void setProgressText(const GP::String& text) { setLabelText(progressLabelId(), text); }
    void setExtraText(const GP::String& text) { setLabelText(extraTextLabelId(), text); }

    Form& form() { return m_form; }
    ResourceManager& resources() { return m_resources; }

private:
    void setLabelText(int32_t labelId, const GP::String& text);

    ResourceManager m_resources;
    Form m_form;
    int64_t m_shownAt = -1;
};

} // namespace Hcy::TKL
