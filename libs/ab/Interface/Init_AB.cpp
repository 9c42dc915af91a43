/*
 * Guards the start and exit of the library with one atomic flag, raised only once the DSP library
 * runs. All version checks come before that start, so a mismatch is reported while nothing is
 * running yet.
 */
#include "libs/ab/Interface/Init_AB.h"

#include <atomic>
#include <exception>

#include "libs/dsp/Init_DSP.h"
#include "libs/gp/Init_GP.h"

namespace Hcy::AB {

namespace {
constexpr const char* kSource = "Init_AB";
std::atomic<bool> g_started{false};
} // namespace

void checkABVersion(uint32_t interfaceVersion, uint32_t version)
{
    if (interfaceVersion != kABInterfaceVersion) Hcy::GP::reportFatalError(kSource, kInitABInterfaceLine);
    // 0x70001 has 1 in its low 16 bits and passes; 0x70002 fails here although it lies inside the
    // range the next test accepts.
    if ((version & 0xFFFF) != 1) Hcy::GP::reportFatalError(kSource, kInitABRevisionLine);
    if (version < 0x70000 || version > 0x7FFFF) Hcy::GP::reportFatalError(kSource, kInitABVersionLine);
}

bool initAudioBridgeLibrary(uint32_t interfaceVersion, uint32_t version)
{
    if (g_started.load()) Hcy::GP::reportFatalError(kSource, kInitABSecondStartLine);
    // The program starts the base library first; the bridge only checks it
    // was built against the same one, and the same DSP library.
    Hcy::GP::checkGPVersion(Hcy::GP::kGPInterfaceVersion, Hcy::GP::kGPLibraryVersion);
    Hcy::DSP::checkDSPVersion(Hcy::DSP::kDSPInterfaceVersion, Hcy::DSP::kDSPLibraryVersion);
    checkABVersion(interfaceVersion, version);
    try {
        Hcy::DSP::initDSP();
    } catch (const std::exception&) {
        // The flag is still down here, so a later start gets past the second-start test.
        Hcy::DSP::exitDSP();
        return false;
    }
    g_started.store(true);
    return true;
}

void exitAudioBridgeLibrary()
{
    if (!g_started.load()) return;
    Hcy::DSP::exitDSP();
    g_started.store(false);
}

bool isAudioBridgeLibraryStarted() { return g_started.load(); }

} // namespace Hcy::AB
