#pragma once
// A native window that shows forms: one object that is both a window of the
// windowing library (W: ChildWindow, PopupWindow or StandaloneWindow) and
// the Frame its form manager drives.
//
//     Hcy::TKL::Window<Hcy::UIA::PopupWindow> window(nullptr, nullptr, false);
//     window.setResourceManager(&resources);
//     window.formManager()->addForm(&form, 0, 0, 400, 300, true);
//     window.create(params); // last: the forms size the window
//
// The window holds one subscription of the timer service from its creation
// (event 1000000) until its native window goes; each tick reaches the form
// manager's onTimer, which ends with an incremental paint into the back
// buffer and invalidates what it painted, so a change appears within one
// tick. The native paint event copies the invalidated area from the back
// buffer to the screen. Pointer, keyboard and window events go to the form
// manager; what it leaves goes on to the window class.
//
// Destroying it hides the tooltip control, destroys the native window, then
// the container part (which deletes an owned form manager).
//
// GUI thread only.

#include "libs/tkl/Frame.h"
#include "libs/uia/Window.h"

#include <cstdint>

namespace Hcy::UIA {
struct TimerNode;
}

namespace Hcy::TKL {

template <class W>
class Window : public Frame, public W {
public:
    // The window's tick: every base tick of the program's 20 ms.
    static constexpr int32_t kTickInterval = 20;

    explicit Window(ManagerContainer* parent = nullptr, FormManager* formManager = nullptr, bool owns = false);
    ~Window() override;

    // A dialog's drawing surface: the child window of params' parent, made
    // as create makes it but never with a sizing frame. False for windows
    // that are not child windows.
    bool createChild(const UIA::WindowParams& params);

    UIA::WindowBase* getNativeWindow() override { return this; }
    const UIA::WindowBase* getNativeWindow() const override { return this; }

    // ---- Frame ----
    bool hasNoWindow() const override { return this->getImpl() == nullptr; }
    void grabKeyboard() override;
    // To the parent window, when there is one, while this window holds the
    // keyboard: once another program (or another window) has taken it, the
    // keyboard is not this window's to give, and handing it to the parent
    // would take it back from whoever has it now. With the tick running the
    // keyboard goes on the next tick, unless grabKeyboard took it again
    // before.
    void releaseKeyboard() override;
    void captureMouse() override;
    void releaseMouse() override;
    UIA::Size getClientSize() const override;
    // Each dimension at least 1: a window has no empty size.
    void setClientSize(UIA::Size size) override;
    UIA::Point clientToScreen(UIA::Point point) const override;
    void invalidateAll() override;
    void invalidateRect(const UIA::Rect& rect) override;
    // The standard cursor of that kind (the arrow for an unknown one).
    void setCursor(uint32_t kind) override;
    void resetCursor() override;
    using W::setCursor;

    bool handleEvent(int32_t type, void* event) override;
    // The timer subscription; null without a native window.
    UIA::TimerNode* tickSubscription() const { return m_tick; }
    // A keyboard hand-over waits for the next tick (releaseKeyboard).
    bool keyboardReleasePending() const { return m_releasePending; }

private:
    void stopTick();

    UIA::TimerNode* m_tick = nullptr;
    // The window system took the keyboard away (a focus loss) and this
    // window has not taken it again since (grabKeyboard, or keys arriving).
    bool m_keyboardGone = false;
    // releaseKeyboard's hand-over, waiting for the next tick.
    bool m_releasePending = false;
};

extern template class Window<UIA::ChildWindow>;
extern template class Window<UIA::PopupWindow>;
extern template class Window<UIA::StandaloneWindow>;

} // namespace Hcy::TKL
