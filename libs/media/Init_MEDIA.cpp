/*
 * Guards the media library's start with one flag, which the start sets after its version checks,
 * the exit clears and the query reads.
 */
#include "libs/media/Init_MEDIA.h"

#include "libs/gp/Init_GP.h"

namespace Hcy::MEDIA {

namespace {

// Plain bool without a lock, so start, exit and query must not overlap on different threads.
bool g_started = false;

} // namespace

void initMediaLibrary(int32_t interfaceVersion, int32_t version)
{
    if (g_started) Hcy::GP::reportFatalError("Init_MEDIA", __LINE__, "media library started twice");
    // The base library this one was built against (its storages, the
    // caching storage under the encoder).
    Hcy::GP::checkGPVersion(Hcy::GP::kGPInterfaceVersion, Hcy::GP::kGPLibraryVersion);
    if (interfaceVersion != kMediaInterfaceVersion)
        Hcy::GP::reportFatalError("Init_MEDIA", __LINE__, "media library: interface version mismatch");
    // The version packs two 16-bit halves: 0x70001 gives 1 under this mask and 7 in the shift
    // below.
    if ((uint32_t(version) & 0xFFFFu) != 1u)
        Hcy::GP::reportFatalError("Init_MEDIA", __LINE__, "media library: revision mismatch");
    if ((uint32_t(version) >> 16) != 7u)
        Hcy::GP::reportFatalError("Init_MEDIA", __LINE__, "media library: major version mismatch");
    // Set last, so the query does not answer true while the checks are still running.
    g_started = true;
}

void exitMediaLibrary()
{
    g_started = false;
}

bool isMediaLibraryInitialised()
{
    return g_started;
}

} // namespace Hcy::MEDIA
