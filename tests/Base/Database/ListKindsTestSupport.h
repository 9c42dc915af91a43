#pragma once
// Shared set-up of the tests of the history, dynamic and accessor lists and
// the bulk operations: a manager owned by the test's thread with its
// "$COLLECTION" list, tracks named by one letter, and the ".mp3" type as the
// engine's importable audio files.

#include <map>
#include <string>
#include <string_view>

#include "Base/Database/ContentList.h"
#include "Base/Database/ContentListHistory.h"
#include "libs/gp/FileType.h"
#include "tests/Base/Database/CollectionTestSupport.h"

namespace ListKindsTest {

using namespace CollectionTest;

// The engine's importable types for these tests.
inline const Hcy::GP::FileTypeGroup*& importableTypes()
{
    static const Hcy::GP::FileTypeGroup* group = nullptr;
    return group;
}
inline const Hcy::GP::FileTypeGroup* importableTypesOf(IAppBase*) { return importableTypes(); }

class ListKindsFixture : public CollectionFixture {
protected:
    void SetUp() override
    {
        CollectionFixture::SetUp();
        Hcy::GP::registerStandardFileTypes();
        m_batch = Hcy::GP::beginFileTypeRegistration();
        mp3 = Hcy::GP::registerFileType(u"MP3 File", u"MP3 Files", u"mp3");
        audio = Hcy::GP::registerFileTypeGroup(u"Track File", u"Track Files");
        Hcy::GP::addFileTypeToGroup(mp3, audio);
        Hcy::GP::endFileTypeRegistration(m_batch);
        importableTypes() = audio;
        CollectionEngineHooks hooks;
        hooks.getSettings = &settingsOf;
        hooks.getCollectionMgr = &mainCollectionOf;
        hooks.getFileTypes = &importableTypesOf;
        setCollectionEngineHooks(hooks);

        manager = ContentCollectionMgr::create(&engine, true);
        manager->setOptionB(false);
        manager->setCollectionListEnabled(true);
        engine.mainCollection = manager;
    }
    void TearDown() override
    {
        tracks.clear();
        importableTypes() = nullptr;
        manager->clear(false);
        manager.reset();
        Hcy::GP::unregisterFileTypes(m_batch);
        CollectionFixture::TearDown();
    }

    // The live track named by the letter, committed on first use.
    SmartPtr<ContentEntryTrack> letter(char name) { return letterTrack(&engine, *manager, tracks, name); }
    // Appends the letters.
    void fill(const SmartPtr<ContentList>& list, std::string_view names)
    {
        for (char name : names) list->insertEntry(letter(name), -1, false, false, nullptr, 0);
    }
    // The list's rows as letters ('?' for an id no letter has; the file's
    // name without extension for imported files).
    std::string namesOf(const ContentList& list) const
    {
        std::string out;
        for (int32_t row = 0; row < list.rowCount(); ++row) {
            const uint32_t id = list.entryRecordAt(row)->locationId;
            char name = '?';
            for (const auto& [n, t] : tracks)
                if (t->getLocationId() == id) name = n;
            if (name == '?') {
                const std::string file = toUtf8(LocationRegistry::instance().getLocation(id).namePart());
                if (file.size() == 1) name = file[0];
            }
            out += name;
        }
        return out;
    }
    std::string namesOf(const SmartPtr<ContentList>& list) const { return namesOf(*list); }
    SmartPtr<ContentListHistory> historyOf(const SmartPtr<ContentList>& list) const
    {
        return SmartPtr<ContentListHistory>(static_cast<ContentListHistory*>(list.get()));
    }

    SmartPtr<ContentCollectionMgr> manager;
    std::map<char, SmartPtr<ContentEntryTrack>> tracks;
    Hcy::GP::FileType* mp3 = nullptr;
    Hcy::GP::FileTypeGroup* audio = nullptr;

private:
    Hcy::GP::FileTypeRegistration m_batch;
};

} // namespace ListKindsTest
