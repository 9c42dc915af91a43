/*
 * Gives the settings tests a prepared environment and a way to look at what was logged. The
 * fixture points the registry stores and the log at a temporary folder, then attaches a sink that
 * keeps each entry's text. Tear-down undoes this in turn, so that the next test starts from global
 * state of its own.
 */
#pragma once
// Helpers of the settings tests: an open log in a temporary folder whose
// entries are captured, and file helpers.

#include "Base/Settings/SettingsKeyRegistry.h"
#include "Base/Utils/Log.h"
#include "libs/gp/FileName.h"
#include "libs/gp/Registry.h"
#include "libs/xml/Init_XML.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace SettingsTest {

// Collects entry texts under a mutex, because entries may arrive from another thread than the one
// that reads them. Readers get a copy of the list and can walk it without the lock.
class CapturingSink : public LogSink {
public:
    void onLogEntry(const LogEntry& e) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(Hcy::GP::toUtf8(e.text));
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    size_t count(const std::string& prefix)
    {
        size_t n = 0;
        // Works on the copy from lines(), which takes the mutex itself; holding it here too would
        // block, as std::mutex is not recursive. An empty prefix counts every line.
        for (const std::string& l : lines())
            if (l.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Registry keys registered, XML ready, a log open at debug verbosity whose
// entries land in `log`.
class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        initSettingsRegistry();
        ensureXMLPlatform();
        Hcy::GP::setUserStoreFolder((dir / "user").string());
        Hcy::GP::setMachineStoreFolder((dir / "machine").string());
        Hcy::GP::Registry::open("Software\\Halcyra\\SorvaneSettingsTest", "Software\\Halcyra\\SorvaneSettingsTest");
        ASSERT_TRUE(Hcy::GP::Registry::writeNumber("Log.Verbosity", 4, 0));
        ASSERT_TRUE(openLogAtPath((dir / "Sorvane.log").string()));
        addLogSink(&log);
        // Drops whatever was captured during set-up, so that counts in a test start at zero.
        log.clear();
    }
    void TearDown() override
    {
        // The sink is a member of the fixture and has to leave the log's list before it is
        // destroyed.
        removeLogSink(&log);
        closeLog();
        Hcy::GP::Registry::close();
        Hcy::GP::setUserStoreFolder("");
        Hcy::GP::setMachineStoreFolder("");
    }

    Hcy::GP::FileName fileName(const std::string& leaf) const { return Hcy::GP::FileName(Hcy::GP::W((dir / leaf).string())); }
    std::string path(const std::string& leaf) const { return (dir / leaf).string(); }

    TestSupport::TempDir dir;
    CapturingSink log;
};

inline const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n";

// A settings document around the given entry lines.
inline std::string settingsDocument(const std::string& entries)
{
    return kHeader + "<HcyXML><SorvaneSettings>" + entries + "</SorvaneSettings>\n</HcyXML>\n";
}

} // namespace SettingsTest
