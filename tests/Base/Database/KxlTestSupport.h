#pragma once
// Shared set-up of the collection file tests: managers owned by the test
// thread, real files written through the collection's writer and read back
// through its reader, and a listener that records what a manager tells.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Base/Database/CollectionEngine.h"
#include "Base/Database/ContentCollectionMgr.h"
#include "Base/Database/ContentEntryTrack.h"
#include "Base/Database/KxlSax.h"
#include "libs/xml/Init_XML.h"
#include "libs/xml/SaxParser.h"
#include "libs/xml/SaxWriter.h"
#include "tests/Base/Database/CollectionTestSupport.h"
#include "tests/support/TempDir.h"

namespace KxlTest {

using CollectionTest::path;
using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;

inline const char16_t* testProductName() { return u"Sorvane"; }

// Every progress report and every entry notification of a manager.
class RecordingSink : public ContentCollectionMgrSink {
public:
    void onProgress(int32_t phase, float percent) override { progress.emplace_back(phase, percent); }
    void onEntriesChanged(const std::set<uint32_t>& ids) override { entryNotifications.push_back(ids); }
    std::vector<std::pair<int32_t, float>> progress;
    std::vector<std::set<uint32_t>> entryNotifications;
};

class KxlFixture : public CollectionTest::CollectionFixture {
protected:
    void SetUp() override
    {
        CollectionFixture::SetUp();
        ensureXMLPlatform();
        CollectionEngineHooks hooks;
        hooks.getSettings = &CollectionTest::settingsOf;
        hooks.getCollectionMgr = &CollectionTest::mainCollectionOf;
        hooks.getProductName = &testProductName;
        setCollectionEngineHooks(hooks);
    }
    void TearDown() override
    {
        for (auto& m : managers) m->clear(false);
        managers.clear();
        CollectionFixture::TearDown();
    }

    // A manager owned by this thread.
    SmartPtr<ContentCollectionMgr> newManager()
    {
        managers.push_back(ContentCollectionMgr::create(&engine, false));
        return managers.back();
    }

    FileName file(const std::string& leaf) const { return FileName(W((dir / leaf).string())); }
    std::string contents(const std::string& leaf) const { return TestSupport::TempDir::read(dir / leaf); }
    FileName writeText(const std::string& leaf, const std::string& text) const
    {
        dir.write(leaf, text);
        return file(leaf);
    }

    // Writes the manager the way the file operation does.
    std::string write(const SmartPtr<ContentCollectionMgr>& manager, const std::string& leaf = "out.kxl")
    {
        KxlSax::KxlRootNode root(manager, file(leaf), KxlSax::kCurrentVersion, false);
        EXPECT_TRUE(SaxSerializationHelper::writeNodeTree(file(leaf), &root));
        return contents(leaf);
    }

    // Reads the file into the manager the way the file operation does (new
    // tracks get no import date meanwhile). The error's text, empty on
    // success; the version read in *version.
    std::string read(const SmartPtr<ContentCollectionMgr>& manager, const FileName& from, bool readContext = false,
                     int32_t* version = nullptr)
    {
        KxlSax::KxlRootNode root(manager, from, KxlSax::kCurrentVersion, readContext);
        manager->setFileOperationActive(true);
        std::string error;
        try {
            SaxSerializationHelper::readNodeTreeAbortable(from, &root, nullptr);
        } catch (const std::exception& e) {
            error = e.what();
        }
        manager->setFileOperationActive(false);
        if (version) *version = root.getVersion();
        return error;
    }

    // A document of the given version around the text.
    static std::string document(const std::string& body, const std::string& version = "14")
    {
        return std::string(SaxSerializationHelper::kXmlHeaderLine) + "<KXL VERSION=\"" + version + "\">" + body +
               "</KXL>\n";
    }
    // The same with one COLLECTION around the text.
    static std::string collectionDocument(const std::string& entries, const std::string& version = "14")
    {
        return document("<COLLECTION>" + entries + "</COLLECTION>\n", version);
    }

    // The only track of the manager's collection (null when it holds
    // another number of entries).
    static SmartPtr<ContentEntryTrack> onlyTrack(const SmartPtr<ContentCollectionMgr>& manager)
    {
        auto entries = manager->getCollection()->entriesInOrder();
        if (entries.size() != 1) return nullptr;
        return entries[0]->asTrack();
    }

    // A track at the path, stored in the manager with the values `fill`
    // gives it.
    template <class Fill>
    SmartPtr<ContentEntryTrack> store(const SmartPtr<ContentCollectionMgr>& manager, const std::string& at, Fill fill)
    {
        SmartPtr<ContentEntryTrack> track = CollectionTest::makeTrack(&engine, path(at));
        track->setLocation(path(at), String());
        fill(*track);
        manager->setFileOperationActive(true);
        EXPECT_TRUE(manager->commitChange(track, 0));
        manager->setFileOperationActive(false);
        return manager->getCollection()->getEntry(track->getLocationId())->asTrack();
    }

    TestSupport::TempDir dir;
    std::vector<SmartPtr<ContentCollectionMgr>> managers;
};

} // namespace KxlTest
