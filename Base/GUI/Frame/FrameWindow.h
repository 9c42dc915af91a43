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
// SORVANE_TEST_PLACED_FORMS="formId,x,y,width,height;..." places panel forms
// the window has built at those places of the panel area, over what the
// layout shows (for panels whose layout cells the window cannot show yet).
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
// program prepares to quit. A size that is missing or absurd (not
// positive, beyond what X can show) is the default 1024 x 768, and the
// window is kept inside the work area. The close box asks the application
// to quit through the host, so closing the window and the quit command
// take one path.
//
// When the window is moved (by the user through the window manager, or by
// the program) it only records its new top-left corner; it moves itself
// only on an explicit restore (applyStoredPlace, setPosition). Moving it
// again from the move's news would shift it by the frame's offset on every
// move under a reparenting window manager, and every shift is a new move.
// Sizes the window reports, unless minimised, become the remembered client
// size; in full screen nothing is remembered and nothing is saved.
//
// Full screen follows the engine control "Fullscreen" (4210), whoever
// registers it: on 1 the mode "Misc.Fullscreen.Mode" is asked of the host;
// a mode the display lacks, or a setting that is no number, switches
// nothing and sets the control back to 0. Every GUI tick publishes the
// mixer's levels into the level controls (FrameLevelTick).
//
// GUI thread.

#include "Base/GUI/Frame/FooterForm.h"
#include "Base/GUI/Frame/FrameLevelTick.h"
#include "Base/GUI/Frame/SorvaneMainForm.h"
#include "Base/GUI/Panels/PanelFormManager.h"
#include "Base/GUI/Panels/PanelLayouts.h"
#include "Base/GUI/Panels/TooltipTable.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/Window.h"
#include "libs/uia/Window.h"

#include <cstdint>
#include <memory>
#include <vector>

class Control;
class ControlManager;
class FrameFontScheme;
class FrameViewControls;
class FrameWindowHost;
class PanelEngine;
class MenuBarStrip;

class FrameWindow : public Hcy::TKL::Window<Hcy::UIA::StandaloneWindow> {
public:
    using Base = Hcy::TKL::Window<Hcy::UIA::StandaloneWindow>;
    static constexpr const char* kPositionXKey = "View.Window.Position.X";
    static constexpr const char* kPositionYKey = "View.Window.Position.Y";
    static constexpr const char* kSizeXKey = "View.Window.Size.X";
    static constexpr const char* kSizeYKey = "View.Window.Size.Y";
    static constexpr const char* kFullscreenModeKey = "Misc.Fullscreen.Mode";
    static constexpr int32_t kFullscreenControl = 4210;
    // The settings' default client size, and the one the window has before
    // the settings are read.
    static constexpr int32_t kDefaultWidth = 1024;
    static constexpr int32_t kDefaultHeight = 768;
    static constexpr int32_t kInitialWidth = 1024;
    static constexpr int32_t kInitialHeight = 685;
    // The largest window side X can show: a stored size beyond is no size.
    static constexpr int32_t kLargestSide = 32767;
    static constexpr const char* kTestPanelVariable = "SORVANE_TEST_PANEL";
    static constexpr const char* kTestTooltipPanelVariable = "SORVANE_TEST_TOOLTIP_PANEL";
    static constexpr const char* kTestPlacedFormsVariable = "SORVANE_TEST_PLACED_FORMS";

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

    // The menu commands the window answers before the application: the
    // preferences (30001) and three of their pages, and 13059, which does
    // nothing and counts as handled.
    static constexpr int32_t kCommandPreferences = 30001;
    static constexpr int32_t kCommandAudioSetup = 13051;
    static constexpr int32_t kCommandControllerManager = 13052;
    static constexpr int32_t kCommandOutputRouting = 13054;
    static constexpr int32_t kCommandInert = 13059;
    static constexpr int32_t kPageAudioSetup = 5000;
    static constexpr int32_t kPageControllerManager = 5153;
    static constexpr int32_t kPageOutputRouting = 5052;

    // A chosen menu command: the window's own first (above), the rest to the
    // host, or without one posted to the windowing application.
    void menuCommand(int32_t commandId);
    // The window's own answer to a command; false when it is not one.
    bool windowCommand(int32_t commandId);

    // ---- forms ----
    // The catalogue's plain forms (FrameFormCatalogue), added to the main
    // form in catalogue order; one whose resource is missing leaves its
    // cell empty (logged). Setup runs it after the main form is in place.
    // The footer form takes the skin's background. The number of forms
    // made.
    int32_t createForms();
    bool formsCreated() const { return m_formsCreated; }
    // The skin's background of the browser and the footer.
    static constexpr uint32_t kFooterBackground = 0xff323436;
    FooterForm& footerForm() { return m_footer; }
    // The look of every drawn popup menu of the program, the menu bar's and
    // the context menus alike, in the skin's colours of the menu bar strip
    // (font 54: its light captions on a dark ground, the open title's
    // orange as the highlight with the caption dark on it in the font's
    // selected look, the skin's greyed text, separators in the strip's
    // line grey, a black shadow): made the toolkit's default when the
    // window is set up.
    static Hcy::TKL::PopupMenu::Style popupMenuStyle();
    static constexpr uint32_t kPopupMenuBackground = 0xff2a2d30;
    static constexpr uint32_t kPopupMenuHighlight = 0xffe07d1f;

    // ---- geometry ----
    using Base::setPosition;
    // Moves the window's top-left corner (the frame's, not the client
    // area's) there; remember: it becomes the recorded position.
    void setPosition(int32_t x, int32_t y, bool remember);
    // Reads the window's top-left corner into the recorded position; false
    // before the native window exists.
    bool storePosition();
    Hcy::UIA::Point position() const { return m_position; }
    // The client size the settings get: the last one the window reported
    // while neither minimised nor full screen.
    Hcy::UIA::Size rememberedClientSize() const { return m_clientSize; }
    bool isFullscreen() const { return m_fullscreen; }
    // The client sizes the window may take, as the window manager is told
    // (and asked for a maximised window): at least the main form's and the
    // layout's minimum (with the menu bar strip above them), at most the
    // desktop's work area less the window's frame.
    Hcy::UIA::Size minimumClientSize() const;
    Hcy::UIA::Size maximumClientSize() const;
    // The client size the settings hold: their value, the default when
    // missing or absurd, raised to the main form's minimum.
    static Hcy::UIA::Size storedClientSize(SettingsStore* settings, Hcy::TKL::Size minimum);

    // ---- full screen and the tick ----
    // "Fullscreen" changed to value (its sink, or directly).
    void onFullscreenControl(int32_t value);
    // The settings were read: a stored mode the display lacks turns
    // "Fullscreen" off; if it is still on, full screen is taken again in
    // that mode. applyStoredPlace ends with it.
    void applyStoredFullscreen();
    // The GUI tick: the level meters, and the "Fullscreen" control found
    // once it is registered.
    void onTick();

    // ---- the tick at rest ----
    // A tick rests (leaves out the meters and the walk of the forms; only
    // the sinks' pass, the pollers and the paint run: TickRest.h) when the
    // last full tick was quiet and none of its inputs moved since: the
    // change count (every control store and mark), the forms' repaint
    // requests, the events the loop handled (input, posted events), and
    // the engine blocks rendered in full (the meters' source). A quiet tick
    // moved none of them while it ran, and no handler, no tooltip delay
    // and no keyboard hand-over wanted the next tick. Off, every tick runs
    // in full: to compare the two.
    void setTickRestAllowed(bool on) { m_tickRest.allowed = on; }
    uint64_t restedTicks() const { return m_tickRest.rested; }
    uint64_t fullTicks() const { return m_tickRest.full; }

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
    // Hears "Fullscreen" (channel 0) for the window.
    class FullscreenSink;
    bool menuBarShown() const;
    void addTestPanel();
    // The test panels go back to their places after every layout walk (the
    // layout may hold their form ids).
    void placeTestPanels();
    struct TestPlacement {
        int32_t formId, x, y, width, height;
    };
    std::vector<TestPlacement> m_testPlacements;
    std::vector<int32_t> m_placedFormIds;
    FrameWindowHost* m_host;
    PanelEngine* m_engine;
    std::unique_ptr<SorvaneMainForm> m_mainForm;
    std::unique_ptr<MenuBarStrip> m_menuBar;
    // The layout manager's current layout in the panel area (while there is
    // a layout manager when the window is set up).
    std::unique_ptr<PanelLayouts> m_layouts;
    void attachFullscreenControl();
    void detachFullscreenControl();
    bool m_fullscreen = false;
    bool m_formsCreated = false;
    FooterForm m_footer;
    Hcy::UIA::Point m_position{0, 0};
    Hcy::UIA::Size m_clientSize{kInitialWidth, kInitialHeight};
    // The control table the sink and the meters are bound to, and the
    // "Fullscreen" control heard.
    ControlManager* m_controls = nullptr;
    Control* m_fullscreenControl = nullptr;
    std::unique_ptr<FullscreenSink> m_fullscreenSink;
    std::unique_ptr<FrameLevelTick> m_levelTick;
    TooltipTable m_tooltips;
    std::unique_ptr<FrameViewControls> m_viewControls;
    std::unique_ptr<FrameFontScheme> m_fontScheme;

    struct TickInputs {
        uint64_t changes = 0, repaints = 0, loopEvents = 0, engineBlocks = 0;
        bool operator==(const TickInputs&) const = default;
        bool sameButRepaints(const TickInputs& other) const;
    };
    TickInputs tickInputs() const;
    // Whether this tick may rest; then the rested tick itself (false: it
    // found a change and the tick runs in full).
    bool tickMayRest() const;
    bool restTick(void* tickEvent);
    bool fullTick(int32_t type, void* tickEvent, const TickInputs& before);
    // The sinks' pass of the tick (the meters' publish ends with it).
    void dispatchSinkChanges();
    // The tick with every sink's pass, as a tick that does not rest runs it.
    void tickInFull();
    struct TickRestState {
        bool allowed = true;
        // The last full tick moved nothing and nothing wanted the next.
        bool quiet = false;
        // The inputs as the last full tick left them.
        TickInputs after;
        uint64_t rested = 0, full = 0;
    };
    TickRestState m_tickRest;
};
