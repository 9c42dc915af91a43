/*
 * Passes log entries to a writer held in an atomic pointer, loaded once per entry so check and
 * call agree.
 */
#include "libs/gp/LibraryLog.h"

#include <atomic>

namespace Hcy::GP {

namespace {
std::atomic<LogWriter> g_writer{nullptr};
}

void setLogWriter(LogWriter writer)
{
    g_writer.store(writer, std::memory_order_release);
}

void writeLibraryLog(int32_t level, const String& text)
{
    if (LogWriter writer = g_writer.load(std::memory_order_acquire)) writer(level, text);
}

} // namespace Hcy::GP
