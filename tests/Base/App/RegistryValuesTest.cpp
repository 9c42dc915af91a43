/*
 * Checks how the start-up values are read from and written to the registry, using stores kept in a
 * temporary folder. Loading fills a RegistryValues object and sets the root in the shared paths
 * object; saving writes the values back, and a later load in a new object stands for the next
 * program start. The stores have to be redirected before the registry is opened, and the registry
 * is closed before the redirection is undone.
 */
#include "Base/App/RegistryValues.h"

#include <gtest/gtest.h>

#include <string>

#include "Base/Settings/SorvanePaths.h"
#include "libs/gp/FileName.h"
#include "libs/gp/Registry.h"
#include "libs/gp/String.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace {

using Hcy::GP::FileName;
using Hcy::GP::String;
namespace Registry = Hcy::GP::Registry;

class RegistryValuesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Hcy::GP::setUserStoreFolder((dir / "registry-user").string());
        Hcy::GP::setMachineStoreFolder((dir / "registry-machine").string());
        Registry::open("Software\\Halcyra\\RegistryValuesTest", "Software\\Halcyra\\RegistryValuesTest");
        // The paths are set up after the environment members below have taken effect, so HOME and
        // XDG_CONFIG_HOME already point into the temporary folder.
        paths.init(FileName(), nullptr);
    }
    void TearDown() override
    {
        Registry::close();
        Hcy::GP::setUserStoreFolder("");
        Hcy::GP::setMachineStoreFolder("");
    }
    static std::string text(const FileName& f) { return Hcy::GP::toUtf8(f.fullPath()); }
    // A missing value and an empty one both come back as an empty string.
    std::string stored(const char* name)
    {
        String value;
        Registry::readString(name, "", value, 0);
        return Hcy::GP::toUtf8(value);
    }

    TestSupport::TempDir dir;
    // Both variables are built from dir, so they must be declared after it. Members are destroyed
    // in reverse order, which restores the environment before the folder object goes.
    TestSupport::ScopedEnv home{"HOME", (dir / "home").string()};
    TestSupport::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    SorvanePaths paths;
};

// An empty registry (or an empty "RootDirectory") gives the defaults: the
// default root, the first start, the first scan due, the two collection
// types registered and no audio type.
TEST_F(RegistryValuesTest, MissingValuesGiveTheDefaults)
{
    // The first round never saves, so the second round differs from it only by the empty text
    // written here.
    for (bool emptyText : {false, true}) {
        if (emptyText) {
            ASSERT_TRUE(Registry::writeString("RootDirectory", "", 0));
        }
        RegistryValues values;
        // A pending root set before the load must be dropped by it, which the check for an empty
        // pendingRoot below confirms.
        values.setPendingRoot(FileName(u"/somewhere/"));
        values.load(paths);
        EXPECT_EQ(text(paths.path(SorvanePaths::Root)), text(paths.path(SorvanePaths::DefaultRoot)));
        EXPECT_TRUE(values.pendingRoot().isEmpty());
        EXPECT_EQ(values.runCount(), 1);
        EXPECT_TRUE(values.scanInitial());
        const bool expected[] = {true, true, false, false, false, false, false, false, false, false};
        for (int32_t i = 0; i < RegistryValues::kFileTypeFlags; ++i) EXPECT_EQ(values.fileTypeFlag(i), expected[i]) << i;
        // Indexes outside 0 to 9 answer false instead of reading past the flags.
        EXPECT_FALSE(values.fileTypeFlag(-1));
        EXPECT_FALSE(values.fileTypeFlag(10));
    }
}

// What is saved is what the next start reads: the start counter grows by
// one per start, a pending root becomes "RootDirectory", the memory-only
// switch is never stored.
TEST_F(RegistryValuesTest, SavedValuesComeBackAtTheNextStart)
{
    const std::string chosen = (dir / "chosen").string() + "/";
    {
        RegistryValues first;
        first.load(paths);
        first.setScanInitial(false);
        first.setFileTypeFlag(0, false);
        first.setFileTypeFlag(4, true);
        first.setFileTypeFlag(8, true);
        first.setFileTypeFlag(9, true);
        // Index 10 is one past the last flag; the call must leave the other flags as they were.
        first.setFileTypeFlag(10, true);
        first.setPendingRoot(FileName(Hcy::GP::W(chosen)));
        ASSERT_TRUE(first.save(paths));
    }
    // The registry holds the folder without the final slash, while the path in use has it.
    EXPECT_EQ(stored("RootDirectory"), (dir / "chosen").string());
    EXPECT_EQ(text(paths.path(SorvanePaths::Root)), chosen);
    int32_t run = 0;
    ASSERT_TRUE(Registry::readNumber("Run", 0, run, 0));
    EXPECT_EQ(run, 1);
    bool flag = true;
    ASSERT_TRUE(Registry::readBool("Register.Filetype.MP3", false, flag, 0));
    EXPECT_TRUE(flag);

    // The first start saved 1, so the loads here give 2 and 3. Saving at the end of each round is
    // what carries the count on.
    for (int32_t start = 2; start <= 3; ++start) {
        RegistryValues next;
        next.load(paths);
        EXPECT_EQ(next.runCount(), start);
        EXPECT_FALSE(next.scanInitial());
        // Flag 0 was cleared, flag 1 keeps its default, and 4 and 8 were set. Flag 9 was set as
        // well but reads false, being the one that is not stored.
        const bool expected[] = {false, true, false, false, true, false, false, false, true, false};
        for (int32_t i = 0; i < RegistryValues::kFileTypeFlags; ++i) EXPECT_EQ(next.fileTypeFlag(i), expected[i]) << i;
        EXPECT_EQ(text(paths.path(SorvanePaths::Root)), chosen);
        ASSERT_TRUE(next.save(paths));
    }
}

} // namespace
