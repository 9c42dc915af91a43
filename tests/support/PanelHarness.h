#pragma once
// The headless rig every panel test runs on: the program's own resources
// (form 117 and whatever panels load), a fake engine that is the real
// control table with real controls, the panel form manager on a frame in
// memory that records what the manager asks of its window, the main form
// added the way the main window adds it, and a picture in memory the forms
// are composed into. Panels run their real code against it: nothing here
// stands in for the forms, the main form or the manager.
//
//     PanelHarness rig;
//     ASSERT_TRUE(rig.start()) << rig.why;
//     rig.engine.add(100, u"Deck Play", 4);     // a real engine control
//     rig.forms.addPanelForm(panel.release());   // hosted, hidden
//     rig.forms.placeForm(id, 10, 20, 300, 80, true);
//     rig.forms.finishPlacement();
//     rig.paint();                               // the window's next paint
//     EXPECT_EQ(rig.picture().pixel(12, 22), colour);
//
// A test program using it links the main window's and the engine controls'
// libraries (frame, controls: see tests/CMakeLists.txt).
//
// GUI thread only (the test's).

#include "Base/Controls/Control.h"
#include "Base/Controls/ControlManager.h"
#include "Base/GUI/Frame/SorvaneMainForm.h"
#include "Base/GUI/Panels/PanelFormManager.h"
#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/Frame.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/uia/Application.h"
#include "libs/uia/Picture.h"
#include "libs/uia/Timer.h"

#include <memory>
#include <string>
#include <vector>

namespace PanelRig {

// A window as the form manager sees it, in memory: what was invalidated,
// sizes asked for, cursors and keyboard requests.
class HeadlessFrame : public Hcy::TKL::Frame {
public:
    explicit HeadlessFrame(Hcy::TKL::FormManager* manager) : Frame(nullptr, manager, false) {}
    Hcy::UIA::WindowBase* getNativeWindow() override { return nullptr; }
    const Hcy::UIA::WindowBase* getNativeWindow() const override { return nullptr; }
    bool hasNoWindow() const override { return false; }
    void grabKeyboard() override {}
    void releaseKeyboard() override {}
    void captureMouse() override {}
    void releaseMouse() override {}
    Hcy::UIA::Size getClientSize() const override { return client; }
    void setClientSize(Hcy::UIA::Size size) override { client = size; }
    Hcy::UIA::Point clientToScreen(Hcy::UIA::Point p) const override { return p; }
    void invalidateAll() override { ++wholeInvalidations; }
    void invalidateRect(const Hcy::UIA::Rect& rect) override { invalidated.push_back(rect); }
    void setCursor(uint32_t) override {}
    void resetCursor() override {}

    Hcy::UIA::Size client{1024, 590};
    std::vector<Hcy::UIA::Rect> invalidated;
    int wholeInvalidations = 0;
};

// The engine as panels reach it: the control table with controls of the
// kinds the panels bind to.
class FakeEngine {
public:
    ControlManager controls;

    // Kind 0 with a float range 0 to 1 unless told otherwise.
    ::Control* add(int32_t id, const Hcy::GP::String& name, uint32_t channels = 1, ControlKind kind = 0,
                   ControlValue minimum = ControlValue::fromFloat(0.0f),
                   ControlValue maximum = ControlValue::fromFloat(1.0f),
                   ControlValue initial = ControlValue::fromFloat(0.0f))
    {
        return controls.add(
            std::make_unique<::Control>(&controls, name, id, channels, kind, minimum, maximum, initial),
            ControlManager::kUIList);
    }
    ::Control* control(int32_t id) const { return controls.control(id); }
};

// The panel form manager as the main window makes it, counting its
// re-layouts as a whole.
class CountingPanelForms : public PanelFormManager {
public:
    void formsChanged(Hcy::TKL::Form* form) override
    {
        if (!form) ++wholeRelayouts;
        PanelFormManager::formsChanged(form);
    }
    int wholeRelayouts = 0;
};

class PanelHarness {
public:
    PanelHarness() = default;
    ~PanelHarness() { stop(); }
    PanelHarness(const PanelHarness&) = delete;
    PanelHarness& operator=(const PanelHarness&) = delete;

    // The resources, the toolkit, form 117 loaded and added as the main
    // form, the layouts active. False (and why) when any step fails.
    bool start(bool addMainForm = true)
    {
        Hcy::GP::startRegionPool();
        m_regionPool = true;
        m_module.setInstance(&Hcy::GP::programResources());
        if (!Hcy::TKL::isToolkitInitialised()) {
            if (!Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion))
                return fail("the toolkit did not start");
            m_toolkit = true;
        }
        if (!resources.init(Hcy::TKL::App::kPictureIndexId, Hcy::TKL::App::kFontIndexId))
            return fail("the program's picture and font indexes did not open");
        frame.setResourceManager(&resources);
        mainForm = std::make_unique<SorvaneMainForm>();
        mainForm->setResourceManager(&resources);
        if (!mainForm->loadResource(SorvaneMainForm::kFormId)) return fail("form 117 did not load");
        if (addMainForm) {
            if (!forms.addPanelForm(mainForm.get())) return fail("the main form was refused");
            forms.setLayoutsActive(true);
            forms.requestLayout();
        }
        return true;
    }

    void stop()
    {
        forms.removeAllForms();
        mainForm.reset();
        resources.release();
        if (m_toolkit) Hcy::TKL::exitToolkit();
        m_toolkit = false;
        m_module.setInstance(nullptr);
        if (m_regionPool) Hcy::GP::endRegionPool();
        m_regionPool = false;
    }

    // The window's paint: what changed since the last one (everything the
    // first time, or with whole), composed into the back buffer.
    void paint(bool whole = false)
    {
        ++paints;
        forms.paintInto(forms.backBuffer(), !whole && m_painted);
        m_painted = true;
    }
    // One tick of the window: the forms' ticks, then the incremental paint.
    void tick()
    {
        Hcy::UIA::TimerEvent event{nullptr, 20};
        forms.onTimer(&event);
    }
    const Hcy::UIA::Picture& picture() const { return forms.backBuffer(); }

    // A plain panel of one colour with a form id of its own.
    class ColourPanel : public Hcy::TKL::Form, public PanelFormIdentity {
    public:
        ColourPanel(int32_t id, int32_t width, int32_t height, uint32_t colour) : m_id(id)
        {
            setSize(Hcy::TKL::Size{width, height});
            setBackgroundColour(colour);
        }
        int32_t panelFormId() const override { return m_id; }
        bool paintTo(Hcy::UIA::Picture& picture, const Hcy::GP::UpdateRegion& region) override
        {
            ++paintCount;
            return Form::paintTo(picture, region);
        }
        int paintCount = 0;

    private:
        int32_t m_id;
    };

    FakeEngine engine;
    Hcy::TKL::ResourceManager resources;
    CountingPanelForms forms;
    HeadlessFrame frame{&forms};
    std::unique_ptr<SorvaneMainForm> mainForm;
    int paints = 0;
    std::string why;

private:
    class Module : public Hcy::UIA::AppModule {
    public:
        bool init() override { return true; }
        void exit(bool) override {}
    };
    bool fail(const std::string& text)
    {
        why = text;
        return false;
    }

    Module m_module;
    bool m_toolkit = false;
    bool m_regionPool = false;
    bool m_painted = false;
};

} // namespace PanelRig
