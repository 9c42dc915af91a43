/*
 * Four threads translate and map the same fifty names on one shared mediator; once they have
 * joined, each id must still lead to an OS name and back.
 */
#include "Base/Audio/Devices/AudioDeviceNames.h"

#include "libs/gp/String.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Audio::DeviceControlling;
using Hcy::GP::String;
using Hcy::GP::W;

// Translations come from the GUI thread and from facades that report a
// departure elsewhere: the pairs stay one-to-one under that.
TEST(AudioDeviceIDMediatorConcurrency, PairsStayOneToOneAcrossThreads)
{
    AudioDeviceIDMediator& mediator = getAudioDeviceIDMediator();
    mediator.clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&mediator, t] {
            for (int i = 0; i < 500; ++i) {
                const String name = W("dev" + std::to_string(i % 50));
                // Odd threads look a name up as an id, even ones as an OS name, so identity pairs
                // compete with the mapping below.
                if (t % 2) mediator.toOsName(name);
                else mediator.toDeviceId(name);
                mediator.addMapping(name, W("os" + std::to_string(i % 50)));
            }
        });
    for (auto& th : threads) th.join();
    for (int i = 0; i < 50; ++i) {
        const String name = W("dev" + std::to_string(i));
        // Either winner passes: dev7 may map to os7 or to itself.
        EXPECT_EQ(mediator.toDeviceId(mediator.toOsName(name)), name);
    }
}
