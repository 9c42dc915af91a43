// The browser's maintenance of the collection: the consistency check,
// which finds the tracks whose files are missing and those not analysed
// and reports them, and clearing the whole collection or the shown list.

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/LocationRegistry.h"
#include "Base/Database/Scheduler.h"
#include "Base/GUI/Browser/BrowserFormBase.h"
#include "Base/GUI/Browser/BrowserMessages.h"
#include "Base/GUI/Browser/BrowserOperationsHost.h"
#include "Base/GUI/Browser/BrowserProgress.h"
#include "Base/GUI/Browser/SorvaneListControl.h"
#include "Base/Utils/ProgressIndicator.h"
#include "Base/Utils/StringTables.h"
#include "libs/gp/FileSystem.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Hcy::GP::String;

constexpr const char16_t* kMissingList = u"$CONSISTENCY_MISSING";
constexpr const char16_t* kNotAnalyzedList = u"$CONSISTENCY_NOTANALYZED";

// What the check needs of a track, read under one read of the entries.
struct TrackFacts {
    uint32_t id;
    int32_t row;
    bool analysed;
};

} // namespace

void BrowserFormBase::checkConsistencyCommand(bool whole)
{
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    SmartPtr<ContentList> list;
    if (whole)
        list = main ? main->getSharedMember() : nullptr;
    else if (m_listPage)
        list = m_listPage->list();
    if (list) checkConsistency(list, true, !whole);
}

bool BrowserFormBase::checkConsistency(const SmartPtr<ContentList>& list, bool showReport, bool partial)
{
    bool result = false;
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    if (m_consistencyRunning.fetch_add(1) + 1 == 1 && main && list) {
        using Clock = std::chrono::steady_clock;
        auto since = [](Clock::time_point t) {
            return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        };
        const Clock::time_point begun = Clock::now();
        main->createList(ContentListTypePlain, kMissingList, false, String());
        main->createList(ContentListTypePlain, kNotAnalyzedList, false, String());
        // The ids as they are now, for the worker alone: the GUI goes on
        // with the live list meanwhile.
        std::vector<uint32_t> ids;
        list->collectRowIds(ids);
        int32_t missingCount = 0, notAnalyzedCount = 0;
        // The jobs pause while the files are looked at, and go on as they
        // were afterwards (a scheduler paused before stays paused).
        Scheduler* scheduler = engineScheduler(m_engine);
        const bool wasRunning = scheduler && scheduler->isRunning();
        if (scheduler) scheduler->setRunning(false);
        m_checkGuiMs = since(begun);
        runWithProgress(u"Checking Consistency", main, [&](BrowserProgress& progress) {
            std::vector<TrackFacts> facts;
            facts.reserve(ids.size());
            main->readEntries(ids, [&](size_t row, const ContentEntry* entry) {
                if (!entry || entry->getType() != ContentEntryTypeTrack) return;
                const auto* track = static_cast<const ContentEntryTrack*>(entry);
                facts.push_back({entry->getLocationId(), int32_t(row),
                                 (track->getFlags() & ContentEntryTrack::kFlagStripe) != 0});
            });
            // The files are looked at outside the read of the entries: the
            // collection's owner is never held up by the disk.
            const QueryFlag* abort = progress.abortFlag();
            progress.indicator()->setRange(int32_t(facts.size()));
            std::vector<int32_t> missingRows, notAnalyzedRows;
            for (size_t i = 0; i < facts.size(); ++i) {
                if (abort->load(std::memory_order_acquire)) break;
                if (!Hcy::GP::fileExists(LocationRegistry::instance().getLocation(facts[i].id)))
                    missingRows.push_back(facts[i].row);
                else if (!facts[i].analysed)
                    notAnalyzedRows.push_back(facts[i].row);
                if ((i & 255) == 0) progress.indicator()->setPosition(int32_t(i));
            }
            // The findings go into the temporary lists from here, handed to
            // the collection's owner as commits it applies between ticks.
            auto hand = [&](const std::vector<int32_t>& found, const char16_t* path) {
                if (found.empty()) return;
                const SmartPtr<ContentList> copy = createContentList(m_engine, ContentListTypePlain, main, 0, u"");
                if (!copy) return;
                for (int32_t row : found)
                    if (SmartPtr<ContentEntry> entry = main->lookupEntry(ids[size_t(row)]))
                        copy->insertEntry(entry, -1, false, false, nullptr, 0);
                copy->setPath(path);
                main->commitListChange(copy);
            };
            hand(missingRows, kMissingList);
            hand(notAnalyzedRows, kNotAnalyzedList);
            missingCount = int32_t(missingRows.size());
            notAnalyzedCount = int32_t(notAnalyzedRows.size());
        });
        const Clock::time_point ended = Clock::now();
        if (scheduler && wasRunning) scheduler->setRunning(true);
        result = missingCount != 0 || notAnalyzedCount != 0;
        double after = since(ended);
        BrowserOperationsHost* host = browserOperationsHost();
        if (result && showReport && host)
            host->showConsistencyReport(u"Consistency Check Report", list, main->getListByPath(kMissingList),
                                        main->getListByPath(kNotAnalyzedList), partial);
        const Clock::time_point cleaning = Clock::now();
        main->removeNode(kMissingList, PlaylistTreeNode::List);
        main->removeNode(kNotAnalyzedList, PlaylistTreeNode::List);
        after += since(cleaning);
        m_checkGuiMs = std::max(m_checkGuiMs, after);
    }
    m_consistencyRunning.fetch_sub(1);
    return result;
}

void BrowserFormBase::clearShownList()
{
    const SmartPtr<ContentList> list = m_listPage ? m_listPage->list() : SmartPtr<ContentList>();
    const SmartPtr<ContentCollectionMgr> main = mainCollection();
    if (!list || !main) return;
    switch (currentNodeKind()) {
    case 1: {
        BrowserOperationsHost* host = browserOperationsHost();
        int32_t option = 0;
        if (!host || !host->runDeleteTracksDialog(StringTable::lookup("IDS_REALLY_CLEAR_COLLECTION"),
                                                  u"clear collection", option))
            return;
        if (option < 0 || option > 2) option = 0;
        // The decks let go of their tracks first: an entry a deck holds
        // would otherwise outlive the collection.
        host->resetAllDecks();
        main->removeAllEntries(option);
        main->removeUserLists();
        refreshTreeAndFavourites();
        break;
    }
    case 10:
    case 11:
    case 14:
        if (BrowserMessages::askRemembered("IDS_REALLY_CLEAR_LIST")) {
            const SmartPtr<ContentList> empty = list->snapshot();
            if (empty && empty->clear()) main->commitListChange(empty);
        }
        break;
    default: break;
    }
}
