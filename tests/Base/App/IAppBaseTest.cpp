#include "Base/App/IAppBase.h"

#include "libs/gp/FileName.h"
#include "libs/gp/String.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(IAppBase, ProgramDirectoryIsTheFolderOfTheRunningFile)
{
    Hcy::GP::FileName folder(Hcy::GP::W("/stale/"));
    readProgramDirectory(folder);
    const std::string expected = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(folder.kind(), Hcy::GP::FileName::Folder);
    EXPECT_EQ(Hcy::GP::toUtf8(folder.fullPath()), expected);
}

TEST(IAppBase, DefaultsOfTheOptionalOperations)
{
    struct Minimal : IAppBase {
        void getProgramDirectory(Hcy::GP::FileName& f) const override { readProgramDirectory(f); }
        ControlManager* getControls() override { return nullptr; }
    } app;
    EXPECT_EQ(getAppBase(), nullptr);
    setAppBase(&app);
    EXPECT_EQ(getAppBase(), &app);
    EXPECT_EQ(app.getAppBaseSinks(), nullptr);
    std::shared_ptr<Audio::DeviceControlling::ControlCenter> controller;
    app.getSharedMember(controller);
    EXPECT_FALSE(controller);
    setAppBase(nullptr);
}
