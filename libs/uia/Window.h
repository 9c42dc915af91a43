#pragma once
// The kinds of native window the toolkit builds on: child windows inside a
// parent, popup windows (tool windows, tooltips, menus, frames) and the
// program's main window, a standalone window.
//
//     StandaloneWindow main;
//     WindowParams params;
//     params.setTitle(u"Sorvane");
//     params.setSize(1280, 800);
//     main.create(params);   // becomes the application's main window
//     main.setVisible(true);
//
// GUI thread only.

#include <cstdint>

#include "libs/uia/WindowBase.h"
#include "libs/uia/WindowParams.h"

namespace Hcy::UIA {

class Window : public WindowBase {
public:
    Window() = default;
};

class ChildWindow : public Window {
public:
    // A child of params' parent (required): without both size and position
    // it covers the parent's whole client area. Shown at once. False when
    // there is no parent or the native window cannot be made.
    bool create(const WindowParams& params);
};

class PopupWindow : public Window {
public:
    // A top-level window: a tool window with caption and window menu unless
    // the Popup* options say otherwise; owned by params' parent when given.
    // Hidden until setVisible. False when the native window cannot be made.
    bool create(const WindowParams& params);

    // The style and extended style a popup of these options gets.
    static void stylesFor(uint32_t styleFlags, uint32_t& style, uint32_t& exStyle);
};

// The program's main window: closing it asks the application whether it may
// quit (EventQueryQuit), destroying it ends the program, and drag and drop
// events go to the application.
class MainWindow : public Window {
public:
    bool handleEvent(int32_t type, void* event) override;
};

class StandaloneWindow : public MainWindow {
public:
    // Frameless with StandaloneFrameless; else with caption, window menu
    // and minimise box, and fixed in size with StandaloneFixedSize, or
    // resizable and maximisable. Becomes the application's main window and
    // takes the application's menu bar. Hidden until setVisible. False when
    // the native window cannot be made.
    bool create(const WindowParams& params);

    static void stylesFor(uint32_t styleFlags, int32_t& kind, uint32_t& style, bool& resizable);
};

} // namespace Hcy::UIA
