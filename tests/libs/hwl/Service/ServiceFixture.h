/*
 * Gives each test its own IPC runtime folder and a captured log channel, and puts the global
 * settings back afterwards so that nothing carries over to the next test. The debug sink appends
 * to m_lines under m_linesLock, which logged() takes as well, so lines may arrive from other
 * threads while a test counts them. Results that arrive asynchronously can be polled with
 * eventually().
 */
#pragma once
// The hardware-service tests' fixture: a private IPC runtime folder, the
// proxies' log channel captured, no service launcher.

#include "libs/gp/DebugOutput.h"
#include "libs/hwl/Service/HWLController.h"
#include "libs/ipc/Port.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ServiceTest : public ::testing::Test {
public:
    void SetUp() override
    {
        Hcy::IPC::setRuntimeFolder((m_dir.path() / "run").string());
        Hcy::GP::setDebugChannelEnabled(Hcy::HWL2::Controller::kLogChannel, true);
        Hcy::GP::setDebugOutputSink([this](std::string_view line) {
            std::lock_guard<std::mutex> hold(m_linesLock);
            m_lines.emplace_back(line);
        });
        Hcy::HWL2::Controller::setServiceStarter({});
    }
    void TearDown() override
    {
        Hcy::HWL2::Controller::setServiceStarter({});
        // The sink captures this, so it has to go before the fixture's members are destroyed.
        Hcy::GP::setDebugOutputSink({});
        Hcy::GP::setDebugChannelEnabled(Hcy::HWL2::Controller::kLogChannel, false);
        Hcy::IPC::setRuntimeFolder({});
    }
    size_t logged(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(m_linesLock);
        size_t n = 0;
        // Counts lines, not occurrences: a line holding the text twice adds one.
        for (const std::string& line : m_lines) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    static bool eventually(const std::function<bool()>& condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    TestSupport::TempDir m_dir;
    std::mutex m_linesLock;
    std::vector<std::string> m_lines;
};

