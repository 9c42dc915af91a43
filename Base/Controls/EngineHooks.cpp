/*
 * Keeps one atomic function pointer for each link to the layer above, null until something is
 * registered. Each query loads its pointer once into a local, so an unregister on another thread
 * cannot turn it null between the test and the call, though a call already under way still runs
 * the old function.
 */
#include "Base/Controls/EngineHooks.h"

#include <atomic>

namespace {
std::atomic<EngineAudioFormatSource> g_audioFormat{nullptr};
std::atomic<DeckChannelSource> g_deckChannel{nullptr};
} // namespace

void setEngineAudioFormatSource(EngineAudioFormatSource source) { g_audioFormat.store(source, std::memory_order_release); }

void setDeckChannelSource(DeckChannelSource source) { g_deckChannel.store(source, std::memory_order_release); }

bool engineAudioFormat(EngineAudioFormat& out)
{
    const EngineAudioFormatSource source = g_audioFormat.load(std::memory_order_acquire);
    return source && source(out);
}

Controllable* engineDeckChannel(int32_t deck)
{
    const DeckChannelSource source = g_deckChannel.load(std::memory_order_acquire);
    return source ? source(deck) : nullptr;
}

namespace {
std::atomic<DeviceIOFlagSink> g_deviceIOFlag{nullptr};
} // namespace

void setDeviceIOFlagSink(DeviceIOFlagSink sink) { g_deviceIOFlag.store(sink, std::memory_order_release); }

void setDeviceIOFlag(uint8_t flag)
{
    if (const DeviceIOFlagSink sink = g_deviceIOFlag.load(std::memory_order_acquire)) sink(flag);
}
