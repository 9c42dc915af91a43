/*
 * Lets browser commands run to their end without a window: the dialogs, the desktop calls and the
 * job queue are replaced by plain objects that note each call and answer from fields a test sets
 * beforehand. The fixture owns these objects and installs them in SetUp through free functions and
 * engine hooks. The hooks are plain functions that know nothing of the fixture, so they find the
 * scheduler, the audio types and the ids in use through function-local statics. A test puts a list
 * on the form with showList, marks rows with select, runs a command and reads the records.
 * TearDown takes the pointers out again before the objects behind them are destroyed.
 */
#pragma once
// What the browser operations' tests share: a real collection on disk (the
// track list's fixture), the program's own string tables, a scripted
// message dialog that records each text it was shown, a scripted
// operations host (the choosing dialogs, the cover store, the desktop), a
// scheduler that records the jobs it is given, the engine's "in a deck"
// answer from a set of ids, and a form whose tree and favourites are plain
// members.

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/Scheduler.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Browser/BrowserMessages.h"
#include "Base/GUI/Browser/BrowserNodeKeys.h"
#include "Base/GUI/Browser/BrowserOperationsHost.h"
#include "Base/GUI/Dialogs/MessageDialog.h"
#include "Base/Utils/StringTables.h"
#include "tests/Base/GUI/Browser/TrackListTestSupport.h"

#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace OperationsTest {

using namespace TrackListTest;
using Hcy::GP::FileName;

// Each dialog shown: its text and type; answers given in order (none left:
// the dialog cannot be shown).
class ScriptedMessages : public MessageDialogPresenter {
public:
    struct Shown {
        String text;
        int32_t type;
        // Whether the dialog offered the box, not whether it was ticked; the tick itself comes
        // from the field tick.
        bool checkBox;
    };
    bool present(const MessageDialog& dialog, const String&, int32_t& result, bool& dontShowAgain) override
    {
        // Noted before any answer is looked for, so a dialog left without an answer still counts
        // as shown.
        shown.push_back({dialog.text(), dialog.type(), dialog.hasDontShowAgain()});
        // A plain message takes nothing from the queue, so answers holds entries just for dialogs
        // that ask something: with {No} queued, a message followed by a question gives Ok, then
        // No.
        if (dialog.type() == MessageDialog::TypeMessage) {
            result = MessageDialog::ResultOk;
            return true;
        }
        if (answers.empty()) return false;
        result = answers.front();
        answers.pop_front();
        dontShowAgain = tick;
        return true;
    }
    // Whether the text of the id was shown (ever).
    bool showed(const char* id) const
    {
        // The whole text must equal the looked-up string, so a message with a name filled in or a
        // line appended is not found by its id.
        for (const Shown& s : shown)
            if (s.text == StringTable::lookup(id)) return true;
        return false;
    }
    std::deque<int32_t> answers;
    std::vector<Shown> shown;
    // Handed out as dontShowAgain with each queued answer; a plain message leaves the caller's
    // flag as it was.
    bool tick = false;
};

// The delete, name, export and print dialogs note what they were offered before they decide, so a
// test can check an offer it then cancels. With the fields untouched, deletion picks option 0, the
// dialogs that need a name, folder or cover file are cancelled, and opening a document succeeds.
class ScriptedHost : public BrowserOperationsHost {
public:
    bool runDeleteTracksDialog(const String& text, const String& firstLabel, int32_t& option) override
    {
        deleteDialogs.push_back({text, firstLabel});
        // A negative deleteOption plays a cancelled dialog and leaves option alone.
        if (deleteOption < 0) return false;
        option = deleteOption;
        return true;
    }
    bool enterText(const String& prompt, const String& initial, bool dynamicPlaylist, String& text) override
    {
        prompts.push_back({prompt, initial, dynamicPlaylist});
        // Each prompt uses up one name, so a command that asks twice with one name queued gets a
        // cancel the second time.
        if (names.empty()) return false;
        text = names.front();
        names.pop_front();
        return true;
    }
    bool runExportDialog(const String& title, ExportChoice& choice) override
    {
        exportTitle = title;
        // Copied before the choice is changed, so it holds what the command proposed and not what
        // the test answered.
        offeredExport = choice;
        if (!exportFolder) return false;
        choice.folder = *exportFolder;
        // An empty exportName keeps the file name the command proposed.
        if (!exportName.empty()) choice.fileName = exportName;
        return true;
    }
    bool runPrintDialog(const String& title, PrintChoice& choice) override
    {
        printTitle = title;
        offeredPrint.push_back(choice);
        if (!printFolder) return false;
        choice.folder = *printFolder;
        if (printColumns) choice.columns = *printColumns;
        return true;
    }
    void showConsistencyReport(const String& title, const SmartPtr<ContentList>& checked,
                               const SmartPtr<ContentList>& missing, const SmartPtr<ContentList>& notAnalyzed,
                               bool partial) override
    {
        // A count of -1 stands for a null list, which a test can tell from 0, a list that was
        // passed but is empty.
        reports.push_back({title, missing ? missing->rowCount() : -1, notAnalyzed ? notAnalyzed->rowCount() : -1,
                           partial});
        // Runs while the command still waits in this call, so a test can act on the checked list
        // before the command goes on.
        if (duringReport) duringReport(checked);
    }
    void showPlaylistsContaining(const String& title, const std::vector<String>& paths) override
    {
        containingTitle = title;
        containing = paths;
    }
    bool chooseCoverFile(FileName& file) override
    {
        if (coverFile.empty()) return false;
        file = FileName(W(coverFile));
        return true;
    }
    bool storeCover(const FileName& file, bool png, String& key) override
    {
        stored.push_back({file.fullPath(), png});
        // Without a storeFunction the store fails, though the attempt is already noted. The test
        // for it also keeps an empty std::function from being called, which would throw.
        return storeFunction && storeFunction(file, png, key);
    }
    void exploreFile(const FileName& file) override { explored.push_back(file.fullPath()); }
    bool openDocument(const std::string& path) override
    {
        opened.push_back(path);
        return openSucceeds;
    }
    void resetAllDecks() override { ++decksReset; }

    struct Prompt {
        String prompt, initial;
        bool dynamic;
    };
    struct Report {
        String title;
        int32_t missing, notAnalyzed;
        bool partial;
    };
    int32_t deleteOption = 0;
    std::vector<std::pair<String, String>> deleteDialogs;
    std::deque<String> names;
    std::vector<Prompt> prompts;
    // Not owned: the file name must live until the command has run. Null plays a cancelled export,
    // as printFolder does for printing.
    const FileName* exportFolder = nullptr;
    String exportName;
    String exportTitle;
    ExportChoice offeredExport;
    const FileName* printFolder = nullptr;
    // Null keeps the columns the command offered.
    const std::vector<int32_t>* printColumns = nullptr;
    String printTitle;
    std::vector<PrintChoice> offeredPrint;
    std::vector<Report> reports;
    std::function<void(const SmartPtr<ContentList>&)> duringReport;
    std::string coverFile;
    std::function<bool(const FileName&, bool, String&)> storeFunction;
    std::vector<std::pair<String, bool>> stored;
    std::vector<String> explored;
    std::vector<std::string> opened;
    bool openSucceeds = true;
    int32_t decksReset = 0;
    String containingTitle;
    std::vector<String> containing;
};

// Reports each job as accepted but runs none, so a test sees what was asked for without the
// effects of the work.
class RecordingScheduler : public Scheduler {
public:
    RecordingScheduler() : Scheduler(nullptr) {}
    struct Job {
        uint32_t id;
        JobKind kind;
        int32_t priority;
        bool preempt;
    };
    bool addJob(const SmartPtr<ContentCollectionMgr>&, uint32_t entryId, JobKind kind, int32_t priority,
                bool preempt) override
    {
        jobs.push_back({entryId, kind, priority, preempt});
        return true;
    }
    std::vector<Job> jobs;
};

// An inline function has one static for the whole program, so the tests and the hook see the same
// set. It outlives a single test, which is why TearDown clears it.
inline std::set<uint32_t>& entriesInUse()
{
    static std::set<uint32_t> ids;
    return ids;
}
// Returned by reference so that the fixture can assign the pointer through the call.
inline RecordingScheduler*& testScheduler()
{
    static RecordingScheduler* scheduler = nullptr;
    return scheduler;
}
// The engine's importable audio types (null: none).
inline const Hcy::GP::FileTypeGroup*& audioTypes()
{
    static const Hcy::GP::FileTypeGroup* group = nullptr;
    return group;
}
// This and the next two have the shape the engine hooks expect. They ignore the application they
// are given, so the answer is the same for each engine.
inline const Hcy::GP::FileTypeGroup* audioTypesOf(IAppBase*) { return audioTypes(); }
inline bool inUseOf(IAppBase*, uint32_t id) { return entriesInUse().count(id) != 0; }
inline Scheduler* schedulerOf(IAppBase*) { return testScheduler(); }

// The form with a tree of plain members: the current key, the keys
// selected, the favourites.
class OperationsForm : public BrowserFormBase {
public:
    using BrowserFormBase::BrowserFormBase;
    // Twelve empty slots. The form learns the count from the size, and slots are read and written
    // without a range check, so a slot must lie in 0 to 11 here.
    std::vector<String> favourites = std::vector<String>(12);
    std::vector<String> selectedKeys;
    int32_t refreshes = 0;

protected:
    bool selectTreeKey(const String& key) override
    {
        // Any key is accepted, even one that leads to no list; a test looks at the last element to
        // see where the form went.
        selectedKeys.push_back(key);
        return true;
    }
    void refreshTreeAndFavourites() override { ++refreshes; }
    int32_t favouriteCount() const override { return int32_t(favourites.size()); }
    String favouriteKey(int32_t slot) const override { return favourites[size_t(slot)]; }
    void setFavouriteKey(int32_t slot, const String& key) override { favourites[size_t(slot)] = key; }
};

class OperationsFixture : public CollectionOnDisk {
protected:
    void SetUp() override
    {
        CollectionOnDisk::SetUp();
        // Binary mode keeps line ends from being translated on the way to the loader.
        std::ifstream in(std::string(SORVANE_SOURCE_DIR) + "/resources/STAB/209.xml", std::ios::binary);
        // The extra parentheses around the first iterator keep this from being read as a function
        // declaration.
        const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(StringTable::loadFromBytes(table.data(), table.size()));
        testScheduler() = &scheduler;
        CollectionEngineHooks hooks;
        hooks.getSettings = &CollectionTest::settingsOf;
        hooks.getCollectionMgr = &CollectionTest::mainCollectionOf;
        // The first two hooks are the collection tests' own functions; from here on they answer
        // from the statics above.
        hooks.isEntryInUse = &inUseOf;
        hooks.getScheduler = &schedulerOf;
        hooks.getFileTypes = &audioTypesOf;
        setCollectionEngineHooks(hooks);
        setMessageDialogPresenter(&messages);
        setBrowserOperationsHost(&host);
        BrowserMessages::forgetRemembered();
    }
    void TearDown() override
    {
        // The form quits while the presenter, the host and the scheduler are still in place, so
        // whatever it does on its way out finds them.
        form.onQuit();
        setBrowserOperationsHost(nullptr);
        setMessageDialogPresenter(nullptr);
        // The hook functions are not taken out here, so the statics behind them are emptied
        // instead; schedulerOf would otherwise go on handing out a pointer into a fixture that is
        // gone.
        testScheduler() = nullptr;
        audioTypes() = nullptr;
        entriesInUse().clear();
        BrowserMessages::forgetRemembered();
        CollectionOnDisk::TearDown();
    }
    // The list shown on the list page as the node of the kind.
    void showList(const SmartPtr<ContentList>& list, int32_t kind, const String& key = {})
    {
        // Made at the first call and then reused, so a test can change the list shown without a
        // new control.
        if (!control) {
            control = std::make_unique<SorvaneListControl>();
            control->setEngine(&engine);
        }
        control->setList(list, nullptr, 0);
        form.setListPage(control.get());
        form.setCurrentList(list, 0);
        form.setShownNode(key, kind);
    }
    void select(const SmartPtr<ContentList>& list, std::initializer_list<int32_t> rows)
    {
        // Cleared first, so exactly the given rows end up selected; with no rows this just clears.
        // The list is addressed by its path, so the manager's state changes and not merely the
        // object passed in.
        manager->clearListSelection(list->getPath());
        for (int32_t row : rows) manager->setListSelection(list->getPath(), row, true);
    }
    // A playlist of the main collection holding the tracks (by index).
    SmartPtr<ContentList> playlist(const std::string& path, std::initializer_list<size_t> members)
    {
        SmartPtr<ContentList> list = manager->createList(ContentListTypePlain, W(path), false, String());
        EXPECT_TRUE(list);
        // A list is changed on a clone that is then committed. The result is fetched again by
        // name, since the object created above is the one from before the commit.
        SmartPtr<ContentList> copy = list->clone(false);
        for (size_t t : members) copy->insertEntry(tracks[t], -1, false, false, nullptr, 0);
        EXPECT_TRUE(manager->commitListChange(copy));
        return manager->getListByName(W(path));
    }
    std::vector<uint32_t> idsOf(const SmartPtr<ContentList>& list) const
    {
        // One id for each row in row order, so a track held twice appears twice.
        std::vector<uint32_t> ids;
        list->collectRowIds(ids);
        return ids;
    }
    uint32_t id(size_t track) const { return tracks[track]->getLocationId(); }

    ScriptedMessages messages;
    ScriptedHost host;
    RecordingScheduler scheduler;
    // Declared after the scripted objects, so it is destroyed before them.
    OperationsForm form{&engine};
};

} // namespace OperationsTest
