#pragma once
// The toolkit and the program's own form resources for the tests of the
// browser's forms (track editor, search field, progress area): a form is
// loaded from the resources the program embeds, as the browser loads it.

#include "libs/gp/Resources.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/App.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/tkl/LevelMeterClipControl.h"
#include "libs/tkl/PanelSubFormControl.h"
#include "libs/tkl/ResourceManager.h"
#include "libs/tkl/SwitchControlEx.h"
#include "libs/uia/Application.h"

namespace BrowserFormsTest {

class Module : public Hcy::UIA::AppModule {
public:
    bool init() override { return true; }
    void exit(bool) override {}
};

class Toolkit {
public:
    Toolkit()
    {
        Hcy::GP::startRegionPool();
        m_module.setInstance(&Hcy::GP::programResources());
        if (!Hcy::TKL::isToolkitInitialised()) {
            started = Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion);
            m_ownToolkit = started;
        } else {
            started = true;
        }
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::PanelSubFormControl::registeredTypeName,
                                                &Hcy::TKL::PanelSubFormControl::create);
        Hcy::TKL::registerControlTypeByFunction(&Hcy::TKL::SwitchControlEx::registeredTypeName,
                                                &Hcy::TKL::SwitchControlEx::create);
        started = started && resources.init(Hcy::TKL::App::kPictureIndexId, Hcy::TKL::App::kFontIndexId);
    }
    ~Toolkit()
    {
        resources.release();
        if (m_ownToolkit) Hcy::TKL::exitToolkit();
        m_module.setInstance(nullptr);
        Hcy::GP::endRegionPool();
    }
    // Loads the form's resource into it.
    bool load(Hcy::TKL::Form& form, int32_t id)
    {
        form.setResourceManager(&resources);
        return form.loadResource(id);
    }
    Hcy::TKL::ResourceManager resources;
    bool started = false;

private:
    Module m_module;
    bool m_ownToolkit = false;
};

} // namespace BrowserFormsTest
