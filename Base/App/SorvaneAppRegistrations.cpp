// The start-up's registrations for the mapping editor; the table itself
// lives in CommandCategories.cpp.

#include "Base/App/CommandCategories.h"
#include "Base/App/SorvaneApp.h"
#include "Base/Controls/ControlManager.h"

void SorvaneApp::registerCommandCategories()
{
    if (ControlManager* controls = SorvaneEngine::getControls()) CommandCategories::registerAll(*controls);
}
