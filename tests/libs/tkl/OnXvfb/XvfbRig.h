#pragma once
// The toolkit's window tests: an X server of the test's own, the toolkit
// started over an application module whose resources the test writes (form
// resources of solid-colour labels), and the helpers to load the same forms
// twice: once into the window under test, once into a picture the test
// composes itself to compare the screen with.

#include "libs/tkl/Form.h"
#include "libs/tkl/FormManager.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"
#include "libs/uia/AsyncEvent.h"
#include "libs/uia/DisplayX11.h"
#include "libs/uia/KeyTables.h"
#include "libs/uia/Monitors.h"
#include "libs/uia/Picture.h"
#include "libs/uia/WindowImpl.h"
#include "libs/uia/WindowImplX11.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/uia/WindowProbe.h"
#include "tests/support/XScreenshot.h"
#include "tests/support/XvfbTestServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace XvfbRig {

// A label of one colour and no text.
inline ToolkitResources::Bytes label(uint32_t key, Hcy::UIA::Rect r, uint32_t colour)
{
    FormRecords::Common c;
    c.left = r.left;
    c.top = r.top;
    c.right = r.right;
    c.bottom = r.bottom;
    return FormRecords::labelEntry(key, c, "", colour);
}

// A form of a background colour with labels; resizable with a minimum when
// minimum.width > 0.
inline ToolkitResources::Bytes form(int32_t width, int32_t height, uint32_t background,
                                    const std::vector<ToolkitResources::Bytes>& labels,
                                    Hcy::UIA::Size minimum = Hcy::UIA::Size{})
{
    FormRecords::Header h;
    h.background = FormRecords::panel(1, background);
    h.width = uint32_t(width);
    h.height = uint32_t(height);
    if (minimum.width > 0) {
        h.hasMinimum = 1;
        h.minimumWidth = uint32_t(minimum.width);
        h.minimumHeight = uint32_t(minimum.height);
    }
    return FormRecords::form(h, labels);
}

class TestApplication : public Hcy::UIA::Application {};

class ToolkitOnXvfb : public ToolkitResources::ModuleFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Hcy::UIA::createAsyncEventWindow());
        Hcy::UIA::DETAIL::setWindowBackend(Hcy::UIA::DETAIL::WindowBackend::X11);
        ASSERT_TRUE(Hcy::UIA::registerWindowClasses());
        Hcy::UIA::initKeyTables();
        m_application = new TestApplication;
        ASSERT_TRUE(module.setApplication(m_application));
    }
    void TearDown() override
    {
        if (Hcy::TKL::isToolkitInitialised()) Hcy::TKL::exitToolkit();
        Hcy::UIA::disconnectDisplayX11();
        Hcy::UIA::refreshMonitors();
        m_server.reset();
        module.destroyApplication();
        Hcy::UIA::destroyAsyncEventWindow();
    }
    // Installs the resources written so far, starts the toolkit and a server.
    bool start()
    {
        install();
        if (!Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion)) return false;
        m_server = std::make_unique<TestSupport::XvfbTestServer>();
        if (!m_server->running()) return false;
        if (!Hcy::UIA::connectDisplayX11(m_server->display().c_str())) return false;
        Hcy::UIA::refreshMonitors();
        Hcy::UIA::refreshKeyLayout();
        return true;
    }
    const std::string& display() const { return m_server->display(); }
    // Everything the program asked of the server has been done.
    static void settle()
    {
        Hcy::UIA::DETAIL::processDisplayEventsX11();
        XSync(Hcy::UIA::displayX11(), False);
    }
    // The forms of the resources, painted wholly into a picture at their
    // places by a manager of their own.
    std::unique_ptr<Hcy::UIA::Picture> compose(const std::vector<std::pair<int32_t, Hcy::UIA::Point>>& placed,
                                               const std::function<void(Hcy::TKL::Form&, size_t)>& change = {})
    {
        Hcy::TKL::FormManager manager;
        std::vector<std::unique_ptr<Hcy::TKL::Form>> forms;
        for (size_t i = 0; i < placed.size(); ++i) {
            forms.push_back(std::make_unique<Hcy::TKL::Form>());
            Hcy::TKL::Form& f = *forms.back();
            f.setResourceManager(&toolkitResources);
            EXPECT_TRUE(f.loadResource(placed[i].first));
            const Hcy::TKL::Size size = f.getSize();
            manager.addForm(&f, placed[i].second.x, placed[i].second.y, placed[i].second.x + size.width,
                            placed[i].second.y + size.height, true);
            if (change) change(f, i);
        }
        auto picture = std::make_unique<Hcy::UIA::Picture>();
        const Hcy::UIA::Size extent = manager.getExtent();
        picture->resize(extent.width, extent.height, true);
        picture->fill(0);
        manager.paintInto(*picture, false);
        manager.removeAllForms();
        return picture;
    }

    Hcy::TKL::ResourceManager toolkitResources;
    std::unique_ptr<TestSupport::XvfbTestServer> m_server;
    TestApplication* m_application = nullptr;
};

} // namespace XvfbRig
