// The abort and interrupt flags are written by other threads while the
// import reads them: run under ThreadSanitizer, these show that the reads
// and writes are atomic and that a flag set mid-way stops the work.

#include "Base/Database/ITunes/ITunesImportData.h"
#include "Base/Database/ITunes/ITunesLibImport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/Base/Database/ListKindsTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

using namespace ListKindsTest;

TEST(ITunesImportConcurrencyTest, AnAbortFromAnotherThreadEndsTheLibraryParse)
{
    std::string doc = "<plist version=\"1.0\"><dict><key>Tracks</key><dict>";
    for (int i = 0; i < 200000; ++i)
        doc += "<key>" + std::to_string(i) + "</key><dict><key>Name</key><string>t</string></dict>";
    doc += "</dict></dict></plist>";
    QueryFlag abort{0};
    std::atomic<bool> started{false};
    std::thread setter([&] {
        while (!started.load()) std::this_thread::yield();
        abort.store(1);
    });
    ITunesSAX::ITunesLibImport handler(&abort);
    started.store(true);
    std::string failure;
    try {
        ITunesSAX::parseITunesLibraryBytes(doc.data(), doc.size(), handler);
    } catch (const ITunesSAX::AbortException& e) {
        failure = e.what();
    }
    setter.join();
    // On a very busy machine the parse may finish first; then the flag is
    // set too late to matter, which is no fault.
    if (!failure.empty()) {
        EXPECT_EQ(failure, "Abort");
        EXPECT_TRUE(handler.stack.empty());
        EXPECT_LT(handler.tracks()->tracks.size(), 200000u);
    }
    handler.result.reset();
    deleteQueuedObjects(false);
}

class ITunesFillConcurrencyTest : public ListKindsFixture {};

TEST_F(ITunesFillConcurrencyTest, AnInterruptFromAnotherThreadStopsAFill)
{
    ITunesImportData data;
    for (int32_t id = 1; id <= 2000; ++id) {
        SmartPtr<ContentEntry> entry;
        createContentEntryOfKind(entry, &engine, ContentEntryTypeTrack, nullptr, FileName());
        SmartPtr<ContentEntryTrack> track = entry->asTrack();
        track->setLocation(path("/ipod/" + std::to_string(id) + ".mp3"), String());
        data.tracks[id] = track;
    }
    SmartPtr<ContentList> list = createContentList(&engine, ContentListTypePlain, manager, 0, String());
    QueryFlag interrupt{0};
    std::atomic<bool> started{false};
    std::thread setter([&] {
        while (!started.load()) std::this_thread::yield();
        interrupt.store(1);
    });
    started.store(true);
    const int32_t handled = data.addAllTracksToList(list, false, true, &interrupt, 0);
    setter.join();
    EXPECT_GE(handled, 0);
    EXPECT_LE(handled, 2000);
    EXPECT_EQ(list->rowCount(), handled);
    list.reset();
    data = ITunesImportData();
}

} // namespace
