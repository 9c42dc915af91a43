// A process killed while it saves its settings: the file on disk is always
// either the old one or the new one, whole, and what the killed save left
// behind is gone after the next save.

#include "Base/Settings/SettingsStore.h"
#include "SettingsTestSupport.h"

#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using Hcy::GP::W;

namespace {

using SettingsFileKillTest = SettingsTest::SettingsFixture;

size_t temporariesIn(const std::filesystem::path& folder)
{
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) ++n;
    return n;
}

TEST_F(SettingsFileKillTest, SavesKilledAtRandomMomentsLeaveAWholeFileAndNoTemporaries)
{
    const std::filesystem::path folder = dir / "root";
    std::filesystem::create_directory(folder);
    const Hcy::GP::FileName file(W((folder / "Sorvane Settings.qsi").string()));
    SettingsStore store;
    store.validateAll();
    store.setValue("Broadcast.IcecastServer.Password", SettingValue(W("secret")), true);
    store.setValue("Browser.Dir.Music", SettingValue(std::vector<Hcy::GP::String>{W("/m/a"), W("/m/b")}), true);
    ASSERT_TRUE(store.save(file, 0xFFFFFFFFu));

    // Kill moments spread over the whole save: before, during and after the
    // temporary is written, around the rename. Fixed seed: a failure can be
    // repeated.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delayUs(0, 2500);
    constexpr int kKills = 300;
    size_t mostLeftBehind = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int32_t round = 1;; ++round) {
                store.setValue("Audio.Latency", SettingValue(round), true);
                store.save(file, 0xFFFFFFFFu);
            }
        }
        ::usleep(useconds_t(delayUs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        SettingsStore loaded;
        ASSERT_TRUE(loaded.load(file, 0xFFFFFFFFu)) << "after kill " << kill;
        SettingValue v;
        ASSERT_TRUE(loaded.tryGetValue("Broadcast.IcecastServer.Password", v));
        EXPECT_EQ(v.text(), W("secret"));
        ASSERT_TRUE(loaded.tryGetValue("Audio.Latency", v));
        EXPECT_TRUE(v.intValue() == 1792 || v.intValue() >= 1) << v.intValue();
        // Each save clears what the save killed before it left.
        mostLeftBehind = std::max(mostLeftBehind, temporariesIn(folder));
    }
    EXPECT_LE(mostLeftBehind, 1u);

    ASSERT_TRUE(store.save(file, 0xFFFFFFFFu));
    EXPECT_EQ(temporariesIn(folder), 0u);
}

} // namespace
