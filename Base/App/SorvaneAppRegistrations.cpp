// The start-up's registrations for the mapping editor and the form
// factory; the tables themselves live in CommandCategories.cpp and
// AppControlTypes.cpp.

#include "Base/App/AppControlTypes.h"
#include "Base/App/CommandCategories.h"
#include "Base/App/SorvaneApp.h"
#include "Base/Controls/ControlManager.h"

void SorvaneApp::registerCommandCategories()
{
    if (ControlManager* controls = SorvaneEngine::getControls()) CommandCategories::registerAll(*controls);
}

void SorvaneApp::registerControlTypes() { AppControlTypes::registerAll(); }
