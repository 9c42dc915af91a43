// The bulk operations of ContentList (ContentListBulk.cpp): folder imports,
// inserting another list's rows, copies and clones across list kinds.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListHistory.h"
#include "Base/Utils/ProgressIndicator.h"
#include "libs/gp/DirectoryIterator.h"
#include "libs/gp/PosixIo.h"
#include "tests/Base/Database/ListKindsTestSupport.h"

using namespace ListKindsTest;
namespace fs = std::filesystem;

namespace {

// Records what an import reports.
class FakeProgress : public ProgressIndicator {
public:
    void setText(const String& text) override
    {
        texts.push_back(toUtf8(text));
        if (abortOnText == int32_t(texts.size()) && abortFlag) abortFlag->store(1);
    }
    void setRange(int32_t steps) override { ranges.push_back(steps); }
    void setPosition(int32_t step) override { positions.push_back(step); }

    std::vector<std::string> texts;
    std::vector<int32_t> ranges;
    std::vector<int32_t> positions;
    // Sets the flag when the text is set for the n-th time.
    int32_t abortOnText = 0;
    QueryFlag* abortFlag = nullptr;
};

class ContentListBulkTest : public ListKindsFixture {
protected:
    void SetUp() override
    {
        ListKindsFixture::SetUp();
        list = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    }
    void TearDown() override
    {
        list.reset();
        ListKindsFixture::TearDown();
    }
    // Empty files: the import goes by names only.
    fs::path touch(const std::string& leaf) { return dir.write(leaf, std::string()); }
    FileName folderName(const fs::path& path) const { return FileName(W(path.string() + "/")); }
    // The files of the folder the import would take, in the order the
    // folder lists them, as location ids.
    std::vector<uint32_t> filesInScanOrder(const fs::path& path, bool recursive)
    {
        std::vector<uint32_t> ids;
        Hcy::GP::DirectoryIterator items(nullptr, folderName(path),
                                         recursive ? uint32_t(Hcy::GP::DirectoryIterator::Recursive) : 0u);
        FileName item;
        while (items.next(item)) {
            String name;
            item.getFileName(name, true);
            if (item.kind() == FileName::File && item.extension() == u".mp3" && name[0] != u'.')
                ids.push_back(LocationRegistry::instance().addLocation(item));
        }
        return ids;
    }
    std::string lettersOf(const std::vector<uint32_t>& ids) const
    {
        std::string out;
        for (uint32_t id : ids) out += toUtf8(LocationRegistry::instance().getLocation(id).namePart());
        return out;
    }

    TestSupport::TempDir dir;
    SmartPtr<ContentList> list;
};

// Rows, index, anchor and totals equal.
void expectSameLists(const ContentList& a, const ContentList& b)
{
    std::vector<uint32_t> idsA, idsB;
    a.collectRowIds(idsA);
    b.collectRowIds(idsB);
    ASSERT_EQ(idsA, idsB);
    for (uint32_t id : idsA) {
        const ListRowSet* rowsA = a.findRowsOfEntry(id);
        const ListRowSet* rowsB = b.findRowsOfEntry(id);
        ASSERT_TRUE(rowsA && rowsB);
        EXPECT_EQ(std::vector<int32_t>(rowsA->begin(), rowsA->end()),
                  std::vector<int32_t>(rowsB->begin(), rowsB->end()));
        std::vector<int32_t> expected;
        for (size_t row = 0; row < idsA.size(); ++row)
            if (idsA[row] == id) expected.push_back(int32_t(row));
        EXPECT_EQ(std::vector<int32_t>(rowsA->begin(), rowsA->end()), expected);
    }
    for (int32_t row = 0; row < a.rowCount(); ++row) EXPECT_EQ(a.isSelected(row), b.isSelected(row)) << row;
    EXPECT_EQ(a.getViewState().anchor, b.getViewState().anchor);
    EXPECT_EQ(a.getChangeLevel(), b.getChangeLevel());
    ListStatistics sa = const_cast<ContentList&>(a).getStatistics();
    ListStatistics sb = const_cast<ContentList&>(b).getStatistics();
    EXPECT_EQ(sa.entryCount, sb.entryCount);
    EXPECT_EQ(sa.trackCount, sb.trackCount);
    EXPECT_EQ(sa.entryCount, a.rowCount());
}

TEST_F(ContentListBulkTest, ImportReportsTheFolderOfEvery16thItem)
{
    for (int i = 0; i < 40; ++i) touch("crate/" + std::to_string(100 + i) + ".mp3");
    FakeProgress progress;
    EXPECT_EQ(list->importFolder(folderName(dir / "crate"), -1, false, nullptr, true, nullptr, &progress), 40);
    EXPECT_EQ(list->rowCount(), 40);
    EXPECT_EQ(progress.ranges, (std::vector<int32_t>{0}));
    ASSERT_EQ(progress.texts.size(), 3u); // items 1, 17 and 33
    for (const std::string& text : progress.texts) EXPECT_EQ(text, (dir / "crate").string() + "/");
    EXPECT_EQ(progress.positions, (std::vector<int32_t>{0, 0, 0}));

    // Every file became a collection entry, named after its file.
    const std::vector<uint32_t> ids = rowIdsOf(*list);
    for (uint32_t id : ids) {
        SmartPtr<ContentEntry> entry = manager->lookupEntry(id);
        ASSERT_TRUE(entry && entry->isType(ContentEntryTypeTrack));
        EXPECT_EQ(entry->asTrack()->getTitle(), LocationRegistry::instance().getLocation(id).namePart());
    }
    EXPECT_EQ(ids, filesInScanOrder(dir / "crate", false));
    // The same files again, unique: nothing new.
    EXPECT_EQ(list->importFolder(folderName(dir / "crate"), 0, false, nullptr, true, nullptr, nullptr), 0);
    EXPECT_EQ(list->rowCount(), 40);
}

TEST_F(ContentListBulkTest, ImportIntoTheMiddleKeepsTheFolderTogether)
{
    fill(list, "abc");
    for (const char* f : {"p", "q", "r"}) touch(std::string("in/") + f + ".mp3");
    touch("in/notes.txt");
    touch("in/.hidden.mp3");
    touch("in/deeper/s.mp3");
    EXPECT_EQ(list->importFolder(folderName(dir / "in"), 2, false, nullptr, false, nullptr, nullptr), 3);
    const std::string scanned = lettersOf(filesInScanOrder(dir / "in", false));
    EXPECT_EQ(namesOf(list), "ab" + scanned + "c");
    std::string sorted = scanned;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, "pqr");
    // The hidden file and the text file were not taken; neither entered
    // the collection.
    const FileName hidden(W((dir / "in/.hidden.mp3").string()));
    EXPECT_FALSE(manager->containsEntry(LocationRegistry::instance().addLocation(hidden)));

    // Recursive: the sub-folder's file too.
    SmartPtr<ContentList> all = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    EXPECT_EQ(all->importFolder(folderName(dir / "in"), -1, true, nullptr, false, nullptr, nullptr), 4);
    EXPECT_EQ(rowIdsOf(*all), filesInScanOrder(dir / "in", true));
    // A group without the type takes nothing.
    EXPECT_EQ(all->importFolder(folderName(dir / "in"), -1, true,
                                Hcy::GP::FileTypeGroup::byIndex(Hcy::GP::FileTypeGroup::AudioFiles), false, nullptr,
                                nullptr),
              0);
}

// The engine hears of an import before the folder is read: a file it puts
// right (or makes) then is taken as it is by then.
struct ImportCall {
    IAppBase* engine = nullptr;
    std::string folder;
    bool recursive = false;
    std::string touch; // a file the engine makes when told
};
ImportCall& importCall()
{
    static ImportCall call;
    return call;
}
void recordImport(IAppBase* engine, const FileName& folder, bool recursive)
{
    importCall().engine = engine;
    importCall().folder = toUtf8(folder.fullPath());
    importCall().recursive = recursive;
    if (!importCall().touch.empty()) std::ofstream(importCall().touch) << "";
}

TEST_F(ContentListBulkTest, ANameOrderImportTakesEachFoldersFilesByNameWithoutRegardToCase)
{
    // Made in an order of their own: the scan's order is the file system's.
    for (const char* f : {"x.mp3", "C.mp3", "m/z.mp3", "a.mp3", "D.mp3", "b.mp3"}) touch(std::string("in/") + f);
    EXPECT_EQ(list->importFolder(folderName(dir / "in"), -1, false, nullptr, false, nullptr, nullptr, true), 5);
    EXPECT_EQ(namesOf(list), "abCDx");
    // A sub-folder's files at its place among its siblings.
    SmartPtr<ContentList> all = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    EXPECT_EQ(all->importFolder(folderName(dir / "in"), -1, true, nullptr, false, nullptr, nullptr, true), 6);
    EXPECT_EQ(namesOf(all), "abCDzx");
    // Into the middle, as one block in that order.
    SmartPtr<ContentList> middle = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    fill(middle, "pq");
    EXPECT_EQ(middle->importFolder(folderName(dir / "in"), 1, false, nullptr, false, nullptr, nullptr, true), 5);
    EXPECT_EQ(namesOf(middle), "pabCDxq");
    // An abort while the folder is read inserts nothing.
    QueryFlag abort{1};
    SmartPtr<ContentList> none = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    EXPECT_EQ(none->importFolder(folderName(dir / "in"), -1, false, nullptr, false, &abort, nullptr, true), 0);
    EXPECT_EQ(none->rowCount(), 0);
}

TEST_F(ContentListBulkTest, TheEngineIsToldOfAnImportBeforeTheFolderIsRead)
{
    touch("rec/a.mp3");
    importCall() = ImportCall();
    importCall().touch = (dir / "rec" / "b.mp3").string();
    CollectionEngineHooks hooks;
    hooks.getSettings = &settingsOf;
    hooks.getCollectionMgr = &mainCollectionOf;
    hooks.getFileTypes = &importableTypesOf;
    hooks.beforeFolderImport = &recordImport;
    setCollectionEngineHooks(hooks);
    EXPECT_EQ(list->importFolder(folderName(dir / "rec"), -1, true, nullptr, true, nullptr, nullptr), 2);
    EXPECT_EQ(importCall().engine, static_cast<IAppBase*>(&engine));
    EXPECT_EQ(importCall().folder, (dir / "rec").string() + "/");
    EXPECT_TRUE(importCall().recursive);
    hooks.beforeFolderImport = nullptr;
    setCollectionEngineHooks(hooks);
}

TEST_F(ContentListBulkTest, ABlockImportGivesTheRowsOfOneByOneInserts)
{
    // 300 files in nested folders, some already listed.
    for (int i = 0; i < 300; ++i)
        touch("big/" + std::to_string(i % 7) + "/" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".mp3");
    const std::vector<uint32_t> scanned = filesInScanOrder(dir / "big", true);
    ASSERT_EQ(scanned.size(), 300u);

    for (int32_t kind : {ContentListTypePlain, ContentListTypeHistory}) {
        for (bool unique : {false, true}) {
            SmartPtr<ContentList> batched = createContentList(&engine, kind, manager, 0, String());
            SmartPtr<ContentList> single = createContentList(&engine, kind, manager, 0, String());
            for (const SmartPtr<ContentList>& l : {batched, single}) {
                fill(l, "abcdefab");
                // Two scanned files already in the list.
                for (size_t i : {size_t(5), size_t(200)}) {
                    SmartPtr<ContentEntry> entry = makeEntry(&engine, ContentEntryTypeTrack,
                                                             LocationRegistry::instance().getLocation(scanned[i]));
                    entry->asTrack()->setLocation(LocationRegistry::instance().getLocation(scanned[i]), String());
                    l->insertEntry(entry, 1, false, false, nullptr, 0);
                }
                l->setSelected(6, true); // the anchor, after the import row
                l->setSelected(1, true);
                l->setSelected(6, true);
                if (kind == ContentListTypeHistory)
                    for (int32_t row = 0; row < l->rowCount(); ++row)
                        historyOf(l)->setPlayRecord(row, float(row), 0, 0.0f, row, 0);
            }
            const int32_t at = 3;
            const int32_t count =
                batched->importFolder(folderName(dir / "big"), at, true, nullptr, unique, nullptr, nullptr);
            int32_t row = at, inserted = 0;
            for (uint32_t id : scanned) {
                SmartPtr<ContentEntry> entry = makeEntry(&engine, ContentEntryTypeTrack,
                                                         LocationRegistry::instance().getLocation(id));
                entry->asTrack()->setLocation(LocationRegistry::instance().getLocation(id), String());
                if (single->insertEntry(entry, row, false, unique, nullptr, 0) >= 0) {
                    ++row;
                    ++inserted;
                }
            }
            SCOPED_TRACE(testing::Message() << "kind " << kind << " unique " << unique);
            EXPECT_EQ(count, inserted);
            EXPECT_EQ(count, unique ? 298 : 300);
            expectSameLists(*batched, *single);
            if (kind == ContentListTypeHistory) {
                ASSERT_EQ(historyOf(batched)->playRecordCount(), size_t(batched->rowCount()));
                for (int32_t r = 0; r < batched->rowCount(); ++r)
                    EXPECT_EQ(historyOf(batched)->playRecordAt(r).deck, historyOf(single)->playRecordAt(r).deck) << r;
            }
        }
    }
}

TEST_F(ContentListBulkTest, ImportsThatEndEarlyOrFindNothing)
{
    fill(list, "ab");
    // A folder that does not exist, or no folder.
    EXPECT_EQ(list->importFolder(folderName(dir / "missing"), -1, true, nullptr, false, nullptr, nullptr), 0);
    EXPECT_EQ(list->importFolder(FileName(), 0, true, nullptr, false, nullptr, nullptr), 0);
    EXPECT_EQ(namesOf(list), "ab");

    // Abort: the flag is seen after the item that follows its setting;
    // what was inserted stays.
    for (int i = 0; i < 40; ++i) touch("many/" + std::to_string(100 + i) + ".mp3");
    QueryFlag abort{0};
    FakeProgress progress;
    progress.abortFlag = &abort;
    progress.abortOnText = 2; // at item 17
    EXPECT_EQ(list->importFolder(folderName(dir / "many"), 1, false, nullptr, false, &abort, &progress), 18);
    EXPECT_EQ(list->rowCount(), 20);
    EXPECT_EQ(namesOf(list).front(), 'a');
    EXPECT_EQ(namesOf(list).back(), 'b');
    EXPECT_EQ(progress.texts.size(), 2u);

    // Without importable types (the engine has none) nothing is taken.
    importableTypes() = nullptr;
    EXPECT_EQ(list->importFolder(folderName(dir / "many"), -1, false, nullptr, false, nullptr, nullptr), 0);
}

TEST_F(ContentListBulkTest, DeepTreesAndLinkLoopsEnd)
{
    // 105 nested folders with one file each: the scan enters 99 below the
    // first.
    fs::path deep = dir / "deep";
    for (int level = 0; level < 105; ++level) {
        fs::create_directories(deep);
        touch(fs::relative(deep / ("l" + std::to_string(level) + ".mp3"), dir.path()).string());
        deep /= "d";
    }
    EXPECT_EQ(list->importFolder(folderName(dir / "deep"), -1, true, nullptr, false, nullptr, nullptr),
              Hcy::GP::DirectoryIterator::MaxDepth);

    // A link back to the folder itself, and one to its parent.
    touch("loop/x.mp3");
    touch("loop/sub/y.mp3");
    fs::create_directory_symlink(dir / "loop", dir / "loop/sub/again");
    fs::create_directory_symlink(dir / "loop/sub", dir / "loop/sub/self");
    SmartPtr<ContentList> looped = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    EXPECT_EQ(looped->importFolder(folderName(dir / "loop"), -1, true, nullptr, false, nullptr, nullptr), 2);
}

TEST_F(ContentListBulkTest, InsertFromListExpandsFoldersInPlace)
{
    touch("uv/u.mp3");
    touch("uv/v.mp3");
    SmartPtr<ContentEntry> folder = makeEntry(&engine, ContentEntryTypeDir);
    static_cast<ContentEntryDir*>(folder.get())->setPath(folderName(dir / "uv"));
    manager->commitChange(folder, 0);
    EXPECT_TRUE(asFolderEntry(folder));
    EXPECT_FALSE(asFolderEntry(letter('t')));
    EXPECT_FALSE(asFolderEntry(nullptr));

    SmartPtr<ContentList> source = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    source->insertEntry(folder, -1, false, false, nullptr, 0);
    fill(source, "t");
    fill(list, "ab");
    // The leading folder's count is the result.
    EXPECT_EQ(list->insertFromList(source, 0, false, false, true, false, -1), 2);
    const std::string uv = lettersOf(filesInScanOrder(dir / "uv", false));
    EXPECT_EQ(namesOf(list), uv + "tab");

    // Without expanding, the folder is a row of its own; a track first
    // gives its row.
    SmartPtr<ContentList> plain = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    fill(plain, "ab");
    EXPECT_EQ(plain->insertFromList(source, 1, false, false, false, false, -1), 1);
    EXPECT_EQ(plain->rowCount(), 4);
    EXPECT_TRUE(plain->getEntry(1)->isType(ContentEntryTypeDir));
    EXPECT_EQ(namesOf(plain).substr(2), "tb");
    source->moveEntry(1, 0); // t, folder
    EXPECT_EQ(plain->insertFromList(source, -1, false, false, true, false, -1), 4);

    // Only selected rows; nothing inserted (all refused) gives -1.
    source->setSelected(0, true);
    EXPECT_EQ(plain->insertFromList(source, 0, false, true, false, true, -1), -1);
    EXPECT_EQ(plain->insertFromList(nullptr, 0, false, false, false, false, -1), -1);
    SmartPtr<ContentList> fresh = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    EXPECT_EQ(fresh->insertFromList(source, 0, false, true, true, false, -1), 0);
    EXPECT_EQ(namesOf(fresh), "t");

    // An empty folder gives no result of its own.
    fs::create_directories(dir / "empty");
    SmartPtr<ContentEntry> empty = makeEntry(&engine, ContentEntryTypeDir);
    static_cast<ContentEntryDir*>(empty.get())->setPath(folderName(dir / "empty"));
    manager->commitChange(empty, 0);
    SmartPtr<ContentList> emptySource = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    emptySource->insertEntry(empty, -1, false, false, nullptr, 0);
    fill(emptySource, "c");
    EXPECT_EQ(fresh->insertFromList(emptySource, 0, false, false, true, false, -1), 0);
    EXPECT_EQ(namesOf(fresh), "ct");
}

TEST_F(ContentListBulkTest, InsertFromListCarriesPlayRecordsBetweenHistories)
{
    SmartPtr<ContentList> source = createContentList(&engine, ContentListTypeHistory, manager, 0, String());
    fill(source, "abc");
    for (int32_t row = 0; row < 3; ++row) historyOf(source)->setPlayRecord(row, 1.0f, 0, 2.0f, row, 1);

    SmartPtr<ContentList> target = createContentList(&engine, ContentListTypeHistory, manager, 0, String());
    fill(target, "x");
    source->setSelected(0, true);
    source->setSelected(2, true);
    EXPECT_EQ(target->insertFromList(source, 0, false, true, false, false, -1), 0);
    EXPECT_EQ(namesOf(target), "acx");
    EXPECT_EQ(historyOf(target)->playRecordAt(0).deck, 0);
    EXPECT_EQ(historyOf(target)->playRecordAt(1).deck, 2);
    EXPECT_EQ(historyOf(target)->playRecordAt(2).deck, -1);

    // Into a plain list the rows come without records; from a plain list
    // into a history the rows get default records.
    EXPECT_EQ(list->insertFromList(source, -1, false, false, false, false, -1), 0);
    EXPECT_EQ(namesOf(list), "abc");
    SmartPtr<ContentList> fromPlain = createContentList(&engine, ContentListTypeHistory, manager, 0, String());
    EXPECT_EQ(fromPlain->insertFromList(list, -1, false, false, false, false, -1), 0);
    EXPECT_EQ(historyOf(fromPlain)->playRecordCount(), 3u);
    for (int32_t row = 0; row < 3; ++row) EXPECT_EQ(historyOf(fromPlain)->playRecordAt(row).deck, -1);
}

TEST_F(ContentListBulkTest, ASampleTypeMarksTheCollectionsTrackWithoutASecondRow)
{
    letter('s')->setPlayTime(30);
    letter('u')->setPlayTime(-1);
    letter('l')->setPlayTime(300);
    SmartPtr<ContentList> source = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    fill(source, "sul");
    for (bool unique : {false, true}) {
        SmartPtr<ContentList> target = createContentList(&engine, ContentListTypePlain, manager, 0, String());
        EXPECT_EQ(target->insertFromList(source, -1, false, false, false, unique, 2), 0);
        EXPECT_EQ(namesOf(target), "sul") << unique;
    }
    EXPECT_EQ(letter('s')->getAttr53State(), 2);
    EXPECT_EQ(letter('u')->getAttr53State(), 2);
    EXPECT_EQ(letter('l')->getAttr53State(), -1); // too long for a loop slot
    // The source rows stay as they are.
    EXPECT_EQ(namesOf(source), "sul");
}

TEST_F(ContentListBulkTest, CopiesAndClonesAcrossKinds)
{
    SmartPtr<ContentList> history = createContentList(&engine, ContentListTypeHistory, manager, 0, String());
    fill(history, "abc");
    for (int32_t row = 0; row < 3; ++row) historyOf(history)->setPlayRecord(row, 0.0f, 0, 0.0f, row, 1);
    history->setPath(u"HISTORY");
    history->setSortOrder({{28, 1}});
    history->setSelected(1, true);

    // A clone of the selection: one row b, the same path and view state,
    // and b's record.
    SmartPtr<ContentList> clone = history->clone(true);
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->getKind(), ContentListTypeHistory);
    EXPECT_EQ(namesOf(clone), "b");
    EXPECT_EQ(clone->getPath(), u"HISTORY");
    ASSERT_EQ(clone->getViewState().sortOrder.size(), 1u);
    EXPECT_EQ(clone->getViewState().sortOrder[0].column, 28);
    EXPECT_EQ(clone->getViewState().anchor, 1);
    EXPECT_EQ(historyOf(clone)->playRecordAt(0).deck, 1);

    // A history target drops its old records; records come from a history
    // source, defaults from a plain one.
    SmartPtr<ContentList> target = createContentList(&engine, ContentListTypeHistory, manager, 0, String());
    fill(target, "xyzw");
    for (int32_t row = 0; row < 4; ++row) historyOf(target)->setPlayRecord(row, 0.0f, 0, 0.0f, 9, 1);
    EXPECT_TRUE(history->copyTo(target, false, nullptr));
    EXPECT_EQ(namesOf(target), "abc");
    ASSERT_EQ(historyOf(target)->playRecordCount(), 3u);
    for (int32_t row = 0; row < 3; ++row) EXPECT_EQ(historyOf(target)->playRecordAt(row).deck, row);
    fill(list, "de");
    EXPECT_TRUE(list->copyTo(target, false, nullptr));
    ASSERT_EQ(historyOf(target)->playRecordCount(), 2u);
    EXPECT_EQ(historyOf(target)->playRecordAt(0).deck, -1);
    const std::vector<int32_t> rows{2, 0};
    EXPECT_EQ(namesOf(history->cloneEntries(rows)), "ca");
    EXPECT_EQ(historyOf(history->cloneEntries(rows))->playRecordAt(0).deck, 2);

    // The first entry the target refuses stops the copy; a clone is then
    // not given.
    SmartPtr<ContentEntryTrack> hiddenSource = trackAt(&engine, "/m/.dot.mp3");
    SmartPtr<ContentList> withUnlisted = createContentList(&engine, ContentListTypeHistory, manager, 0, String());
    fill(withUnlisted, "ab");
    // A row whose entry the collection dropped does not resolve.
    fill(withUnlisted, "q");
    fill(withUnlisted, "c");
    ASSERT_TRUE(manager->removeEntry(letter('q')->getLocationId()));
    EXPECT_FALSE(withUnlisted->copyTo(target, false, nullptr));
    EXPECT_EQ(namesOf(target), "ab");
    EXPECT_EQ(historyOf(target)->playRecordCount(), 2u);
    EXPECT_FALSE(withUnlisted->clone(false));
}

} // namespace

TEST_F(ContentListBulkTest, AFolderScanRemovesTheCopiesKilledTagWritesLeft)
{
    // A tag write killed between its copy and the rename leaves a hidden
    // copy of the music beside it; the scan of the folder removes it once
    // no writer holds it, and takes neither copy for a track.
    const fs::path track = touch("crate/a.mp3");
    std::string stale, live;
    const int staleFd = Hcy::GP::createLockedTemporary(track.string(), stale, Hcy::GP::TemporaryNaming::Hidden);
    ASSERT_GE(staleFd, 0);
    ::close(staleFd);
    const int liveFd = Hcy::GP::createLockedTemporary(track.string(), live, Hcy::GP::TemporaryNaming::Hidden);
    ASSERT_GE(liveFd, 0);
    // A user's own hidden file of another name stays.
    const fs::path own = touch("crate/.a.mp3.abcdef.bak");
    EXPECT_EQ(list->importFolder(folderName(dir / "crate"), -1, false, nullptr, true, nullptr, nullptr), 1);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(own));
    ::close(liveFd);
}
