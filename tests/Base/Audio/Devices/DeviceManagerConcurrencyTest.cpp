#include "Base/Audio/Devices/DeviceManager.h"

#include "Base/Audio/Devices/AudioPropertyStorage.h"
#include "Base/Audio/Devices/Facade.h"
#include "Base/Audio/Devices/FacadeFactory.h"
#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Audio::DeviceControlling;
using Hcy::GP::String;
using Hcy::GP::W;

namespace {

// What the control centre does with a facade event: count it, nothing more.
class EventCounter : public DeviceManagerSink {
public:
    void onFacadeChanged(std::shared_ptr<Facade> facade) override
    {
        ++events;
        if (facade) ++found;
    }
    std::atomic<int> events{0};
    std::atomic<int> found{0};
};

} // namespace

// Facades report from the threads that notice their device while the GUI
// thread adds facades: every event reaches the listener, each one finds its
// facade once the facade is in the map, and the map is never torn.
TEST(DeviceManagerConcurrency, FacadeEventsWhileFacadesAreAdded)
{
    auto storage = std::make_shared<AudioPropertyStorage>(Hcy::GP::FileName(), std::string());
    DeviceManager manager;
    manager.addFactory(std::make_shared<GenericFacadeFactory>(GenericFacadeFactory::kName, storage));
    EventCounter counter;
    manager.addListener(&counter);

    constexpr int kCards = 200;
    constexpr int kReporters = 3;
    std::vector<String> ids;
    for (int i = 0; i < kCards; ++i) ids.push_back(W("Card " + std::to_string(i)));

    std::atomic<bool> go{false};
    std::vector<std::thread> reporters;
    for (int t = 0; t < kReporters; ++t)
        reporters.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (const String& id : ids) manager.onFacadeConnected(id);
        });
    go = true;
    for (const String& id : ids) manager.updateDevices({id});
    for (auto& t : reporters) t.join();

    EXPECT_EQ(counter.events.load(), kCards * kReporters);
    EXPECT_EQ(manager.facades().size(), size_t(kCards));
    // Afterwards every id finds its facade.
    const int before = counter.found.load();
    for (const String& id : ids) manager.onFacadeChanged(id);
    EXPECT_EQ(counter.found.load(), before + kCards);
    manager.removeListener(&counter);
}
