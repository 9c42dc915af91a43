#pragma once
// Shared pieces of the IPC tests: a fixture with a private runtime folder that
// captures the IPC debug channels, an echo server and a silent one, and the
// process's descriptor count.

#include "libs/ipc/Port.h"

#include "libs/gp/DebugOutput.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace IpcTestSupport {

// Each test gets a private runtime folder and captures the IPC channels.
class IpcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Hcy::IPC::setRuntimeFolder((m_dir.path() / "run").string());
        Hcy::GP::setDebugChannelEnabled("IPC.Port", true);
        Hcy::GP::setDebugOutputSink([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(m_linesMutex);
            m_lines.emplace_back(line);
        });
    }
    void TearDown() override
    {
        Hcy::GP::setDebugOutputSink({});
        Hcy::GP::setDebugChannelEnabled("IPC.Port", false);
        Hcy::IPC::setRuntimeFolder({});
    }
    bool logged(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_linesMutex);
        for (const auto& l : m_lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Index of the first captured line from `from` on that holds the text.
    size_t indexOf(const std::string& text, size_t from)
    {
        std::lock_guard<std::mutex> lock(m_linesMutex);
        for (size_t i = from; i < m_lines.size(); ++i)
            if (m_lines[i].find(text) != std::string::npos)
                return i;
        return std::string::npos;
    }

    TestSupport::TempDir m_dir;
    std::mutex m_linesMutex;
    std::vector<std::string> m_lines;
};

// A receive port that records messages and answers "re:" + message.
struct EchoServer {
    explicit EchoServer(const char* name) : port(name) {}
    bool start()
    {
        if (!port.create(buffer, sizeof buffer))
            return false;
        port.start([this](uint32_t size, const void** reply, uint32_t* replySize) {
            std::string msg(buffer, size);
            {
                std::lock_guard<std::mutex> lock(mutex);
                received.push_back(msg);
            }
            replyText = "re:" + msg;
            *reply = replyText.data();
            *replySize = uint32_t(replyText.size());
            return 0;
        });
        return true;
    }
    void shutDown()
    {
        port.stop();
        port.close();
    }
    std::vector<std::string> messages()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    Hcy::IPC::ReceivePort port;
    char buffer[64];
    std::mutex mutex;
    std::vector<std::string> received;
    std::string replyText;
};

// A receive port that takes every message and never replies.
struct SilentServer {
    explicit SilentServer(const char* name) : port(name) {}
    bool start()
    {
        if (!port.create(buffer, sizeof buffer))
            return false;
        port.start([](uint32_t, const void**, uint32_t*) { return 0; });
        return true;
    }
    void shutDown()
    {
        port.stop();
        port.close();
    }
    Hcy::IPC::ReceivePort port;
    char buffer[16];
};

// Descriptors the process holds open now.
inline size_t openDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// What each open descriptor refers to, for a failure message.
inline std::string describeDescriptors()
{
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        text += entry.path().filename().string() + " -> " + std::filesystem::read_symlink(entry.path(), ec).string() + "\n";
    }
    return text;
}

} // namespace IpcTestSupport
