#pragma once
// The application as the dialogs see it: its main window owns the first
// modal dialog, the device-I/O switch turns the keyboard mappings off and
// on, the quit guards of modal runs join the application's listeners (as
// listeners asked whether the program may quit), and commands go to the
// application's queue. Registered for the dialogs while it lives.

#include "Base/App/SorvaneApp.h"
#include "Base/GUI/Dialogs/SorvaneDialogBase.h"
#include "Base/Settings/IAppBaseSink.h"
#include "Base/Utils/CallbackSink.h"
#include "libs/uia/Application.h"

#include <algorithm>
#include <memory>
#include <vector>

struct SorvaneApp::DialogHostLink final : DialogHost {
    explicit DialogHostLink(SorvaneApp& owner) : app(owner) { setDialogHost(this); }
    ~DialogHostLink()
    {
        if (dialogHost() == this) setDialogHost(nullptr);
    }
    DialogHostLink(const DialogHostLink&) = delete;
    DialogHostLink& operator=(const DialogHostLink&) = delete;

    // The windowing application's main window (the main frame once it is
    // made; none during the start's prompts).
    Hcy::UIA::WindowBase* dialogOwnerWindow() override
    {
        return static_cast<Hcy::UIA::Application&>(app).getMainWindow();
    }
    void setDeviceIOActive(bool on) override { app.setDeviceIOActive(on); }
    void addQuitListener(QuitRequestListener* listener) override
    {
        if (!listener) return;
        guards.push_back(std::make_unique<QuitGuard>(listener));
        app.m_appSinks->addSink(static_cast<IAppBaseSink*>(guards.back().get()));
    }
    void removeQuitListener(QuitRequestListener* listener) override
    {
        auto found = std::find_if(guards.begin(), guards.end(),
                                  [listener](const std::unique_ptr<QuitGuard>& g) { return g->listener == listener; });
        if (found == guards.end()) return;
        // On the list's notifying thread this only queues the removal (the
        // pass skips the entry from now on); elsewhere it waits for the
        // running pass. Either way no pass calls the guard after this.
        app.m_appSinks->removeSink(static_cast<IAppBaseSink*>(found->get()));
        guards.erase(found);
    }
    void postCommand(int32_t command) override { app.postCommand(command); }

    // A quit guard as an application listener.
    struct QuitGuard final : IAppBaseSink {
        explicit QuitGuard(QuitRequestListener* l) : listener(l) {}
        void queryQuit(bool& mayQuit) override { listener->onQuitRequest(mayQuit); }
        QuitRequestListener* listener;
    };

    SorvaneApp& app;
    std::vector<std::unique_ptr<QuitGuard>> guards;
};
