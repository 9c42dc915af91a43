#pragma once
// The program's main window: a standalone window of the toolkit showing the
// main form below the drawn menu bar. It is made hidden; the start-up shows
// it. The main form is form 117 of the main window's resources
// (SorvaneMainForm): its background, sizes and template sub-form control,
// and a host for each panel form. The window's form container is a panel
// form manager (PanelFormManager), which places the main form in the area
// below the strip at that area's size (evened) and hands it the panels and
// their placements. The layout manager's current layout places the main
// form and the panels (PanelLayouts) when a layout manager exists as the
// window is set up.
//
// For the end-to-end tests, SORVANE_TEST_PANEL="x,y,width,height,colour"
// (colour 0xAARRGGBB in hex) makes the window host a plain panel of that
// colour and place it at (x, y) of the panel area through the panel form
// manager, as a layout places a panel. SORVANE_TEST_TOOLTIP_PANEL=
// "x,y,width,height,colour,formId,widgetKey" does the same with a panel
// form of that form id whose left half is the widget of that key, so the
// tooltip table's entry for it shows when the pointer rests there; the
// widget is a switch that toggles "Tool Tips Toggle" (4211) when clicked,
// bound through the window's panel engine as a panel's button would be.
//
// The window is made with the engine its panel forms are built with (a
// PanelEngine the application owns; null: unbound panels) and owns the
// tooltip table: filled when the window is set up and installed as the one
// the panel forms ask, emptied when it goes.
//
//     FrameWindow window(&host, &engine);
//     window.setResourceManager(&resources); // the main window's pictures and fonts
//     if (!window.setup()) ...               // forms loaded, native window made
//
// Place and size come from the settings ("View.Window.Position.X/Y",
// "View.Window.Size.X/Y", the client size): as the store holds them when
// the window is made, and again, kept on the screen, once the start has
// read the settings file (applyStoredPlace); they go back there when the
// program prepares to quit. The close box asks the application to quit
// through the host, so closing the window and the quit command take one
// path.
//
// GUI thread.

#include "Base/GUI/Frame/SorvaneMainForm.h"
#include "Base/GUI/Panels/PanelFormManager.h"
#include "Base/GUI/Panels/PanelLayouts.h"
#include "Base/GUI/Panels/TooltipTable.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Window.h"

#include <cstdint>
#include <memory>
#include <vector>

class FrameFontScheme;
class FrameViewControls;
class FrameWindowHost;
class PanelEngine;
class MenuBarStrip;

class FrameWindow : public Hcy::TKL::Window<Hcy::UIA::StandaloneWindow> {
public:
    static constexpr const char* kPositionXKey = "View.Window.Position.X";
    static constexpr const char* kPositionYKey = "View.Window.Position.Y";
    static constexpr const char* kSizeXKey = "View.Window.Size.X";
    static constexpr const char* kSizeYKey = "View.Window.Size.Y";
    static constexpr const char* kTestPanelVariable = "SORVANE_TEST_PANEL";
    static constexpr const char* kTestTooltipPanelVariable = "SORVANE_TEST_TOOLTIP_PANEL";

    // A host of null: no settings, and menu commands and the close box go
    // to the windowing application directly.
    explicit FrameWindow(FrameWindowHost* host, PanelEngine* engine = nullptr);
    ~FrameWindow() override;

    // Loads the main form (form 117) and the menu bar strip with the titles
    // of the application's menu bar, then makes the native window (hidden)
    // with the product's name as title. False when either form cannot be
    // loaded or the window cannot be made.
    bool setup();

    // The main form; empty (no resource, no control) before setup.
    SorvaneMainForm* getMainElement() { return m_mainForm.get(); }
    // The window's form container.
    PanelFormManager& panelForms();
    MenuBarStrip& menuBar() { return *m_menuBar; }

    // The strip across the top at its own height (none while the
    // application has no menu bar or the window is full screen), the main
    // form in the rest (the panel area, through the panel form manager).
    void layoutForSize(Hcy::UIA::Size client);
    // Full screen on or off at the given size: the menu bar is hidden while
    // on, and the forms take the size.
    void onFullscreen(bool on, int32_t width, int32_t height);
    // Stores the window's place and client size in the settings.
    void prepareClose();
    // Gives the window the place and client size the settings hold now
    // (the settings file is read after the window is made), kept inside the
    // work area of the screen: a size larger than the work area shrinks to
    // it, and a place that would put part of the window outside moves it
    // in. Without a place in the settings the window stays where it is.
    // False without settings or before the native window exists.
    bool applyStoredPlace();

    // A chosen menu command: to the host, or without one posted to the
    // windowing application.
    void menuCommand(int32_t commandId);

    bool handleEvent(int32_t type, void* event) override;

    FrameWindowHost* host() const { return m_host; }
    // The engine the window's panel forms are made with (not owned).
    PanelEngine* panelEngine() const { return m_engine; }
    TooltipTable& tooltips() { return m_tooltips; }
    // The view controls, registered on the engine's control table of the
    // panel engine as the window is made (null without an engine).
    FrameViewControls* viewControls() const { return m_viewControls.get(); }
    // The skin's fonts in the chosen typeface and list size ("View.Font",
    // "View.FontSize"); released when the window goes.
    void applyFontScheme(const Hcy::GP::String& typeface, uint32_t size);
    FrameFontScheme& fontScheme() { return *m_fontScheme; }

private:
    class Forms;
    bool menuBarShown() const;
    void addTestPanel();
    // The test panels go back to their places after every layout walk (the
    // layout may hold their form ids).
    void placeTestPanels();
    struct TestPlacement {
        int32_t formId, x, y, width, height;
    };
    std::vector<TestPlacement> m_testPlacements;
    FrameWindowHost* m_host;
    PanelEngine* m_engine;
    std::unique_ptr<SorvaneMainForm> m_mainForm;
    std::unique_ptr<MenuBarStrip> m_menuBar;
    // The layout manager's current layout in the panel area (while there is
    // a layout manager when the window is set up).
    std::unique_ptr<PanelLayouts> m_layouts;
    bool m_fullscreen = false;
    TooltipTable m_tooltips;
    std::unique_ptr<FrameViewControls> m_viewControls;
    std::unique_ptr<FrameFontScheme> m_fontScheme;
};
