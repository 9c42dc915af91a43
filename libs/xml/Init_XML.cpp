/*
 * Brings the Xerces-C platform up and down behind two flags, one for the checked module start and
 * one for the platform itself. The checked start and the lazy route both end in startPlatform, so
 * whichever comes second finds the work done. exitXMLLibrary clears both flags, after which either
 * route may run again.
 */
#include "libs/xml/Init_XML.h"

#include "libs/gp/Init_GP.h"
#include "libs/xml/XercesSupport.h"

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include <atomic>
#include <mutex>

using namespace XERCES_CPP_NAMESPACE;

namespace {

// Set by initXMLLibrary, cleared by exitXMLLibrary: a second start is fatal.
bool g_started = false;
// The Xerces-C platform is up on our behalf (through the start or lazily).
std::atomic<bool> g_platformUp{false};
std::mutex g_platformMutex;

void startPlatform()
{
    std::lock_guard<std::mutex> lock(g_platformMutex);
    // Looked at again under the lock: two threads may both have seen false in ensureXMLPlatform.
    if (g_platformUp.load(std::memory_order_relaxed)) return;
    try {
        XMLPlatformUtils::Initialize("en_US");
    } catch (const XMLException&) {
        // The platform comes up with its defaults; nothing to report.
    }
    // Release pairs with the acquire in ensureXMLPlatform: a thread that reads true there also
    // sees the finished initialisation.
    g_platformUp.store(true, std::memory_order_release);
}

} // namespace

int32_t checkXMLVersion(int32_t interfaceVersion, int32_t version)
{
    if (interfaceVersion != kXMLInterfaceVersion)
        Hcy::GP::reportFatalError("Init_XML", __LINE__, "XML library: interface version mismatch");
    if ((uint32_t(version) & 0xFFFFu) != 1u)
        Hcy::GP::reportFatalError("Init_XML", __LINE__, "XML library: revision mismatch");
    // 0x70001 passes: its low half is 1, its high half 7, and 1 is returned.
    if ((uint32_t(version) >> 16) != 7u)
        Hcy::GP::reportFatalError("Init_XML", __LINE__, "XML library: major version mismatch");
    return int32_t(uint32_t(version) & 0xFFFFu);
}

void initXMLLibrary(int32_t interfaceVersion, int32_t version)
{
    if (g_started) Hcy::GP::reportFatalError("Init_XML", __LINE__, "XML library started twice");
    Hcy::GP::checkGPVersion(Hcy::GP::kGPInterfaceVersion, Hcy::GP::kGPLibraryVersion);
    checkXMLVersion(interfaceVersion, version);
    startPlatform();
    g_started = true;
}

void exitXMLLibrary()
{
    std::lock_guard<std::mutex> lock(g_platformMutex);
    // Goes by the platform flag, not g_started, so a lazily started platform is terminated too.
    if (g_platformUp.load(std::memory_order_relaxed)) {
        XMLPlatformUtils::Terminate();
        g_platformUp.store(false, std::memory_order_release);
    }
    g_started = false;
}

bool isXMLLibraryInitialised()
{
    // Stays false when only ensureXMLPlatform has run.
    return g_started;
}

void ensureXMLPlatform()
{
    if (!g_platformUp.load(std::memory_order_acquire)) startPlatform();
}

namespace HcyXmlInternal {

void requirePlatform()
{
    ensureXMLPlatform();
}

Hcy::GP::String wideName(const char* utf8)
{
    Hcy::GP::String s;
    // Null gives an empty string.
    if (utf8) s.appendUtf8(utf8);
    return s;
}

} // namespace HcyXmlInternal
