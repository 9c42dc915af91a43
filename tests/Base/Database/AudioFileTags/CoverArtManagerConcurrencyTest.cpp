#include "Base/Database/AudioFileTags/CoverArtManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Base/Database/AudioFileTags/ImageResizeEngine.h"
#include "CoverFixtures.h"
#include "libs/gp/FileName.h"
#include "tests/support/TempDir.h"

namespace {

using namespace CoverFixtures;
using Hcy::GP::FileName;
using Hcy::GP::String;

struct Cover {
    Bytes jpeg;
    String id;
    std::vector<uint32_t> list;  // the 75 x 75 picture
    std::vector<uint32_t> small; // the 56 x 56 picture
};

// Tag reads on job threads store the covers of an album (the same pictures
// again and again, several at once) while the GUI thread lists them, and a
// third thread pushes enough other covers through the memory cache to evict
// them while the GUI still draws what it was handed.
TEST(CoverArtManagerConcurrencyTest, JobThreadsStoreWhileTheGuiThreadLoads)
{
    TestSupport::TempDir data;
    ASSERT_TRUE(CoverArtManager::create(FileName(Hcy::GP::pathFromNative(data.str()) + u"/")));
    CoverArtManager& cache = *CoverArtManager::instance();
    const Lanczos3ImageProcessingFilter filter;
    const ImageResizeEngine engine(filter);

    constexpr int kCovers = 4, kJobThreads = 3, kRounds = 6;
    std::vector<Cover> covers(kCovers);
    for (int k = 0; k < kCovers; ++k) {
        Cover& c = covers[size_t(k)];
        c.jpeg = jpegOf(*scene(240 + 40 * k, 180, uint32_t(100 + k)));
        std::unique_ptr<Picture> picture = decoded(c.jpeg);
        ASSERT_TRUE(picture);
        std::unique_ptr<Picture> full = engine.resize(*picture, 186, 125, 0);
        uint8_t signature[512];
        coverSampleSignature(*full, signature, 512);
        c.id = encodeCoverId(blockDigest(signature, sizeof signature));
        c.list = pixelsOf(*engine.resize(*picture, 75, 75, 6));
        c.small = pixelsOf(*engine.resize(*picture, 56, 56, 2));
    }
    auto listPlaceholder = std::shared_ptr<Picture>(uniform(75, 75, 0xFF0000FF));
    auto smallPlaceholder = std::shared_ptr<Picture>(uniform(56, 56, 0xFF00FF00));
    cache.setPlaceholder(1, listPlaceholder);
    cache.setPlaceholder(2, smallPlaceholder);

    std::atomic<int> running{kJobThreads + 1}, wrongIds{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kJobThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const Cover& c = covers[size_t((t + r) % kCovers)];
                String id;
                if (!storeEmbeddedCover(c.jpeg.data(), c.jpeg.size(), id)) ++refused;
                else if (id != c.id) ++wrongIds;
            }
            --running;
        });
    threads.emplace_back([&] {
        auto dot = std::shared_ptr<Picture>(uniform(1, 1, 0xFF000000));
        for (uint32_t n = 0; n < 3 * CoverArtManager::kMemoryCacheLimit; ++n)
            cache.cacheInMemory(encodeCoverId({n, n, 7, 7}), 1, dot);
        --running;
    });

    // The GUI thread: every picture it gets is whole, the cover's own or
    // the placeholder, and stays so while it holds it.
    int loads = 0, wrong = 0;
    std::vector<CoverPicture> held;
    while (running.load() > 0 || loads < 200) {
        for (const Cover& c : covers) {
            cache.hasCover(c.id);
            CoverPicture list = cache.loadPicture(c.id, 1, true);
            CoverPicture small = cache.loadPicture(c.id, 2, false);
            ++loads;
            if (!list || !small) {
                ++wrong;
                continue;
            }
            const std::vector<uint32_t> l = pixelsOf(*list), s = pixelsOf(*small);
            if (l != c.list && l != pixelsOf(*listPlaceholder)) ++wrong;
            if (s != c.small && s != pixelsOf(*smallPlaceholder)) ++wrong;
            held.push_back(list);
            if (held.size() > 64) held.erase(held.begin());
        }
    }
    for (std::thread& thread : threads) thread.join();
    for (const CoverPicture& p : held) EXPECT_EQ(p->width(), 75);

    EXPECT_EQ(wrongIds.load(), 0);
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(wrong, 0);
    for (const Cover& c : covers) {
        EXPECT_TRUE(cache.hasCover(c.id));
        EXPECT_EQ(pixelsOf(*cache.loadPicture(c.id, 1, false)), c.list);
        EXPECT_EQ(pixelsOf(*cache.loadPicture(c.id, 2, false)), c.small);
    }
    CoverArtManager::shutdown();
}

} // namespace
