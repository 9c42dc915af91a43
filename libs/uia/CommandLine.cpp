/*
 * Splits the process's arguments and feeds them one by one to parseParam, which records what the
 * command line asks for. The state carried between calls is lastSwitch: it decides where the next
 * plain value goes, so arguments must arrive in order. The last one must be flagged, as that is
 * when an undecided command is settled.
 */
#include "libs/uia/CommandLine.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace Hcy::UIA {

namespace {

struct SwitchName {
    const char* name;
    uint32_t bit;
};

// In the order they are tried.
constexpr SwitchName kSwitches[] = {
    {"register", CommandLineInfo::ShellRegister},   {"regserver", CommandLineInfo::ShellRegister},
    {"unregister", CommandLineInfo::ShellUnregister}, {"unregserver", CommandLineInfo::ShellUnregister},
    {"p", CommandLineInfo::ShellPrint},             {"pt", CommandLineInfo::ShellPrintTo},
};

// Exact comparison; a unit outside 1-127 never matches.
bool sameName(const Hcy::GP::String& text, const char* name)
{
    return Hcy::GP::compareWideToNarrowNoCase(text.c_str(), name, true) == 0;
}

constexpr const char* kGuestSwitch = "guest";

bool isSwitchName(const Hcy::GP::String& text)
{
    for (const SwitchName& s : kSwitches)
        if (sameName(text, s.name)) return true;
    return sameName(text, kGuestSwitch);
}

} // namespace

bool CommandLineInfo::parseParam(const Hcy::GP::String& argument, bool isSwitch, bool isLast)
{
    if (isSwitch) {
        lastSwitch = 0;
        if (sameName(argument, kGuestSwitch)) guestStart = true;
        for (const SwitchName& s : kSwitches) {
            if (sameName(argument, s.name)) {
                lastSwitch = s.bit;
                // The bit is added to the start value, not put in its place: "p" alone gives 4 |
                // 16 = 20. Test single bits here rather than comparing the whole value.
                shellCommand |= s.bit;
                break;
            }
        }
    } else {
        switch (lastSwitch) {
        case 0:
        case ShellUndecided:
        case ShellOpenFile:
        case ShellPrint:
            fileName = longPathForm(argument);
            break;
        case ShellPrintTo: {
            Hcy::GP::String* free = nullptr;
            // An empty string marks a free slot, so the values after "pt" fill the array from the
            // front.
            for (auto& extra : extraArguments) {
                if (extra.empty()) {
                    free = &extra;
                    break;
                }
            }
            if (!free) return false;
            *free = longPathForm(argument);
            break;
        }
        default:
            return false;
        }
    }
    if (isLast && shellCommand == ShellUndecided) shellCommand = fileName.empty() ? ShellNothing : ShellOpenFile;
    return true;
}

Hcy::GP::String longPathForm(const Hcy::GP::String& argument)
{
    const std::string native = Hcy::GP::pathToNative(argument);
    if (native.empty()) return argument;
    // Given a null buffer, realpath allocates the result itself, so it must be freed once it has
    // been converted. It fails for a path that does not exist.
    char* resolved = ::realpath(native.c_str(), nullptr);
    if (!resolved) return argument;
    Hcy::GP::String result = Hcy::GP::pathFromNative(resolved);
    std::free(resolved);
    return result;
}

void parseCommandLine(CommandLineInfo& info, const std::vector<std::string>& args)
{
    // With nothing after the program name the loop never runs, and shellCommand keeps its start
    // value ShellUndecided.
    for (size_t i = 1; i < args.size(); ++i) {
        const Hcy::GP::String argument = Hcy::GP::pathFromNative(args[i]);
        const bool isLast = i + 1 == args.size();
        bool isSwitch = false;
        Hcy::GP::String rest;
        if (!argument.empty() && (argument[0] == u'-' || argument[0] == u'/')) {
            rest = argument.substr(1);
            // "/" is also how every absolute path starts: it makes a switch
            // only of the switch names themselves.
            isSwitch = argument[0] == u'-' || isSwitchName(rest);
        }
        // The result is not looked at: a refused value is skipped and the remaining arguments are
        // still read.
        info.parseParam(isSwitch ? rest : argument, isSwitch, isLast);
    }
}

void parseCommandLine(CommandLineInfo& info)
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    // Each argument ends with a zero byte, and empty ones are kept: the bytes a, 0, 0, b, 0 give
    // "a", "" and "b".
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.emplace_back(all, start, end - start);
        start = end + 1;
    }
    parseCommandLine(info, args);
}

} // namespace Hcy::UIA
