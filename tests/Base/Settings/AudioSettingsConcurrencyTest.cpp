#include "Base/Settings/AudioSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Device threads read the routing while the GUI thread edits it: every read
// must see a whole channel number that was written, never a torn one.
TEST(AudioSettingsConcurrency, RoutingReadWhileEdited)
{
    AudioSettings settings;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const auto outputs = settings.outputChannels(1);
            for (int32_t channel : outputs)
                if (channel != -1 && (channel < 0 || channel >= 64)) bad.fetch_add(1);
            const int32_t in = settings.inputChannel(3, 2);
            if (in != -1 && (in < 0 || in >= 64)) bad.fetch_add(1);
            (void)settings.isOutputChannelShared(0, 1);
            (void)settings.sampleRate();
        }
    });
    for (int round = 0; round < 2000; ++round) {
        settings.setOutputChannel(round % 12, round % 64, 1);
        settings.setInputChannel(3, (round * 7) % 64, 2);
        settings.setDeviceEntry(round % 6, round % 64, 1);
        settings.setSampleRate(44100 + round % 2);
    }
    stop.store(true);
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}
