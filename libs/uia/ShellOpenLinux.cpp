// Handing documents and addresses to the desktop: xdg-open, started with an
// argument vector (never through a shell, so no text is ever parsed as a
// command) and waited for; its exit status is the answer. There is no "open
// with" chooser to fall back on: a file the desktop cannot open gives false.

#include "libs/uia/Application.h"

#include "libs/gp/LibraryLog.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

extern char** environ;

namespace Hcy::UIA {

namespace {

void logRefusal(const std::string& what, const std::string& text)
{
    Hcy::GP::writeLibraryLog(Hcy::GP::kLogWarning, Hcy::GP::W("Not opened (" + what + "): " + text));
}

// Runs the opener on one argument; true when it exits with 0.
bool runOpener(const std::string& argument)
{
    char program[] = "xdg-open";
    std::string copy = argument;
    char* argv[] = {program, copy.data(), nullptr};
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    if (error != 0) {
        Hcy::GP::writeLibraryLog(Hcy::GP::kLogError,
                                 Hcy::GP::W(std::string("xdg-open could not be started: ") + std::strerror(error)));
        return false;
    }
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool endsWithNoCase(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && ::strncasecmp(text.c_str() + text.size() - n, suffix, n) == 0;
}

} // namespace

bool AppModule::shellOpen(const char* text)
{
    if (!text || !text[0]) return false;
    std::string url = text;
    if (Application* application = getApplication()) application->rewriteUrl(url);
    // The opener would take a leading "-" as one of its options.
    if (url.empty() || url[0] == '-') {
        logRefusal("it would be read as an option", url);
        return false;
    }
    return runOpener(url);
}

bool AppModule::openFile(const Hcy::GP::FileName& file)
{
    if (file.isEmpty()) return false;
    const std::string path = Hcy::GP::pathToNative(file.fullPath());
    if (path.empty()) return false;
    if (path[0] == '-') {
        logRefusal("it would be read as an option", path);
        return false;
    }
    // The opener runs what it is given when it is a program or a desktop
    // entry: only documents are opened.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        logRefusal("no regular file", path);
        return false;
    }
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
        logRefusal("an executable file", path);
        return false;
    }
    if (endsWithNoCase(path, ".desktop")) {
        logRefusal("a desktop entry", path);
        return false;
    }
    return runOpener(path);
}

} // namespace Hcy::UIA
