#pragma once
// A named pipe where an audio file is expected, and a call on it run in a
// thread of its own with a time limit: a reader that opens it as a plain
// file waits for a writer for good. Past the limit the pipe's other end is
// opened and closed, which lets such an open go on (and read an end of
// file), so that a regression fails the test instead of hanging it.

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

namespace TestSupport {

// Makes a FIFO at `path`; false when it could not be made.
inline bool makeNamedPipe(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

struct TrapResult {
    // Whether the call came back within the limit.
    bool prompt = false;
    // What it answered (after the release, when it was not prompt).
    bool answer = false;
};

// Runs `call` with the limit; see above. A call that the release does not
// free either (a reader looping on the pipe) ends the test program with a
// message: a hang would only end at the runner's timeout, saying nothing.
inline TrapResult runAgainstPipe(const std::filesystem::path& pipe, const std::function<bool()>& call,
                                 std::chrono::seconds limit = std::chrono::seconds(10))
{
    std::packaged_task<bool()> task(call);
    std::future<bool> done = task.get_future();
    std::thread worker(std::move(task));
    TrapResult result;
    result.prompt = done.wait_for(limit) == std::future_status::ready;
    // Each release is given time: a reader freed this way reads an end of
    // file only while no writer holds the pipe. A writer waiting is freed
    // by a reader the same way.
    for (int release = 0; release < 8 && done.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
         ++release) {
        for (int how : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
            const int fd = ::open(pipe.c_str(), how | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
        done.wait_for(std::chrono::seconds(2));
    }
    if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: a call on the named pipe %s still waits after its release\n", pipe.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    worker.join();
    result.answer = done.get();
    return result;
}

} // namespace TestSupport
