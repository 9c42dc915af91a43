/*
 * Collects facts about the kernel, locale and processor into file-level variables, and separately
 * keeps the language code for localisation and builds the maker's folder names. init() fills the
 * fact variables and the getters merely return them, so before it has succeeded they give the
 * starting values below. Core counting prefers the kernel's CPU folders and falls back on what the
 * processor reports about itself. setLanguage does not depend on init(), since it reads the user's
 * locale from the environment itself. The folder functions share one helper, which builds the name
 * without creating anything.
 */
#include "libs/gp/SystemInfo.h"

#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include <dirent.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "libs/gp/FileName.h"
#include "libs/gp/FileSystem.h"
#include "libs/gp/Localisation.h"

namespace Hcy::GP {

namespace {

// Plain variables without a lock: init() has to finish before other threads read them.
int32_t g_osMajorVersion = 0;
int32_t g_interfaceLanguage = LangEnglish;
int32_t g_physicalCores = 1;
uint32_t g_cpuFeatures = 0;

// The language code of the localisation tables; a first byte of 1 switches
// localisation off.
char g_languageCode[16] = {};
ResourceModule g_resourceModule = nullptr;

// Cuts at the first separator, so "de_AT.UTF-8" gives "de" and "C.UTF-8" gives "c". With no
// separator, find_first_of returns npos and the whole text is kept. Lower-casing is done by hand
// for ASCII, so it does not depend on the C locale in force.
std::string languagePart(std::string_view locale)
{
    size_t end = locale.find_first_of("_.@-");
    std::string lang(locale.substr(0, end));
    for (char& c : lang)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lang;
}

// The defaults also serve as the answer when nothing can be read: no features, and one thread per
// core, which leaves the logical count undivided.
struct CpuFacts {
    uint32_t features = 0;
    int32_t threadsPerCore = 1;
};

#if defined(__x86_64__) || defined(__i386__)
// One buffer for the process, just as the SIGILL handler is process-wide, so two threads must not
// probe at the same time.
sigjmp_buf g_sseProbeJump;

void sseProbeHandler(int)
{
    // Returning normally would run the faulting instruction again, so the handler jumps out
    // instead.
    siglongjmp(g_sseProbeJump, 1);
}

// Executes one SSE instruction; false when it faults (the system does not
// save the SSE registers).
bool osSavesSseState()
{
    struct sigaction probe = {}, old = {};
    probe.sa_handler = sseProbeHandler;
    sigemptyset(&probe.sa_mask);
    // Without a handler the instruction is not tried, as a fault would end the process; support is
    // then assumed.
    if (sigaction(SIGILL, &probe, &old) != 0) return true;
    bool ok = true;
    // The second argument saves the signal mask. SIGILL is blocked while its handler runs, and the
    // jump has to unblock it again.
    if (sigsetjmp(g_sseProbeJump, 1) == 0)
        __asm__ volatile("xorps %%xmm0, %%xmm0" ::: "xmm0");
    else
        ok = false;
    sigaction(SIGILL, &old, nullptr);
    return ok;
}

CpuFacts readCpuFacts()
{
    CpuFacts facts;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return facts;
    const unsigned maxBasic = a;
    char vendor[13];
    // CPUID leaf 0 spreads the 12 vendor characters over EBX, EDX and ECX, in that order and
    // without a terminator.
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    vendor[12] = 0;

    // Kept apart because later CPUID queries overwrite a to d, while the Intel branch still needs
    // these leaf 1 values.
    unsigned ebx1 = 0, edx1 = 0;
    if (maxBasic != 0) {
        __cpuid(1, a, b, c, d);
        ebx1 = b;
        edx1 = d;
        if (d & (1u << 23)) facts.features |= CpuMMX;
        if (d & (1u << 25)) facts.features |= CpuSSE;
        if (d & (1u << 26)) facts.features |= CpuSSE2;
        if (c & (1u << 0)) facts.features |= CpuSSE3;
        if (c & (1u << 9)) facts.features |= CpuSSSE3;
        if (c & (1u << 19)) facts.features |= CpuSSE41;
        if (c & (1u << 20)) facts.features |= CpuSSE42;
    }
    // The highest extended leaf is asked for first, since a leaf beyond the supported range gives
    // no meaningful bits.
    unsigned maxExtended = __get_cpuid_max(0x80000000u, nullptr);
    unsigned ecxExt = 0, edxExt = 0;
    if (maxExtended >= 0x80000001u) {
        __cpuid(0x80000001u, a, b, c, d);
        ecxExt = c;
        edxExt = d;
    }
    if (std::strcmp(vendor, "GenuineIntel") == 0) {
        if (maxBasic != 0 && (edx1 & (1u << 28))) {
            // Starts as the logical processors per package, then is divided by the cores per
            // package from leaf 4: 16 and 8 give 2. A quotient of 0, as from 1 / 2, is raised to 1
            // below.
            facts.threadsPerCore = int32_t((ebx1 >> 16) & 0xFF);
            if (maxBasic >= 4) {
                __cpuid_count(4, 0, a, b, c, d);
                int32_t coresPerPackage = int32_t((a >> 26) + 1);
                facts.threadsPerCore /= coresPerPackage;
            }
            if (facts.threadsPerCore < 1) facts.threadsPerCore = 1;
        }
    } else if (std::strcmp(vendor, "AuthenticAMD") == 0) {
        if (edxExt & (1u << 30)) facts.features |= Cpu3DNowExt;
        if (ecxExt & (1u << 6)) facts.features |= CpuSSE4a;
    }
    if (facts.features & kCpuSseStateBits)
        facts.features = SystemInfo::applySseStateSupport(facts.features, osSavesSseState());
    return facts;
}
#else
CpuFacts readCpuFacts()
{
    return {};
}
#endif

bool readSmallInt(const std::string& path, long& value)
{
    std::ifstream in(path);
    if (!(in >> value)) return false;
    return true;
}

bool isCpuOnline(const std::string& cpuFolder)
{
    // Starts at 1 so that a CPU without the file counts as online.
    long online = 1;
    // cpu0 usually has no "online" file: it cannot be taken off line.
    std::ifstream in(cpuFolder + "/online");
    if (in) in >> online;
    return online != 0;
}

// Appends a sub-folder to a folder name.
void appendFolder(FileName& folder, const String& name)
{
    // The result ends in "/", so calls can be chained: "/home/u" with "Halcyra" becomes
    // "/home/u/Halcyra/".
    String path = folder.fullPath();
    if (path.empty() || path.back() != u'/') path.push_back(u'/');
    path += name;
    path.push_back(u'/');
    folder.assign(path);
}

bool makerFolderHelper(int32_t shellFolder, FileName& out, bool makerFolder, const char16_t* extra)
{
    // Built in a local so that the caller's name stays untouched when the special folder is
    // unknown.
    FileName folder;
    if (!getShellFolder(shellFolder, folder)) return false;
    if (makerFolder) {
        static const char* const kMakerName = "Halcyra";
        appendFolder(folder, libName().translate(kMakerName));
    }
    if (extra && extra[0]) appendFolder(folder, String(extra));
    out = folder;
    return true;
}

} // namespace

namespace SystemInfo {

int32_t osMajorVersion() { return g_osMajorVersion; }
int32_t interfaceLanguage() { return g_interfaceLanguage; }
int32_t physicalCoreCount() { return g_physicalCores; }
uint32_t cpuFeatures() { return g_cpuFeatures; }

std::string userLocaleName()
{
    // A variable that is set but empty is passed over like an unset one.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && value[0]) return value;
    }
    return "C";
}

int32_t languageIndexForLocale(std::string_view locale)
{
    const std::string lang = languagePart(locale);
    // "c" and "posix" count as English, which also covers the "C" that userLocaleName returns when
    // no variable is set.
    if (lang == "en" || lang == "c" || lang == "posix") return LangEnglish;
    if (lang == "fr") return LangFrench;
    if (lang == "de") return LangGerman;
    if (lang == "ja") return LangJapanese;
    if (lang == "es") return LangSpanish;
    if (lang == "it") return LangItalian;
    return LangOther;
}

const char* languageCodeForLocale(std::string_view locale)
{
    switch (languageIndexForLocale(locale)) {
    case LangGerman: return "DEU";
    case LangFrench: return "FRA";
    case LangItalian: return "ITA";
    case LangJapanese: return "JPN";
    case LangSpanish: return "SPA";
    // Covers LangOther as well as English, so "nl_NL" gives "ENG" although its index is LangOther.
    default: return "ENG";
    }
}

int32_t physicalCoresFrom(int32_t logical, int32_t threadsPerCore)
{
    if (threadsPerCore > 1) {
        // Integer division: 7 logical CPUs at 2 threads give 3 cores, and 1 at 2 gives 0, raised
        // to 1.
        int32_t cores = logical / threadsPerCore;
        return cores < 1 ? 1 : cores;
    }
    return logical < 1 ? 1 : logical;
}

int32_t countPhysicalCores(const std::string& sysCpuFolder)
{
    DIR* dir = ::opendir(sysCpuFolder.c_str());
    if (!dir) return 0;
    // Core ids repeat from package to package, so the pair is the key. Two threads of one core
    // share a pair and count once: 16 CPUs on 2 packages of 4 cores give 8.
    std::set<std::pair<long, long>> cores;
    while (dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        // Keeps "cpu0" or "cpu12"; the digit test below drops neighbours such as "cpufreq".
        if (std::strncmp(name, "cpu", 3) != 0 || !name[3]) continue;
        bool digits = true;
        for (const char* p = name + 3; *p; ++p) digits = digits && *p >= '0' && *p <= '9';
        if (!digits) continue;
        const std::string cpu = sysCpuFolder + "/" + name;
        if (!isCpuOnline(cpu)) continue;
        long package = 0, core = 0;
        if (!readSmallInt(cpu + "/topology/physical_package_id", package) ||
            !readSmallInt(cpu + "/topology/core_id", core))
            continue;
        cores.emplace(package, core);
    }
    ::closedir(dir);
    return int32_t(cores.size());
}

uint32_t applySseStateSupport(uint32_t features, bool osSavesSseState)
{
    return osSavesSseState ? features : (features & ~kCpuSseStateBits);
}

bool init()
{
    struct utsname info;
    if (::uname(&info) != 0) return false;
    char* end = nullptr;
    long major = std::strtol(info.release, &end, 10);
    // No leading digits were found. Both failure returns come before the first global is written,
    // which keeps the earlier values intact.
    if (end == info.release) return false;
    g_osMajorVersion = int32_t(major);

    g_interfaceLanguage = languageIndexForLocale(userLocaleName());

    long logical = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (logical < 1) logical = 1;
    CpuFacts facts = readCpuFacts();
    g_cpuFeatures = facts.features;
    // The kernel's topology knows the cores of every package; the processor's
    // own threads-per-core figure stands in when it cannot be read.
    int32_t cores = countPhysicalCores("/sys/devices/system/cpu");
    // A count of 0 means the folder gave no usable CPU; then 8 logical CPUs at 2 threads per core
    // give 4.
    g_physicalCores = cores > 0 ? cores : physicalCoresFrom(int32_t(logical), facts.threadsPerCore);
    return true;
}

} // namespace SystemInfo

void setLanguage(ResourceModule module, const char* code)
{
    g_resourceModule = module;
    const char* chosen = code;
    if (!chosen || !chosen[0]) {
        if (module) {
            chosen = SystemInfo::languageCodeForLocale(SystemInfo::userLocaleName());
        } else {
            // The marker byte 1 differs from an empty code, so getLanguageCode can tell "off" from
            // "not set yet".
            g_languageCode[0] = 1;
            g_languageCode[1] = 0;
            return;
        }
    }
    // strncpy adds no terminator when the code fills all 15 places, hence the explicit one below.
    std::strncpy(g_languageCode, chosen, sizeof g_languageCode - 1);
    g_languageCode[sizeof g_languageCode - 1] = 0;
}

const char* getLanguageCode()
{
    // Points into the shared buffer, so a later setLanguage changes the text a caller still holds.
    return g_languageCode[0] == 1 ? nullptr : g_languageCode;
}

ResourceModule getResourceModule()
{
    return g_resourceModule;
}

bool getDocumentsFolder(FileName& folder, bool makerFolder, const char16_t* extra)
{
    return makerFolderHelper(ShellFolderDocuments, folder, makerFolder, extra);
}

bool getCommonDocumentsFolder(FileName& folder, bool makerFolder, const char16_t* extra)
{
    return makerFolderHelper(ShellFolderCommonDocuments, folder, makerFolder, extra);
}

bool getCommonAppDataFolder(FileName& folder, bool makerFolder, const char16_t* extra)
{
    return makerFolderHelper(ShellFolderCommonAppData, folder, makerFolder, extra);
}

bool getProgramFilesFolder(FileName& folder, bool makerFolder, const char16_t* extra)
{
    return makerFolderHelper(ShellFolderProgramFiles, folder, makerFolder, extra);
}

bool getCommonFilesFolder(FileName& folder, bool makerFolder)
{
    return makerFolderHelper(ShellFolderCommonProgramFiles, folder, makerFolder, nullptr);
}

bool getDocumentsFolderPath(std::string& path, bool makerFolder, const char16_t* extra)
{
    FileName folder;
    if (!getDocumentsFolder(folder, makerFolder, extra)) return false;
    // Trailing slashes are stripped down to one character, so the root "/" survives.
    path = pathToNative(folder.fullPath());
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return true;
}

bool initCom()
{
    return true;
}

} // namespace Hcy::GP
