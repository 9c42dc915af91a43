#pragma once
// What the program's splash and main window must show, drawn in the test's
// own process from the program's resources: the splash form with its
// pictures, fonts and version text, and the main window at its first size:
// the menu bar strip with the application's menu titles, and below it form
// 117, the main form, as the toolkit reads it from the resources and draws
// it at the rest of the window's size (by the toolkit alone, not by the
// main window's code), with the main window's plain forms (separators and
// backgrounds) over it where the built-in layout, arranged at that size,
// places them, each drawn by the toolkit from its own form resource; the
// View menu open below its title, drawn by the
// toolkit's popup menu from the program's resources (each menu with the
// items greyed that the program greys: those whose dialog is not built); and the progress
// dialog of the collection load showing the load's status, as the server
// shows it. The windows are made
// on the given X server, composed, read back and closed again before the
// function returns.
//
//     ExpectedPictures expected;
//     ASSERT_TRUE(expected.render(server.display())) << expected.why;

// The registry's names before X11's macros (None, Status, ...).
#include "libs/gp/Registry.h"

#include "Base/App/MainMenu.h"
#include "Base/Database/ContentCollectionMgr.h" // the tasks hold the collection
#include "Base/App/ProgressTasks.h"
#include "Base/GUI/Dialogs/ProgressDialog.h"
#include "Base/App/Splash.h"
#include "Base/GUI/Frame/DrawnMenu.h"
#include "Base/GUI/Frame/FrameFormCatalogue.h"
#include "Base/GUI/Frame/FrameWindow.h"
#include "Base/GUI/Layouts/LayoutFormTarget.h"
#include "Base/GUI/Layouts/LayoutManager.h"
#include "Base/GUI/Layouts/LayoutSlot.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Form.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/Events.h"
#include "libs/uia/KeyTables.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/Picture.h"
#include "libs/uia/WindowImpl.h"
#include "libs/uia/WindowImplX11.h"
#include "tests/libs/uia/WindowProbe.h"
#include "tests/support/XScreenshot.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <thread>
#include <string>
#include <vector>

namespace ProgramRun {

struct ScreenPicture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xAARRGGBB, row major
};

// A window as the X server holds its pixels (server pixel values).
struct ServerPicture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels; // row major
};

// Runs render() with the program's windows made on the X server as the
// program makes them (the X11 window backend, the string tables and the
// toolkit over the program's resources, through `module`), and takes it all
// down again after (the toolkit application render() gave the module, the
// connection to the server it opened); what render() returned.
template <class Render>
bool withWindowsOnTheServer(Hcy::UIA::AppModule& module, Render render)
{
    Hcy::UIA::createAsyncEventWindow();
    Hcy::UIA::DETAIL::setWindowBackend(Hcy::UIA::DETAIL::WindowBackend::X11);
    Hcy::UIA::registerWindowClasses();
    Hcy::UIA::initKeyTables();
    module.setInstance(&Hcy::GP::programResources());
    StringTable::loadDefaultTables(&Hcy::GP::programResources());
    Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion);
    const bool rendered = render();
    module.destroyApplication();
    Hcy::UIA::disconnectDisplayX11();
    Hcy::UIA::refreshMonitors();
    Hcy::TKL::exitToolkit();
    module.setInstance(nullptr);
    Hcy::UIA::destroyAsyncEventWindow();
    return rendered;
}

class ExpectedPictures {
public:
    // Where the main window's menu bar puts a menu's title, where its popup
    // opens (both in the window's client coordinates) and its rows with
    // their commands (in the popup's coordinates), as our own strip and
    // popup menu lay them out; a submenu's row has command 0 and the
    // submenu's rows in `submenu`, each row of those with its command and
    // its place in the submenu's window, which opens at `submenuAt` (the
    // menu's coordinates). `picture` is the menu's window as it opens
    // (nothing under the pointer).
    struct MenuPlace {
        Hcy::UIA::Rect title;
        Hcy::UIA::Point popup;
        ScreenPicture picture;
        std::vector<std::pair<int32_t, Hcy::UIA::Rect>> rows;
        std::vector<std::pair<int32_t, Hcy::UIA::Rect>> submenu;
        Hcy::UIA::Point submenuAt;
    };
    std::vector<MenuPlace> menus;
    ScreenPicture splash, mainWindow;
    // The View menu's window as it opens (nothing under the pointer), drawn
    // by the toolkit's popup menu in the program's menu look.
    ScreenPicture viewMenu;
    // Form 117 at a size of the test's choice (set before render), with
    // the plain forms the layout places at that size: what the panel area
    // shows at that size.
    Hcy::UIA::Size mainFormSize;
    ScreenPicture mainForm;
    // Form 117's own background colour.
    uint32_t mainFormBackground = 0;
    // Where the layout put plain forms in the panel area of the main
    // window's first picture (form id -> rectangle in the panel area).
    std::map<int32_t, Hcy::UIA::Rect> plainFormsShown;
    // The height of the main window's menu bar strip.
    int32_t stripHeight = 0;
    // The collection load's dialog once the load has set its status.
    ServerPicture loadProgress;
    std::string why;

    // A layout target that keeps the visible cells of the program's panels.
    class PanelCells : public LayoutFormTarget {
    public:
        void placeForm(const LayoutSlot& slot, int32_t x, int32_t y, int32_t width, int32_t height,
                       bool visible) override
        {
            const std::vector<int32_t>& ids = FrameFormCatalogue::builtPanelFormIds();
            if (visible && std::find(ids.begin(), ids.end(), slot.formId) != ids.end())
                cells.push_back(Hcy::UIA::Rect{x, y, x + width, y + height});
        }
        void finishPlacement() override {}
        std::vector<Hcy::UIA::Rect> cells;
    };

    // The built-in layout arranged in a panel area of size `area` starting
    // at row `top` of the picture, as a fresh program arranges it: the
    // panels' cells become pixels any window pixel matches (rows beyond the
    // picture are left out).
    static bool openPanelCells(ScreenPicture& picture, int32_t top, Hcy::UIA::Size area)
    {
        if (LayoutManager::instance()) return false;
        LayoutManager* layouts = LayoutManager::create(Hcy::GP::FileName(), Hcy::GP::FileName());
        PanelCells target;
        bool arranged = layouts && layouts->isLoaded();
        if (arranged) {
            layouts->setPanelFormManager(&target);
            LayoutRect rect{0, 0, area.width, area.height};
            arranged = layouts->arrange(rect) && layouts->applyToForms();
            layouts->setPanelFormManager(nullptr);
        }
        LayoutManager::destroyInstance();
        if (!arranged) return false;
        for (const Hcy::UIA::Rect& cell : target.cells)
            for (int32_t y = std::max(cell.top, 0); y < std::min({cell.bottom, area.height, picture.height - top}); ++y)
                for (int32_t x = std::max(cell.left, 0); x < std::min(cell.right, picture.width); ++x)
                    picture.pixels[size_t(top + y) * size_t(picture.width) + size_t(x)] =
                        TestSupport::XScreenshot::kAnyPixel;
        return true;
    }

    bool render(const std::string& display)
    {
        return withWindowsOnTheServer(m_module, [&] { return renderOn(display); });
    }

private:
    class Module : public Hcy::UIA::AppModule {
    public:
        bool init() override { return true; }
        void exit(bool) override {}
    };
    // The toolkit application greying the menu items as the program greys
    // them in a test's run: those whose dialog is not built (it has no
    // preferences dialog), so that a menu's picture shows them greyed too.
    class MenuApp : public Hcy::TKL::App {
    public:
        bool handleEvent(int32_t type, void* event) override
        {
            if (type == Hcy::UIA::EventMenuItemUpdate && event) {
                auto* update = static_cast<Hcy::UIA::MenuUpdateEvent*>(event);
                if (MainMenu::awaitsItsDialog(update->commandId, false)) {
                    update->setEnabled(false);
                    return true;
                }
            }
            return Hcy::TKL::App::handleEvent(type, event);
        }
    };

    bool renderOn(const std::string& display)
    {
        if (!Hcy::UIA::connectDisplayX11(display.c_str())) return fail("no connection to " + display);
        Hcy::UIA::refreshMonitors();
        // The application's menu bar, whose titles the main window's strip
        // shows; the toolkit application opens the main window's pictures
        // and fonts.
        auto* app = new MenuApp;
        if (!m_module.setApplication(app)) return fail("the toolkit application did not start");
        app->setMenuBar(m_menu.build());
        {
            Splash shown;
            if (!shown.show(nullptr)) return fail("the splash could not be shown");
            if (!composed(shown, display, splash)) return fail("the splash was not composed");
        }
        FrameWindow window(nullptr);
        window.setResourceManager(app->getResourceManager());
        if (!window.setup()) return fail("the main window could not be made");
        window.setVisible(true);
        if (!composed(window, display, mainWindow)) return fail("the main window was not composed");
        stripHeight = window.menuBar().getSize().height;
        if (!drawMainForm(app->getResourceManager(), window.menuBar().getSize().height))
            return fail("form 117 could not be drawn");
        if (mainFormSize.width > 0 && mainFormSize.height > 0 &&
            (!drawForm(app->getResourceManager(), 117, mainFormSize, mainForm) ||
             !drawPlainForms(app->getResourceManager(), mainForm, 0, nullptr)))
            return fail("form 117 could not be drawn at the size asked");
        // The program's panels cover form 117 where the built-in layout
        // places them; what they show is theirs (their own tests compare
        // it), so those places are left open here.
        const int32_t top = window.menuBar().getSize().height;
        if (!openPanelCells(mainWindow, top, Hcy::UIA::Size{mainWindow.width, mainWindow.height - top}) ||
            (!mainForm.pixels.empty() && !openPanelCells(mainForm, 0, mainFormSize)))
            return fail("the built-in layout could not be arranged");
        MenuBarStrip& strip = window.menuBar();
        const Hcy::UIA::Point client = window.clientToScreen(Hcy::UIA::Point{0, 0});
        for (int32_t i = 0; i < strip.titleCount(); ++i) {
            MenuPlace place;
            place.title = strip.titleRect(i);
            if (!strip.openMenu(i) || !strip.openPopup()) return fail("a menu did not open");
            Hcy::TKL::PopupMenu& menu = *strip.openPopup();
            const Hcy::UIA::Rect at = menu.menuRect();
            place.popup = {at.left - client.x, at.top - client.y};
            const auto relative = [](const Hcy::UIA::Rect& row, const Hcy::UIA::Rect& to) {
                return Hcy::UIA::Rect{row.left - to.left, row.top - to.top, row.right - to.left, row.bottom - to.top};
            };
            for (int32_t row = 0; row < int32_t(menu.itemCount()); ++row) {
                place.rows.emplace_back(menu.item(row)->subMenu ? 0 : MenuBarStrip::commandOf(menu, row),
                                        relative(menu.itemRect(row), at));
                if (!menu.item(row)->subMenu) continue;
                menu.highlight(row);
                const Hcy::TKL::PopupMenu* sub = menu.openSubMenu();
                if (!sub) return fail("a submenu did not open");
                place.submenuAt = {sub->menuRect().left - at.left, sub->menuRect().top - at.top};
                for (int32_t subRow = 0; subRow < int32_t(sub->itemCount()); ++subRow)
                    place.submenu.emplace_back(MenuBarStrip::commandOf(*sub, subRow),
                                               relative(sub->itemRect(subRow), sub->menuRect()));
                menu.highlight(-1);
            }
            {
                Hcy::UIA::Picture picture;
                if (!picture.resize(at.width(), at.height(), true)) return fail("no picture for a menu");
                menu.paintWindow(picture);
                place.picture.width = at.width();
                place.picture.height = at.height();
                for (int32_t y = 0; y < at.height(); ++y)
                    for (int32_t x = 0; x < at.width(); ++x) place.picture.pixels.push_back(picture.pixel(x, y));
            }
            if (strip.titleText(i) == u"View") viewMenu = place.picture;
            strip.closeMenu();
            strip.collectClosedPopups();
            menus.push_back(std::move(place));
        }
        if (viewMenu.pixels.empty()) return fail("no View menu");
        return progressShown(display) || fail("the progress dialog was not shown");
    }

    // Form 117 loaded into a plain toolkit form, sized to the window below
    // the strip and painted whole: its pixels replace that part of the main
    // window's picture.
    bool drawMainForm(Hcy::TKL::ResourceManager* resources, int32_t top)
    {
        const int32_t width = mainWindow.width, height = mainWindow.height - top;
        if (top < 0 || width <= 0 || height <= 0) return false;
        Hcy::TKL::Form form;
        form.setResourceManager(resources);
        if (!form.loadResource(117)) return false;
        form.setSize(Hcy::TKL::Size{width, height});
        if (form.getSize() != Hcy::TKL::Size{width, height}) return false;
        Hcy::UIA::Picture picture;
        if (!picture.resize(width, height, true)) return false;
        Hcy::GP::UpdateRegion whole;
        whole.addRect(Hcy::GP::RegionRect{0, 0, width, height});
        if (!form.paintTo(picture, whole)) return false;
        mainFormBackground = form.background().colour();
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                mainWindow.pixels[size_t(top + y) * size_t(width) + size_t(x)] = picture.pixel(x, y);
        return drawPlainForms(resources, mainWindow, top, &plainFormsShown);
    }

    // Where a walk of the layout puts each form: shown when any of its
    // cells is, at the last cell that shows it.
    class Placements : public LayoutFormTarget {
    public:
        void placeForm(const LayoutSlot& slot, int32_t x, int32_t y, int32_t width, int32_t height,
                       bool visible) override
        {
            Placed& placed = forms[slot.formId];
            if (!visible) return;
            placed.shown = true;
            placed.rect = Hcy::UIA::Rect{x, y, x + width, y + height};
        }
        void finishPlacement() override { ++walks; }
        struct Placed {
            bool shown = false;
            Hcy::UIA::Rect rect;
        };
        std::map<int32_t, Placed> forms;
        int32_t walks = 0;
    };

    // The built-in layout (a manager of its own, not the process's) is
    // arranged at the picture's size below `top` and walked; every plain
    // form of the main window it shows is drawn from its resource at its
    // cell, in the colour the window gives it, over the picture.
    static bool drawPlainForms(Hcy::TKL::ResourceManager* resources, ScreenPicture& out, int32_t top,
                               std::map<int32_t, Hcy::UIA::Rect>* shown)
    {
        const int32_t width = out.width & ~1, height = (out.height - top) & ~1;
        if (width <= 0 || height <= 0) return false;
        LayoutManager layouts{Hcy::GP::FileName(), Hcy::GP::FileName()};
        if (!layouts.loadDefaultLayouts()) return false;
        Placements placements;
        layouts.setPanelFormManager(&placements);
        LayoutRect area{0, 0, width, height};
        if (!layouts.arrange(area) || !layouts.applyToForms() || placements.walks != 1) return false;
        for (const FrameCatalogueEntry& entry : FrameFormCatalogue::plainForms()) {
            const auto placed = placements.forms.find(entry.formId);
            if (placed == placements.forms.end() || !placed->second.shown) continue;
            const Hcy::UIA::Rect cell = placed->second.rect;
            if (cell.width() <= 0 || cell.height() <= 0) continue;
            Hcy::TKL::Form form;
            form.setResourceManager(resources);
            if (!form.loadResource(entry.resourceId)) return false;
            if (entry.background != 0) form.setBackgroundColour(entry.background);
            form.setSize(Hcy::TKL::Size{cell.width(), cell.height()});
            Hcy::UIA::Picture picture;
            if (!picture.resize(cell.width(), cell.height(), true)) return false;
            Hcy::GP::UpdateRegion whole;
            whole.addRect(Hcy::GP::RegionRect{0, 0, cell.width(), cell.height()});
            if (!form.paintTo(picture, whole)) return false;
            for (int32_t y = 0; y < cell.height(); ++y)
                for (int32_t x = 0; x < cell.width(); ++x) {
                    const int32_t px = cell.left + x, py = top + cell.top + y;
                    if (px < 0 || px >= out.width || py < 0 || py >= out.height) continue;
                    out.pixels[size_t(py) * size_t(out.width) + size_t(px)] = picture.pixel(x, y);
                }
            if (shown) (*shown)[entry.formId] = cell;
        }
        layouts.setPanelFormManager(nullptr);
        return true;
    }

    // A form of the resources at a size, painted whole.
    static bool drawForm(Hcy::TKL::ResourceManager* resources, int32_t id, Hcy::UIA::Size size, ScreenPicture& out)
    {
        Hcy::TKL::Form form;
        form.setResourceManager(resources);
        if (!form.loadResource(id)) return false;
        form.setSize(Hcy::TKL::Size{size.width, size.height});
        if (form.getSize() != Hcy::TKL::Size{size.width, size.height}) return false;
        Hcy::UIA::Picture picture;
        if (!picture.resize(size.width, size.height, true)) return false;
        Hcy::GP::UpdateRegion whole;
        whole.addRect(Hcy::GP::RegionRect{0, 0, size.width, size.height});
        if (!form.paintTo(picture, whole)) return false;
        out = ScreenPicture{size.width, size.height, {}};
        for (int32_t y = 0; y < size.height; ++y)
            for (int32_t x = 0; x < size.width; ++x) out.pixels.push_back(picture.pixel(x, y));
        return true;
    }

    // The load's dialog: its task sets the load's status and waits while
    // the GUI thread, between the dialog's ticks, reads the window back
    // from the server once the text is drawn and two readings agree.
    // The readings count only from the second refresh after the status was
    // set (the first may have begun before it, and a loaded machine can
    // leave the stage's text on the window, still and whole, for several
    // ticks): the task sets the status again meanwhile, so that refreshes
    // keep coming.
    class ProgressCapture : public ProgressDialogSink {
    public:
        ProgressCapture(const std::string& display, ServerPicture& out) : m_display(display), m_out(out) {}
        void onProgressTask(ProgressDialog& dialog) override
        {
            dialog.setStatusText(ApplicationProgressTasks::kLoadStatus);
            m_statusRefreshes.store(dialog.refreshCount());
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!done.load() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                dialog.setStatusText(ApplicationProgressTasks::kLoadStatus);
            }
        }
        void onProgressWaiting(ProgressDialog& dialog) override
        {
            if (done.load() || !dialog.windowHandle() || dialog.refreshCount() == 0) return;
            const int32_t statusRefreshes = m_statusRefreshes.load();
            if (statusRefreshes < 0 || dialog.refreshCount() < statusRefreshes + 2) return;
            // The window's own size: the frame may take from the form's.
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(Hcy::UIA::displayX11(), ::Window(dialog.windowHandle()), &attributes) ||
                attributes.map_state != IsViewable)
                return;
            const int32_t width = attributes.width, height = attributes.height;
            TestSupport::XScreenshot shot(m_display, dialog.windowHandle(), 0, 0, width, height);
            if (!shot.valid()) return;
            // Drawn text brings shades of its own to the text's place.
            std::set<uint32_t> textShades;
            for (int32_t y = ProgressDialog::kTextTop; y < std::min(ProgressDialog::kTextBottom, height); ++y)
                for (int32_t x = ProgressDialog::kTextLeft; x < std::min(ProgressDialog::kTextRight, width); ++x)
                    textShades.insert(shot.pixel(x, y));
            if (textShades.size() < 3) return;
            std::vector<uint32_t> pixels;
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x) pixels.push_back(shot.pixel(x, y));
            if (pixels == m_previous) {
                m_out = ServerPicture{width, height, std::move(pixels)};
                done.store(true);
                return;
            }
            m_previous = std::move(pixels);
        }
        std::atomic<bool> done{false};

    private:
        std::string m_display;
        ServerPicture& m_out;
        std::vector<uint32_t> m_previous;
        std::atomic<int32_t> m_statusRefreshes{-1};
    };

    bool progressShown(const std::string& display)
    {
        ProgressDialog dialog(ApplicationProgressTasks::TaskLoadCollection);
        dialog.setProgressRange(ApplicationProgressTasks::kStageSteps);
        ProgressCapture capture(display, loadProgress);
        dialog.addSink(&capture);
        dialog.startWorkerThread({ApplicationProgressTasks::kLoadStageText});
        dialog.removeSink(&capture);
        return capture.done.load();
    }

    // Once the window shows what its back buffer holds (and that is a
    // picture, not an empty window), the back buffer's pixels.
    template <class Window>
    static bool composed(Window& window, const std::string& display, ScreenPicture& out)
    {
        Hcy::UIA::Size size;
        window.getSize(size, true);
        out.width = size.width;
        out.height = size.height;
        return WindowTests::pumpUntil(
            [&] {
                Hcy::UIA::DETAIL::processDisplayEventsX11();
                XSync(Hcy::UIA::displayX11(), False);
                const Hcy::UIA::Picture& buffer = window.formManager()->backBuffer();
                if (buffer.width() < size.width || buffer.height() < size.height) return false;
                out.pixels.clear();
                std::set<uint32_t> colours;
                for (int32_t y = 0; y < size.height; ++y)
                    for (int32_t x = 0; x < size.width; ++x) {
                        out.pixels.push_back(buffer.pixel(x, y));
                        if (x % 7 == 0 && y % 7 == 0) colours.insert(buffer.pixel(x, y));
                    }
                if (colours.size() < 2) return false;
                TestSupport::XScreenshot shot(display, window.getNativeHandle(), 0, 0,
                                              size.width, size.height);
                return shot.valid() && shot.differences(out.pixels.data(), size.width).empty();
            },
            std::chrono::seconds(30));
    }

    bool fail(const std::string& text)
    {
        why = text;
        return false;
    }

    // Declared first: it outlives the application that shows its menu bar.
    MainMenu m_menu;
    Module m_module;
};

} // namespace ProgramRun
