#pragma once
// The program's command line: what it asks for (a file to open, one of the
// registration switches, the "p" and "pt" switches with their values, a
// guest start).
//
// Arguments after the program name are read in order. One that starts with
// "-" is a switch (the rest is its name); one that starts with "/" is a
// switch only when the rest is exactly one of the switch names, otherwise it
// is an absolute path. Switch names are compared exactly, case included.
// File arguments are kept in their long form (the real path, when the file
// exists; else as given).
//
// GUI thread.

#include <cstdint>
#include <string>
#include <vector>

#include "libs/gp/String.h"

namespace Hcy::UIA {

class CommandLineInfo {
public:
    // Bits of shellCommand (and the value of lastSwitch after a switch).
    enum ShellCommand : uint32_t {
        ShellNothing = 0,    // nothing to do
        ShellRegister = 1,   // "register", "regserver"
        ShellUnregister = 2, // "unregister", "unregserver"
        ShellUndecided = 4,  // the start value: nothing decided yet
        ShellOpenFile = 8,   // open fileName
        ShellPrint = 16,     // "p"
        ShellPrintTo = 32,   // "pt"
    };

    CommandLineInfo() = default;
    virtual ~CommandLineInfo() = default;

    // One argument (a switch without its leading character). A switch sets
    // lastSwitch to its bit and adds the bit to shellCommand (an unknown one
    // sets lastSwitch to 0). A value after no switch, an unknown one or "p"
    // replaces fileName; after "pt" it fills the next free extra argument;
    // false when all three are taken or after "register" / "unregister".
    // With the last argument a shellCommand still undecided becomes
    // ShellOpenFile with a file name, else ShellNothing.
    virtual bool parseParam(const Hcy::GP::String& argument, bool isSwitch, bool isLast);

    // "guest": a guest start (the user's settings are read but the run
    // writes nothing back to them). Not a shell command: it leaves
    // shellCommand and lastSwitch as an unknown switch does.
    bool guestStart = false;
    uint32_t shellCommand = ShellUndecided;
    uint32_t lastSwitch = 0;
    Hcy::GP::String fileName;
    Hcy::GP::String extraArguments[3];
};

// Reads the process's own arguments (/proc/self/cmdline) into info.
void parseCommandLine(CommandLineInfo& info);
// Reads the given arguments, args[0] being the program name.
void parseCommandLine(CommandLineInfo& info, const std::vector<std::string>& args);

// The long form of a path argument: the real path when the system gives
// one, else the argument as given.
Hcy::GP::String longPathForm(const Hcy::GP::String& argument);

} // namespace Hcy::UIA
