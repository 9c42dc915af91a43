#pragma once
// Facts about the computer, gathered once at library start-up (and again at
// application start, giving the same values): the operating system's major
// version, the interface language, the physical core count and the CPU's
// instruction-set features. Beside them: the language code of the
// localisation tables and the helpers naming the maker's folders.

#include <cstdint>
#include <string>
#include <string_view>

#include "libs/gp/Resources.h"
#include "libs/gp/String.h"

namespace Hcy::GP {

class FileName;

// Bits of the CPU feature word.
enum CpuFeature : uint32_t {
    CpuMMX = 1u << 0,
    CpuSSE = 1u << 1,
    Cpu3DNowExt = 1u << 2,  // AMD only
    CpuSSE2 = 1u << 3,
    CpuSSE3 = 1u << 4,
    CpuSSSE3 = 1u << 5,
    CpuSSE4a = 1u << 6,     // AMD only
    CpuSSE41 = 1u << 7,
    CpuSSE42 = 1u << 8,
    CpuAltiVec = 1u << 16,  // never set on x86
};
// The bits that need the operating system to save the SSE registers.
constexpr uint32_t kCpuSseStateBits = CpuSSE | CpuSSE2 | CpuSSE3 | CpuSSSE3 | CpuSSE41 | CpuSSE42;

// Interface language indices.
enum InterfaceLanguage : int32_t {
    LangEnglish = 0, LangFrench = 1, LangGerman = 2, LangJapanese = 3, LangSpanish = 4,
    LangOther = 5, LangItalian = 6,
};

namespace SystemInfo {

// Gathers every fact; false when the system version cannot be read (the
// values then stay as they were).
bool init();

int32_t osMajorVersion();      // the kernel's major version on Linux
int32_t interfaceLanguage();   // InterfaceLanguage
int32_t physicalCoreCount();   // at least 1
uint32_t cpuFeatures();        // CpuFeature bits

// ---- the pieces of `init`, open for tests ----------------------------------
// The user's default locale name: LC_ALL, else LC_MESSAGES, else LANG
// ("C" when none is set).
std::string userLocaleName();
// Index from a POSIX locale name ("de_AT.UTF-8" gives LangGerman).
int32_t languageIndexForLocale(std::string_view locale);
// Code of the localisation tables for a locale ("DEU", "FRA", "ITA", "JPN",
// "SPA", else "ENG").
const char* languageCodeForLocale(std::string_view locale);
// logical / threadsPerCore when threadsPerCore > 1 (at least 1), else logical.
int32_t physicalCoresFrom(int32_t logical, int32_t threadsPerCore);
// Distinct (package, core) pairs of the online CPUs described below a
// "/sys/devices/system/cpu"-shaped folder; 0 when it cannot be read.
int32_t countPhysicalCores(const std::string& sysCpuFolder);
// The feature word with the SSE-state bits cleared when the operating system
// does not save the SSE registers.
uint32_t applySseStateSupport(uint32_t features, bool osSavesSseState);

} // namespace SystemInfo

// ---- language of the localisation tables -----------------------------------
// The resource module from which catalogues are read (Resources.h). With a
// module given to `setLanguage` its table is searched; "no module" is null.
using ResourceModule = ModuleHandle;

// With a module: a non-empty code is kept, an empty or null code is chosen
// from the user's locale. Without a module: a non-empty code is kept,
// otherwise localisation is switched off. At most 15 characters are kept.
void setLanguage(ResourceModule module, const char* code);
// The code, or null when localisation is off.
const char* getLanguageCode();
ResourceModule getResourceModule();

// ---- the maker's folders ---------------------------------------------------
// Each fills `folder` with the special folder, then (with `makerFolder`) the
// maker's folder "Halcyra" (translated through the "lib" table), then the
// extra folder when given and not empty. Nothing is created. False (and
// `folder` untouched) when the special folder is not known.
bool getDocumentsFolder(FileName& folder, bool makerFolder, const char16_t* extra = nullptr);
bool getCommonDocumentsFolder(FileName& folder, bool makerFolder, const char16_t* extra = nullptr);
bool getCommonAppDataFolder(FileName& folder, bool makerFolder, const char16_t* extra = nullptr);
bool getProgramFilesFolder(FileName& folder, bool makerFolder, const char16_t* extra = nullptr);
bool getCommonFilesFolder(FileName& folder, bool makerFolder);
// The same as a path text (no trailing "/"), for code that has no FileName.
bool getDocumentsFolderPath(std::string& path, bool makerFolder, const char16_t* extra = nullptr);

// COM has no counterpart here; kept for the start-up sequence of the GUI
// thread. Always true.
bool initCom();

} // namespace Hcy::GP
