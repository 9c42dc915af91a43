#pragma once
// What the benchmarks that start the program as a process share: which
// program (the build's, or the one SORVANE_PROGRAM names, a build to compare
// with), starting it with an environment of the benchmark's choosing, and
// the seconds since a moment.

#include <fcntl.h>
#include <spawn.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace ProgramProcesses {

using Clock = std::chrono::steady_clock;

inline std::string programPath(const char* built)
{
    const char* named = std::getenv("SORVANE_PROGRAM");
    return named && *named ? named : built;
}

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts `command` (argv[0] a path) with exactly `environment`, its output
// discarded; -1 when it could not be started.
inline pid_t spawn(const std::vector<std::string>& command, const std::vector<std::string>& environment)
{
    std::vector<char*> argv, envp;
    std::vector<std::string> args = command, env = environment;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace ProgramProcesses
