#pragma once
// The browser's side of an import source, for the tests of the import
// thread: the test's thread is the GUI thread (it owns the source's manager
// and delivers posted commands and GUI jobs), a target stands for the
// browser's tree and records the completion commands, and the favourites
// refresh is counted with the thread it ran on. Library files are written
// into a temporary folder from ITunesLibraryXml's builders.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Base/Database/ITunes/ITunesImportThread.h"
#include "Base/Utils/StringTables.h"
#include "libs/uia/AsyncEvent.h"
#include "tests/Base/Database/ITunes/ITunesLibraryXml.h"
#include "tests/Base/Database/ListKindsTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/GuiThreadJobs.h"
#include "tests/support/TempDir.h"

namespace ITunesImportRig {

using namespace ListKindsTest;
using namespace ITunesLibraryXml;

// The browser's tree: the commands delivered to it, in order.
class TreeTarget : public Hcy::UIA::AsyncEventTarget<> {
public:
    bool handleEvent(int32_t type, void* event) override
    {
        (void)event;
        commands.push_back(type);
        return true;
    }
    std::vector<int32_t> commands;
};

// What the browser hooks saw; one fixture at a time.
struct BrowserSide {
    uint32_t treeId = 0;
    int refreshes = 0;
    int refreshesOffGuiThread = 0;
};
inline BrowserSide& browserSide()
{
    static BrowserSide side;
    return side;
}
inline uint32_t treeIdOf(IAppBase*) { return browserSide().treeId; }
inline void refreshFavouritesOf(IAppBase*)
{
    ++browserSide().refreshes;
    if (!Hcy::UIA::isGuiThread()) ++browserSide().refreshesOffGuiThread;
}

// "file:///m/<name>.mp3": a location whose file name the list helpers read.
inline std::string located(const std::string& name)
{
    return str("Location", "file:///m/" + name + ".mp3");
}

class ImportSourceFixture : public ListKindsFixture {
protected:
    void SetUp() override
    {
        ListKindsFixture::SetUp();
        StringTable::loadDefaultTables(nullptr);
        jobs.emplace();
        tree.emplace();
        browserSide() = BrowserSide();
        browserSide().treeId = tree->getAsyncId();
        CollectionEngineHooks hooks;
        hooks.getSettings = &settingsOf;
        hooks.getCollectionMgr = &mainCollectionOf;
        hooks.getFileTypes = &importableTypesOf;
        hooks.getBrowserTreeAsyncId = &treeIdOf;
        hooks.refreshBrowserFavourites = &refreshFavouritesOf;
        setCollectionEngineHooks(hooks);
    }
    void TearDown() override
    {
        jobs.reset();
        tree.reset();
        browserSide() = BrowserSide();
        ListKindsFixture::TearDown();
    }

    Hcy::GP::FileName writeLibrary(const std::string& xml, const std::string& name = "iTunes Music Library.xml")
    {
        const std::filesystem::path file = tmp.path() / name;
        std::ofstream(file, std::ios::binary) << xml;
        return Hcy::GP::FileName(Hcy::GP::pathFromNative(file.string()));
    }
    // The iTunes source of the library text, ready to start.
    std::unique_ptr<ITunesImportSource> iTunesSource(const std::string& xml)
    {
        auto source = std::make_unique<ITunesImportSource>(&engine);
        source->databaseFile = writeLibrary(xml);
        return source;
    }
    // Waits until the source's thread has ended its run, then delivers what
    // it posted to the GUI thread.
    bool waitForEnd(ITunesImportSource& source, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        const bool ended = TestSupport::eventually(
            [&] { return source.finished.load() && source.thread && source.thread->isFinished(); }, limit);
        jobs->run();
        return ended;
    }
    // Starts the import as the browser does and waits for its end.
    bool runImport(ITunesImportSource& source)
    {
        if (!source.startImport(&engine)) return false;
        return waitForEnd(source);
    }
    // The list's rows as names ('?' for a row whose file name is not one
    // letter).
    std::string rowsOf(const SmartPtr<ContentList>& list) const { return list ? namesOf(*list) : "<none>"; }
    std::vector<std::string> entryNames(ITunesImportSource& source)
    {
        Hcy::GP::CriticalSectionGuard hold(source.lock);
        std::vector<std::string> names;
        for (const ITunesImportListEntry& entry : source.entries) names.push_back(Hcy::GP::toUtf8(entry.name));
        return names;
    }

    TestSupport::TempDir tmp;
    VerboseLog log;
    std::optional<TestSupport::GuiThreadJobs> jobs;
    std::optional<TreeTarget> tree;
};

} // namespace ITunesImportRig
