// The broadcast sets its texts on the GUI thread while the encoder reads them
// on the recorder thread: the list's own lock keeps every read whole.
#include "libs/media/Metadata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

TEST(MetadataConcurrency, ReadsSeeWholeValuesWhileAnotherThreadSets)
{
    Hcy::MEDIA::Metadata list;
    const std::string a(200, 'a'), b(300, 'b');
    list.set("Hcy-TrackName", a);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            list.set("Hcy-TrackName", (i & 1) ? a : b);
            if (i % 1000 == 0) list.setChanged(false);
        }
        done = true;
    });
    int reads = 0;
    while (!done || reads < 100) {
        std::string text;
        ASSERT_TRUE(list.get("hcy-trackname", text));
        ASSERT_TRUE(text == a || text == b);
        ++reads;
        list.isChanged();
    }
    writer.join();
}
