// A saved settings file survives a power loss only when the folder that the
// new file was renamed into is flushed after the rename. The order of those
// calls cannot be seen in the files, so this test puts its own rename and
// fsync in front of the C library's and records what the save asks for.

#include "Base/Settings/SettingsStore.h"
#include "SettingsTestSupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Call {
    std::string what;   // "rename <to>" or "fsync folder <path>"
};

std::mutex g_callsLock;
std::vector<Call> g_calls;
bool g_recording = false;

void record(std::string what)
{
    std::lock_guard<std::mutex> hold(g_callsLock);
    if (g_recording) g_calls.push_back({std::move(what)});
}

template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int rename(const char* from, const char* to)
{
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    const int result = real(from, to);
    if (result == 0) record(std::string("rename ") + to);
    return result;
}

extern "C" int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        char path[PATH_MAX] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
        record("fsync folder " + std::string(path, n > 0 ? size_t(n) : 0));
    }
    return real(fd);
}

namespace {

using SettingsFileSyncTest = SettingsTest::SettingsFixture;

TEST_F(SettingsFileSyncTest, FolderIsFlushedAfterTheNewFileIsRenamedIntoIt)
{
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    for (bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
        {
            std::lock_guard<std::mutex> hold(g_callsLock);
            g_calls.clear();
            g_recording = true;
        }
        SettingsStore store;
        ASSERT_TRUE(store.save(fileName("s.qsi"), 0xFFFFFFFFu));
        std::vector<Call> calls;
        {
            std::lock_guard<std::mutex> hold(g_callsLock);
            g_recording = false;
            calls = g_calls;
        }
        std::vector<std::string> seen;
        for (const Call& c : calls) seen.push_back(c.what);
        const std::vector<std::string> expected = {"rename " + path("s.qsi"), "fsync folder " + folder};
        EXPECT_EQ(seen, expected);
    }
}

} // namespace
