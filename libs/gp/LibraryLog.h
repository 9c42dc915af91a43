#pragma once
// The libraries' way into the program's log. The log lives above the
// libraries (Base/Utils/Log.h); it registers its writer here when it opens,
// so a library that reports a problem never names it. Before that, and in a
// program without the log, entries go nowhere, as they would to a closed log.

#include <cstdint>

#include "libs/gp/String.h"

namespace Hcy::GP {

// The log's levels; any int32_t is accepted: negative levels are always
// written without prefix, levels above 4 never.
enum LogLevel : int32_t {
    kLogError = 0,   // "ERROR: "
    kLogWarning = 1, // "WARNING: "
    kLogInfo = 2,    // no prefix
    kLogTrace = 3,   // "TRC: "
    kLogDebug = 4,   // "DBG: "
};

using LogWriter = void (*)(int32_t level, const String& text);

// The log registers its writer; null takes it away. Any thread.
void setLogWriter(LogWriter writer);
// Hands the entry to the registered writer; nothing while none is registered.
// Never on the audio thread (the writer locks and writes a file).
void writeLibraryLog(int32_t level, const String& text);

} // namespace Hcy::GP
