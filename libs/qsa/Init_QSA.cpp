/*
 * Guards the library's start with one process-wide flag, which is set only after the base
 * library's and this library's version checks have passed.
 */
#include "libs/qsa/Init_QSA.h"

#include "libs/gp/Init_GP.h"

#include <atomic>

namespace Hcy::QSA {

namespace {
std::atomic<bool> g_started{false};
}

void checkQSAVersion(uint32_t interfaceVersion, uint32_t libraryVersion)
{
    if (interfaceVersion != kQSAInterfaceVersion)
        Hcy::GP::reportFatalError("Init_QSA", 94);
    // 0x70001 splits into major 0x70000 and revision 1. The low half is tested first, so 0x80002
    // is reported as 97, not 100.
    if ((libraryVersion & 0xFFFF) != 1)
        Hcy::GP::reportFatalError("Init_QSA", 97);
    if ((libraryVersion & 0xFFFF0000) != 0x70000)
        Hcy::GP::reportFatalError("Init_QSA", 100);
}

bool initAudioDeviceLibrary(uint32_t interfaceVersion, uint32_t libraryVersion)
{
    if (g_started.load())
        Hcy::GP::reportFatalError("Init_QSA", 45);
    Hcy::GP::checkGPVersion(Hcy::GP::kGPInterfaceVersion, Hcy::GP::kGPLibraryVersion);
    checkQSAVersion(interfaceVersion, libraryVersion);
    g_started.store(true);
    return true;
}

void exitAudioDeviceLibrary() { g_started.store(false); }

bool isAudioDeviceLibraryStarted() { return g_started.load(); }

} // namespace Hcy::QSA
