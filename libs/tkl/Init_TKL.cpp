#include "libs/tkl/Init_TKL.h"

#include "libs/gp/Init_GP.h"
#include "libs/gp/UpdateRegion.h"
#include "libs/tkl/ButtonMenuControl.h"
#include "libs/tkl/ButtonMenuControl2.h"
#include "libs/tkl/ControlFactory.h"
#include "libs/tkl/GenericControl.h"
#include "libs/tkl/LabelControl.h"
#include "libs/tkl/LevelMonitorControl.h"
#include "libs/tkl/ListControl2.h"
#include "libs/tkl/ObjectBoxControl.h"
#include "libs/tkl/PopupMenu.h"
#include "libs/tkl/ScopeControl.h"
#include "libs/tkl/SelectorControl.h"
#include "libs/tkl/ShadeAreaControl.h"
#include "libs/tkl/StackedForm.h"
#include "libs/tkl/StackedSubFormControl.h"
#include "libs/tkl/SubFormControl.h"
#include "libs/tkl/SwitchControl.h"
#include "libs/tkl/TextEditControl.h"
#include "libs/tkl/TreeControl.h"
#include "libs/tkl/ValueEditControl.h"
#include "libs/uia/Init_UIA.h"

namespace Hcy::TKL {

namespace {

bool g_initialised = false;
// Whether this start holds a use of the region pool: a failed start takes
// none, and exit must not give back a use another user holds.
bool g_holdsRegionPool = false;
uint32_t g_resourceWritingVersion = kResourceWritingVersion;

// The toolkit's control types, in alphabetical order of their names, as
// far as the toolkit builds their classes: a type whose class part the
// toolkit cannot read stays out, so a form naming it ends its reading there
// rather than misreading the bytes that follow. A type with an older name is
// registered under both, the new name first.
struct ControlType {
    TypeNameFunction name;
    ControlFactoryFunction create;
};
const char* switchLegacyName() { return "switch.dll"; }
constexpr ControlType kControlTypes[] = {
    {&ButtonMenuControl::registeredTypeName, &ButtonMenuControl::create},
    {&ButtonMenuControl2::registeredTypeName, &ButtonMenuControl2::create},
    {&GenericControl::registeredTypeName, &GenericControl::create},
    {&LabelControl::registeredTypeName, &LabelControl::create},
    {&LevelMonitorControl::registeredTypeName, &LevelMonitorControl::create},
    {&LevelMonitorControl::legacyTypeName, &LevelMonitorControl::create},
    {&ListControl2::registeredTypeName, &ListControl2::create},
    {&ObjectBoxControl::registeredTypeName, &ObjectBoxControl::create},
    {&PopupMenu::registeredTypeName, &PopupMenu::create},
    {&ScopeControl::registeredTypeName, &ScopeControl::create},
    {&ScopeControl::legacyTypeName, &ScopeControl::create},
    {&SelectorControl::registeredTypeName, &SelectorControl::create},
    {&SelectorControl::legacyTypeName, &SelectorControl::create},
    {&ShadeAreaControl::registeredTypeName, &ShadeAreaControl::create},
    {&ShadeAreaControl::legacyTypeName, &ShadeAreaControl::create},
    {&StackedSubFormControl::registeredTypeName, &StackedSubFormControl::create},
    {&SubFormControl::registeredTypeName, &SubFormControl::create},
    {&SwitchControl::registeredTypeName, &SwitchControl::create},
    {&switchLegacyName, &SwitchControl::create},
    {&TextEditControl::registeredTypeName, &TextEditControl::create},
    {&TreeControl::registeredTypeName, &TreeControl::create},
    {&ValueEditControl::registeredTypeName, &ValueEditControl::create},
};

} // namespace

void checkTKLVersion(uint32_t interfaceVersion, uint32_t version)
{
    if (interfaceVersion != kTKLInterfaceVersion) GP::reportFatalError("Init_TKL", 142);
    if ((version & 0xFFFF) != (kTKLLibraryVersion & 0xFFFF)) GP::reportFatalError("Init_TKL", 145);
    if ((version >> 16) != (kTKLLibraryVersion >> 16)) GP::reportFatalError("Init_TKL", 148);
}

bool initToolkit(uint32_t interfaceVersion, uint32_t version)
{
    if (g_initialised) GP::reportFatalError("Init_TKL", 61);
    GP::checkGPVersion(GP::kGPInterfaceVersion, GP::kGPLibraryVersion);
    UIA::checkUIAVersion(UIA::kUIAInterfaceVersion, UIA::kUIALibraryVersion);
    checkTKLVersion(interfaceVersion, version);
    try {
        g_holdsRegionPool = GP::startRegionPool();
    } catch (...) {
        g_holdsRegionPool = false;
    }
    if (!g_holdsRegionPool) {
        exitToolkit();
        return false;
    }
    for (const ControlType& type : kControlTypes) registerControlTypeByFunction(type.name, type.create);
    registerFormClass(StackedForm::registeredClassName(), &StackedForm::create);
    g_initialised = true;
    return true;
}

void exitToolkit()
{
    clearFormClasses();
    clearControlTypes();
    if (g_holdsRegionPool) GP::endRegionPool();
    g_holdsRegionPool = false;
    g_initialised = false;
}

bool isToolkitInitialised() { return g_initialised; }

uint32_t getResourceWritingVersion() { return g_resourceWritingVersion; }

void setResourceWritingVersion(uint32_t version) { g_resourceWritingVersion = version; }

} // namespace Hcy::TKL
