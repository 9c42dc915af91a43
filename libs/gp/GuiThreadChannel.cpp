/*
 * Keeps the registered channel factory in one atomic pointer: the release store pairs with the
 * acquire loads, so a thread opening a channel also sees what was written before registration.
 */
#include "libs/gp/GuiThreadChannel.h"

#include <atomic>

namespace Hcy::GP {

namespace {
std::atomic<GuiThreadChannelFactory> g_factory{nullptr};
}

void setGuiThreadChannelFactory(GuiThreadChannelFactory factory)
{
    g_factory.store(factory, std::memory_order_release);
}

GuiThreadChannelFactory guiThreadChannelFactory() { return g_factory.load(std::memory_order_acquire); }

std::unique_ptr<GuiThreadChannel> openGuiThreadChannel(std::function<void()> deliver)
{
    // Loaded once, so the check and the call use the same factory.
    GuiThreadChannelFactory factory = g_factory.load(std::memory_order_acquire);
    if (!factory) return nullptr;
    return factory(std::move(deliver));
}

} // namespace Hcy::GP
