#pragma once
// A named pipe where an audio file is expected, and a call on it run in a
// thread of its own with a time limit: a reader that opens it as a plain
// file waits for a writer for good. Past the limit the pipe's other end is
// opened and closed once, which lets such an open go on (and read an end of
// file), so that a regression fails the test instead of hanging it.

#include <sys/stat.h>

#include <chrono>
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

// Runs `call` with the limit; see above.
inline TrapResult runAgainstPipe(const std::filesystem::path& pipe, const std::function<bool()>& call,
                                 std::chrono::seconds limit = std::chrono::seconds(20))
{
    std::packaged_task<bool()> task(call);
    std::future<bool> done = task.get_future();
    std::thread worker(std::move(task));
    TrapResult result;
    result.prompt = done.wait_for(limit) == std::future_status::ready;
    if (!result.prompt) {
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    // Each release is given time: a reader freed this way reads an end of
    // file only while no writer holds the pipe.
    while (done.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        // A reader waits in its open: a writer that comes and goes frees it.
        // A writer waiting would be freed by a reader the same way.
        for (int how : {O_WRONLY | O_NONBLOCK, O_RDONLY | O_NONBLOCK}) {
            const int fd = ::open(pipe.c_str(), how | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    worker.join();
    result.answer = done.get();
    return result;
}

} // namespace TestSupport
