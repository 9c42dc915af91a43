// Sorvane: the program's module starts the libraries and the application,
// the GUI thread's message loop runs until the application quits, and the
// module shuts everything down again.

#include "Base/App/SorvaneAppModule.h"
#include "libs/gp/Resources.h"
#include "libs/uia/Application.h"

namespace {

SorvaneAppModuleLinux g_module;

} // namespace

int main(int, char**)
{
    Hcy::UIA::setModuleInstance(&Hcy::GP::programResources());
    Hcy::UIA::runModule();
    // Without a display nothing could be shown: the start said why.
    return g_module.noDisplay() ? 1 : 0;
}
