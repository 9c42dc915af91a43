#include "libs/gp/Init_GP.h"

#include "libs/gp/FloatMode.h"

#include "libs/gp/CriticalSection.h"
#include "libs/gp/DeviceNotification.h"
#include "libs/gp/FileType.h"
#include "libs/gp/Init_GPImpl.h"
#include "libs/gp/Registry.h"
#include "libs/gp/SystemInfo.h"
#include "libs/gp/Thread.h"
#include "libs/gp/Volumes.h"

namespace Hcy::GP {

namespace {
bool g_initialised = false;
} // namespace

bool isGPLibraryInitialised()
{
    return g_initialised;
}

bool initGPLibrary(uint32_t applicationCode, const char16_t* caption, uint32_t interfaceVersion,
                   uint32_t libraryVersion)
{
    if (g_initialised) reportFatalError(kInitUnitName, 66);
    checkGPVersion(interfaceVersion, libraryVersion);
    // A shared library built with fast-math (Debian's SoundTouch is one)
    // switches flush-to-zero and denormals-are-zero on for the whole process
    // when it loads, and every thread inherits the starting thread's mode.
    // Start from IEEE behaviour; audio code sets its own mode where it runs.
    setFloatMode(kDefaultFloatMode);
    storeLibraryStartValues(applicationCode, caption);
    initThreadFlagSlot();
    SystemInfo::init();
    if (!initCriticalSectionPool() || !createMainThreadObject()) {
        exitGPLibrary();
        return false;
    }
    registerStandardFileTypes();
    if (deviceNotificationEnabled() && !startDeviceNotification()) {
        exitGPLibrary();
        return false;
    }
    startVolumes();
    // No OLE here: nothing to initialise for the calling thread.
    initRegistryElevation();
    g_initialised = true;
    return true;
}

void exitGPLibrary()
{
    exitRegistryElevation();
    Registry::close();
    shutdownFileTypes();
    stopVolumes();
    stopDeviceNotification();
    deleteMainThreadObject();
    exitCriticalSectionPool();
    exitThreadFlagSlot();
    g_initialised = false;
}

} // namespace Hcy::GP
