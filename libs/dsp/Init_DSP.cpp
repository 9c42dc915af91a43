#include "libs/dsp/Init_DSP.h"

#include "libs/dsp/ExpTable.h"
#include "libs/gp/Init_GP.h"

#include <atomic>

namespace Hcy::DSP {

namespace {
constexpr const char* kSource = ".\\src\\Init_DSP";
std::atomic<bool> g_started{false};
} // namespace

uint32_t checkDSPVersion(uint32_t interfaceVersion, uint32_t version)
{
    if (interfaceVersion != kDSPInterfaceVersion) Hcy::GP::reportFatalError(kSource, 90);
    if ((version & 0xFFFF) != 1) Hcy::GP::reportFatalError(kSource, 93);
    if (version < 0x70000 || version > 0x7FFFF) Hcy::GP::reportFatalError(kSource, 96);
    return version & 0xFFFF;
}

bool initDSP(uint32_t interfaceVersion, uint32_t version)
{
    if (g_started.load()) Hcy::GP::reportFatalError(kSource, 52);
    // The program starts the base library first; each library only checks
    // that it was built against the same one.
    Hcy::GP::checkGPVersion(Hcy::GP::kGPInterfaceVersion, Hcy::GP::kGPLibraryVersion);
    checkDSPVersion(interfaceVersion, version);
    dbToGainTable(); // filled before any effect runs on the audio thread
    g_started.store(true);
    return true;
}

void exitDSP() { g_started.store(false); }

bool isDSPStarted() { return g_started.load(); }

} // namespace Hcy::DSP
