#pragma once
// Diagnostic output of the base library, written to the standard error
// stream (our stand-in for the debugger output). Diagnostics go to named
// channels: a channel whose name begins with "+" is always written, every
// other named channel stays silent. May be called from any thread.

#include <cstdint>
#include <functional>
#include <string_view>

namespace Hcy::GP {

// True when the channel is null, empty or begins with "+", or when its name
// (without a leading "+" or "-") was switched on.
bool isDebugChannelEnabled(const char* channel);

// Switches a named channel on or off for diagnosis. The environment variable
// SORVANE_DEBUG_CHANNELS (names separated by commas) switches channels on at
// the first use of the debug output.
void setDebugChannelEnabled(const char* channel, bool on);

// One line: the channel name without its leading "+" or "-", ": ", the text
// and a line feed; without a channel name the text and a line feed. Nothing
// when the channel is not enabled.
void writeDebugOutput(const char* channel, const char16_t* text, uint32_t length);
// The same for narrow (UTF-8) text.
void writeDebugOutputNarrow(const char* channel, std::string_view text);

// printf-style into a buffer of 512 characters (longer output is cut to 511),
// then to the debug output as it is (no line feed is added).
void debugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Copies byte by byte into 16-bit units, at most capacity - 1 characters,
// always terminates (when capacity > 0); returns the number copied.
uint32_t widenAscii(char16_t* dest, const char* src, uint32_t capacity);

// Where debug output goes. The default writes to standard error with one
// write(2) per line. Tests may capture it; an empty function restores the
// default.
using DebugOutputSink = std::function<void(std::string_view line)>;
void setDebugOutputSink(DebugOutputSink sink);

} // namespace Hcy::GP
