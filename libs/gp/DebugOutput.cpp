/*
 * Builds diagnostic lines and hands each to one output, either the installed sink or standard
 * error. The channel writers first ask whether the channel is enabled, then assemble prefix, text
 * and line feed into a single string; debugPrintf skips the channel check. Channel set and sink
 * have separate mutexes, and the channel mutex is released before the sink is called.
 */
#include "libs/gp/DebugOutput.h"
#include "libs/gp/PosixIo.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include <unistd.h>

#include "libs/gp/String.h"

namespace Hcy::GP {

namespace {

std::mutex g_sinkMutex;
DebugOutputSink g_sink;

void writeToStderr(std::string_view text)
{
    writeAll(STDERR_FILENO, text.data(), text.size());
}

void emit(std::string_view text)
{
    // Held during the sink call, so lines from several threads do not overlap. The mutex is not
    // recursive: a sink must not write debug output or replace the sink itself.
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink) g_sink(text);
    else writeToStderr(text);
}

std::string channelPrefix(const char* channel)
{
    if (!channel || !channel[0]) return {};
    const char* name = channel;
    if (*name == '+' || *name == '-') ++name;
    return std::string(name) + ": ";
}

} // namespace

namespace {
std::mutex g_channelMutex;
std::set<std::string>* g_enabledChannels = nullptr; // guarded by g_channelMutex
std::atomic<bool> g_anyChannelEnabled{false};
std::once_flag g_environmentOnce;

// Strips one leading sign, so "net", "+net" and "-net" share one entry in the set. The channel
// must not be null.
std::string bareChannelName(const char* channel)
{
    const char* name = channel;
    if (*name == '+' || *name == '-')
        ++name;
    return name;
}

void readChannelsFromEnvironment()
{
    const char* list = ::getenv("SORVANE_DEBUG_CHANNELS");
    if (!list || !list[0])
        return;
    std::string all(list);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos)
            end = all.size();
        // Skips empty names: "a,,b" enables just "a" and "b". Blanks around a name are kept as
        // part of it.
        if (end > start)
            setDebugChannelEnabled(all.substr(start, end - start).c_str(), true);
        start = end + 1;
    }
}
} // namespace

void setDebugChannelEnabled(const char* channel, bool on)
{
    if (!channel || !channel[0])
        return;
    std::lock_guard<std::mutex> lock(g_channelMutex);
    if (!g_enabledChannels)
        g_enabledChannels = new std::set<std::string>;
    if (on)
        g_enabledChannels->insert(bareChannelName(channel));
    else
        g_enabledChannels->erase(bareChannelName(channel));
    g_anyChannelEnabled.store(!g_enabledChannels->empty());
}

bool isDebugChannelEnabled(const char* channel)
{
    if (!channel || !channel[0] || channel[0] == '+')
        return true;
    // Must run before g_channelMutex is taken, because reading the list locks that mutex through
    // setDebugChannelEnabled.
    std::call_once(g_environmentOnce, readChannelsFromEnvironment);
    // Spares the mutex and the lookup while no channel is switched on.
    if (!g_anyChannelEnabled.load())
        return false;
    std::lock_guard<std::mutex> lock(g_channelMutex);
    return g_enabledChannels && g_enabledChannels->count(bareChannelName(channel)) != 0;
}

void writeDebugOutput(const char* channel, const char16_t* text, uint32_t length)
{
    if (!isDebugChannelEnabled(channel)) return;
    String wide;
    if (text) wide.assign(text, length);
    std::string line = channelPrefix(channel) + toUtf8(wide) + "\n";
    emit(line);
}

void writeDebugOutputNarrow(const char* channel, std::string_view text)
{
    if (!isDebugChannelEnabled(channel)) return;
    std::string line = channelPrefix(channel);
    line.append(text);
    line += '\n';
    emit(line);
}

void debugPrintf(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    // The length is measured again because n is the untruncated length: for 600 characters n is
    // 600, but the buffer holds 511.
    emit(std::string_view(buffer, std::char_traits<char>::length(buffer)));
}

uint32_t widenAscii(char16_t* dest, const char* src, uint32_t capacity)
{
    if (!dest || capacity == 0) return 0;
    uint32_t n = 0;
    if (src) {
        // Keeps one unit free for the terminator: capacity 4 takes "abc" from "abcdef".
        while (n + 1 < capacity && src[n]) {
            // Going through uint8_t prevents sign extension, so byte 0xE9 becomes 0x00E9 and not
            // 0xFFE9.
            dest[n] = char16_t(uint8_t(src[n]));
            ++n;
        }
    }
    dest[n] = 0;
    return n;
}

void setDebugOutputSink(DebugOutputSink sink)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = std::move(sink);
}

} // namespace Hcy::GP
