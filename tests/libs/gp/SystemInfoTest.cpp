/*
 * Checks how the library reads the machine and the user's setup: locale to interface language,
 * processor and core counts, SSE feature bits, and the standard folders. Most tests feed made-up
 * input to a helper or replace environment variables for one scope, so their results don't depend
 * on the host. Where real hardware is asked, only bounds and relations are checked. The language
 * setting is shared by the whole process, so the language tests set the variables first and then
 * call init() or setLanguage().
 */
#include "libs/gp/SystemInfo.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "libs/gp/FileName.h"
#include "tests/support/TempDir.h"

using namespace Hcy::GP;

namespace {

using TestSupport::ScopedEnv;

TEST(SystemInfoTest, LanguageFromLocale)
{
    struct Case {
        const char* locale;
        int32_t index;
        const char* code;
    };
    // Territory, encoding and modifier don't affect the result: "es_MX@euro" counts as "es". A
    // language without an entry, such as "pt", gets index LangOther but still the code "ENG". "C"
    // and "POSIX" count as real English, while an empty locale is LangOther.
    const Case cases[] = {
        {"de_AT.UTF-8", LangGerman, "DEU"}, {"de", LangGerman, "DEU"},
        {"pt", LangOther, "ENG"},           {"pt_BR.UTF-8", LangOther, "ENG"},
        {"en_GB.UTF-8", LangEnglish, "ENG"}, {"C", LangEnglish, "ENG"},
        {"POSIX", LangEnglish, "ENG"},       {"fr_CA", LangFrench, "FRA"},
        {"ja_JP.eucJP", LangJapanese, "JPN"}, {"es_MX@euro", LangSpanish, "SPA"},
        {"it_IT", LangItalian, "ITA"},       {"", LangOther, "ENG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(SystemInfo::languageIndexForLocale(c.locale), c.index);
        EXPECT_STREQ(SystemInfo::languageCodeForLocale(c.locale), c.code);
    }
}

TEST(SystemInfoTest, InitReadsTheLocaleFromTheEnvironment)
{
    // LC_ALL outranks LC_MESSAGES, which outranks LANG. With LC_ALL out of the way the German
    // value must win; had LANG been used, the Portuguese one would give LangOther.
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", "de_AT.UTF-8");
    ScopedEnv lang("LANG", "pt_PT.UTF-8");
    ASSERT_TRUE(SystemInfo::init());
    EXPECT_EQ(SystemInfo::interfaceLanguage(), LangGerman);
    {
        // A second init() must read the environment again instead of keeping the German result.
        ScopedEnv overrideAll("LC_ALL", "pt_PT.UTF-8");
        ASSERT_TRUE(SystemInfo::init());
        EXPECT_EQ(SystemInfo::interfaceLanguage(), LangOther);
    }
    EXPECT_GT(SystemInfo::osMajorVersion(), 2);
    EXPECT_GE(SystemInfo::physicalCoreCount(), 1);
    EXPECT_LE(SystemInfo::physicalCoreCount(), int32_t(std::thread::hardware_concurrency()));
#if defined(__x86_64__)
    // Every x86-64 processor has MMX, SSE and SSE2.
    EXPECT_EQ(SystemInfo::cpuFeatures() & (CpuMMX | CpuSSE | CpuSSE2), CpuMMX | CpuSSE | CpuSSE2);
#endif
    EXPECT_EQ(SystemInfo::cpuFeatures() & CpuAltiVec, 0u);
}

TEST(SystemInfoTest, PhysicalCoresFromThreadsPerCore)
{
    EXPECT_EQ(SystemInfo::physicalCoresFrom(4, 2), 2);
    // One logical processor with two threads per core divides to 0, so the result is raised to 1.
    // 6 / 4 below rounds down to 1.
    EXPECT_EQ(SystemInfo::physicalCoresFrom(1, 2), 1);
    EXPECT_EQ(SystemInfo::physicalCoresFrom(8, 1), 8);
    EXPECT_EQ(SystemInfo::physicalCoresFrom(6, 4), 1);
}

TEST(SystemInfoTest, CountsCoresFromTheKernelTopology)
{
    TestSupport::TempDir dir;
    // Two packages; package 0 has two cores with two threads each, package 1
    // one core; cpu5 is off line; "cpufreq" and "cpuidle" are no CPUs.
    struct Cpu {
        int n, package, core;
        const char* online;
    };
    // The distinct package and core pairs on line are (0,0), (0,1) and (1,0), hence 3. Counting
    // core ids alone would give 2, and including cpu5 would give 4. cpu0 has no "online" file and
    // still counts.
    const Cpu cpus[] = {{0, 0, 0, nullptr}, {1, 0, 0, "1\n"}, {2, 0, 1, "1\n"}, {3, 0, 1, "1\n"},
                        {4, 1, 0, "1\n"},   {5, 1, 7, "0\n"}};
    for (const Cpu& c : cpus) {
        const std::string cpu = "cpu" + std::to_string(c.n);
        dir.write(cpu + "/topology/physical_package_id", std::to_string(c.package) + "\n");
        dir.write(cpu + "/topology/core_id", std::to_string(c.core) + "\n");
        if (c.online) dir.write(cpu + "/online", c.online);
    }
    dir.write("cpufreq/policy0/x", "");
    dir.write("cpuidle/state", "");
    dir.write("online", "0-4\n");
    EXPECT_EQ(SystemInfo::countPhysicalCores(dir.str()), 3);
    // 0 means the topology could not be read, which is why the check of the real machine is
    // skipped for it.
    EXPECT_EQ(SystemInfo::countPhysicalCores((dir / "missing").string()), 0);
    // The machine's own topology agrees with its logical count.
    int32_t real = SystemInfo::countPhysicalCores("/sys/devices/system/cpu");
    if (real > 0) {
        EXPECT_LE(real, int32_t(std::thread::hardware_concurrency()));
    }
}

TEST(SystemInfoTest, SseBitsNeedTheSystemToSaveSseState)
{
    const uint32_t sse2Cpu = CpuMMX | CpuSSE | CpuSSE2 | CpuSSE3 | Cpu3DNowExt;
    EXPECT_EQ(SystemInfo::applySseStateSupport(sse2Cpu, true), sse2Cpu);
    EXPECT_EQ(SystemInfo::applySseStateSupport(sse2Cpu, false), CpuMMX | Cpu3DNowExt);
    // SSE4a stays set although SSE, SSE2 and SSE3 are cleared.
    EXPECT_EQ(SystemInfo::applySseStateSupport(0x1FF, false), CpuMMX | Cpu3DNowExt | CpuSSE4a);
}

TEST(SystemInfoTest, LanguageChoice)
{
    ScopedEnv all("LC_ALL", "it_CH.UTF-8");
    // The setting keeps this address, not a copy, as the pointer comparison below shows.
    static const ResourceTable module;
    setLanguage(&module, "XYZ");
    EXPECT_STREQ(getLanguageCode(), "XYZ");
    EXPECT_EQ(getResourceModule(), &module);
    // With a module, a null or empty code falls back to the locale, here Italian.
    setLanguage(&module, nullptr);
    EXPECT_STREQ(getLanguageCode(), "ITA");
    setLanguage(&module, "");
    EXPECT_STREQ(getLanguageCode(), "ITA");
    setLanguage(nullptr, "JPN");
    EXPECT_STREQ(getLanguageCode(), "JPN");
    // The stored code is cut to 15 characters.
    setLanguage(nullptr, "A-very-long-language-code");
    EXPECT_STREQ(getLanguageCode(), "A-very-long-lan");
    // With neither module nor code there is no fallback to the locale, and the language code
    // becomes null.
    setLanguage(nullptr, nullptr);
    EXPECT_EQ(getLanguageCode(), nullptr);
    setLanguage(nullptr, "");
    EXPECT_EQ(getLanguageCode(), nullptr);
}

TEST(SystemInfoTest, MakerFoldersInsideTheDocumentsFolder)
{
    TestSupport::TempDir dir;
    const std::string home = dir.str();
    dir.write(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    // Both variables point into the temporary folder, so the user's own folder settings play no
    // part.
    ScopedEnv homeEnv("HOME", home.c_str());
    ScopedEnv config("XDG_CONFIG_HOME", (home + "/.config").c_str());

    FileName folder;
    ASSERT_TRUE(getDocumentsFolder(folder, true, u"Sorvane 2.1.2"));
    EXPECT_EQ(toUtf8(folder.fullPath()), home + "/Dokumente/Halcyra/Sorvane 2.1.2/");
    EXPECT_EQ(folder.kind(), FileName::Folder);
    // The flag adds the maker's folder and the name adds one below it; without either, the plain
    // documents folder remains.
    ASSERT_TRUE(getDocumentsFolder(folder, false, u""));
    EXPECT_EQ(toUtf8(folder.fullPath()), home + "/Dokumente/");
    ASSERT_TRUE(getDocumentsFolder(folder, true));
    EXPECT_EQ(toUtf8(folder.fullPath()), home + "/Dokumente/Halcyra/");
    std::string path;
    ASSERT_TRUE(getDocumentsFolderPath(path, true, u"Sorvane 2.1.2"));
    // The string form has no trailing slash, unlike the FileName form.
    EXPECT_EQ(path, home + "/Dokumente/Halcyra/Sorvane 2.1.2");
    // Nothing is created.
    EXPECT_FALSE(std::filesystem::exists(home + "/Dokumente"));

    ASSERT_TRUE(getCommonAppDataFolder(folder, true, u"Sorvane 2"));
    EXPECT_NE(toUtf8(folder.fullPath()).find("/Halcyra/Sorvane 2/"), std::string::npos);
    EXPECT_TRUE(initCom());
}

} // namespace
