#pragma once
// The calling thread becomes the GUI thread for the scope, with the
// process-wide InvokeInGuiThread: jobs posted from any thread wait until the
// test delivers them with run(), on this thread.

#include <memory>

#include "Base/Utils/InvokeInGuiThread.h"
#include "libs/uia/AsyncEvent.h"

namespace TestSupport {

class GuiThreadJobs {
public:
    GuiThreadJobs()
    {
        Hcy::UIA::createAsyncEventWindow();
        m_invoke = std::make_unique<InvokeInGuiThread>();
    }
    ~GuiThreadJobs()
    {
        // Jobs left queued would be destroyed unrun.
        run();
        m_invoke.reset();
        Hcy::UIA::destroyAsyncEventWindow();
    }
    GuiThreadJobs(const GuiThreadJobs&) = delete;
    GuiThreadJobs& operator=(const GuiThreadJobs&) = delete;

    // Runs every job queued so far; returns the commands delivered.
    int run() { return Hcy::UIA::processPendingEvents(); }

private:
    std::unique_ptr<InvokeInGuiThread> m_invoke;
};

} // namespace TestSupport
