#pragma once
// Debian's command-line encoders, for fixtures from other producers than
// the libraries the tests link (EncodedAudio.h): ffmpeg's own AAC, Vorbis
// and FLAC encoders and its libshine MP3 encoder each write files their own
// way. scripts/setup installs ffmpeg; a test that needs it skips, saying
// so, where it is missing.
//
//     if (!TestSupport::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
//     TestSupport::ffmpegEncode(wav, mp3, {"-c:a", "libshine", "-b:a", "128k"});
//
// The program runs from an argument vector, never through a shell, with
// its output discarded.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace TestSupport {

// Whether `program` is an executable file in a folder of PATH.
inline bool haveProgram(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t from = 0;
    while (from <= folders.size()) {
        const size_t to = std::min(folders.find(':', from), folders.size());
        const std::string folder = folders.substr(from, to - from);
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
        from = to + 1;
    }
    return false;
}

// Runs argv (argv[0] looked up on PATH) with stdin, stdout and stderr on
// /dev/null; true when it ran and exited with 0.
inline bool runProgram(const std::vector<std::string>& argv)
{
    if (argv.empty()) return false;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ffmpeg reads `source` and writes `target` with the arguments between
// (codec, rate, channels, options); false when ffmpeg is missing, lacks
// the encoder or fails.
inline bool ffmpegEncode(const std::string& source, const std::string& target, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(target);
    return runProgram(argv);
}

} // namespace TestSupport
