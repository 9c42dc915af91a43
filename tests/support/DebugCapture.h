#pragma once
// Collects the base library's debug output for one test and restores the
// standard sink afterwards.
#include <string>
#include <string_view>

#include "libs/gp/DebugOutput.h"

namespace TestSupport {

class DebugCapture {
public:
    DebugCapture()
    {
        Hcy::GP::setDebugOutputSink([this](std::string_view line) { text += line; });
    }
    ~DebugCapture() { Hcy::GP::setDebugOutputSink({}); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    bool contains(std::string_view part) const { return text.find(part) != std::string::npos; }

    std::string text;
};

} // namespace TestSupport
