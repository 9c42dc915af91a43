#pragma once
// How the base library hands work to the GUI thread. The GUI thread's event
// queue belongs to the windowing layer above this library, so that layer
// registers a channel factory when it creates the queue; the base library
// (device and volume arrivals) opens its channels through it and never names
// the layer itself.

#include <functional>
#include <memory>

namespace Hcy::GP {

class GuiThreadChannel {
public:
    virtual ~GuiThreadChannel() = default;
    // Any thread: asks for one run of the channel's delivery on the GUI
    // thread. Returns at once; false when it could not be queued (the
    // request is then lost, so callers let one delivery drain everything).
    virtual bool post() = 0;
};

// Makes a channel whose every post runs `deliver` on the GUI thread. Once the
// channel is destroyed no delivery runs (one running then is waited for).
using GuiThreadChannelFactory = std::unique_ptr<GuiThreadChannel> (*)(std::function<void()> deliver);

// The windowing layer registers its factory; null takes it away. Any thread.
void setGuiThreadChannelFactory(GuiThreadChannelFactory factory);
// The factory registered now (tests put one of their own in its place).
GuiThreadChannelFactory guiThreadChannelFactory();
// A channel from the registered factory; null while none is registered.
std::unique_ptr<GuiThreadChannel> openGuiThreadChannel(std::function<void()> deliver);

} // namespace Hcy::GP
