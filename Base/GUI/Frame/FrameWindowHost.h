#pragma once
// What the main window needs of the application, which lives in a layer
// above it: the settings store (the window's place and size) and the
// command path (a chosen menu item, the quit request). The application
// implements it.
//
// GUI thread.

#include "Base/GUI/Frame/FrameViewHooks.h"
#include "libs/tkl/Form.h"

#include <cstdint>
#include <memory>

namespace Hcy::UIA {
struct DragDropEvent;
}
class ControlManager;
class FrameLevelSource;
class SettingsStore;

class FrameWindowHost {
public:
    // Null while the application has none.
    virtual SettingsStore* frameSettings() = 0;
    // A menu command chosen in the window, handled by the application as a
    // menu event.
    virtual void frameCommand(int32_t commandId) = 0;
    // The window's close box: the program is asked to end by the same path
    // as the quit command, so the application may refuse.
    virtual void frameQuitRequest() = 0;
    // A drag over the window that no control of its forms took: the drop
    // effects the application would take it with (0: refused). Then the
    // drop itself; true when it was taken. Nothing is taken by default.
    virtual int32_t frameDragOver(const Hcy::UIA::DragDropEvent& drag)
    {
        (void)drag;
        return 0;
    }
    virtual bool frameDrop(const Hcy::UIA::DragDropEvent& drag)
    {
        (void)drag;
        return false;
    }
    // What the window's view controls hand to the rest of the program (the
    // mixer deck's handlers, the full-screen switch, the controller
    // mappings); none by default.
    virtual FrameViewHooks frameViewHooks() { return {}; }

    // The engine's control table (the view controls, the level controls);
    // null while there is none.
    virtual ControlManager* frameControls() { return nullptr; }
    // The mixer's level readings for the meter tick, and how many decks it
    // has; null: no meters.
    virtual const FrameLevelSource* frameLevels() { return nullptr; }
    // The engine blocks rendered in full so far: while the count stands,
    // the levels (and every display the engine feeds) stand too.
    virtual uint64_t frameEngineBlocks() { return 0; }
    virtual int32_t frameDeckCount() { return 4; }
    // Full screen: whether the display can show the mode
    // ("Misc.Fullscreen.Mode": 0 the desktop's own, 1-5 fixed resolutions),
    // and the switch itself.
    // The preferences shown (page 0: as they were; else that page selected
    // once); false when the host has none, and the command then goes the
    // menu command's way.
    virtual bool frameShowPreferences(int32_t page)
    {
        (void)page;
        return false;
    }
    virtual bool frameHasDisplayMode(int32_t mode) { return mode == 0; }
    // A panel form the application makes for the end-to-end tests from its
    // environment, on the window's resources, with its form id and its
    // place in the panel area; no form for none.
    struct TestPanel {
        std::unique_ptr<Hcy::TKL::Form> form;
        int32_t formId = 0;
        int32_t x = 0, y = 0, width = 0, height = 0;
    };
    virtual TestPanel frameTestPanel(Hcy::TKL::ResourceManager* resources)
    {
        (void)resources;
        return {};
    }
    // The browser panel (its form id is the layout's browser cell's), made
    // on the window's resources after the other forms; none while the
    // host builds none.
    virtual std::unique_ptr<Hcy::TKL::Form> frameCreateBrowserForm(Hcy::TKL::ResourceManager* resources)
    {
        (void)resources;
        return nullptr;
    }
    virtual void frameSetFullscreen(bool on, int32_t mode)
    {
        (void)on;
        (void)mode;
    }

protected:
    ~FrameWindowHost() = default;
};
