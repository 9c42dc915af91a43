#pragma once
// An xdg-open of our own for the application's tests, first on PATH while
// it lives: it appends each argument it got, one per line, to a file.

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace AppShellTest {

// An xdg-open of our own, first on PATH: it appends each argument it got,
// one per line, to $OPENER_LOG.
class FakeOpener {
public:
    FakeOpener()
        : m_path("PATH", (dir.path() / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")),
          m_log("OPENER_LOG", (dir.path() / "opened.txt").string())
    {
        std::filesystem::create_directories(dir.path() / "bin");
        const std::filesystem::path script = dir.path() / "bin" / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$OPENER_LOG\"; done\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    // The arguments once `count` lines arrived (the opener is not waited
    // for), or what arrived within a generous bound.
    std::vector<std::string> opened(size_t count) const
    {
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            lines.clear();
            std::ifstream in(dir.path() / "opened.txt");
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return lines;
    }

    TestSupport::TempDir dir;

private:
    TestSupport::ScopedEnv m_path, m_log;
};


} // namespace AppShellTest
