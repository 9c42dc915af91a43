// Damaged and crafted mapping texts as the settings and controller-settings
// files hold them (Base64 of the mapping tree), read into a manager: every
// read ends with a result, reads nothing outside its data, and what it read
// writes and reads back again. Run under the sanitizers.
#include "Base/DeviceIO/DeviceIOManager.h"

#include "libs/xml/XmlDocument.h"
#include "tests/Base/DeviceIO/MappingFilesRig.h"
#include "tests/support/MutationSeries.h"

#include <gtest/gtest.h>

#include <random>

using namespace MappingFiles;

namespace {

struct Fixture {
    std::string bytes;
    std::string name;
};

std::string bytesOf(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

} // namespace

TEST(DeviceIOMappingTreeMutation, DamagedMappingTextsReadSafely)
{
    Rig rig;
    std::vector<Fixture> files;
    rig.makeKeyboard();
    files.push_back({bytesOf(rig.tree(0)), "keyboard"});
    rig.makeKeyboard()->setComment(u"second");
    files.push_back({bytesOf(rig.tree(0)), "two keyboards"});
    rig.manager.removeAllDevices();
    rig.makeMidi();
    const std::string midi = bytesOf(rig.tree(1));
    rig.manager.removeAllDevices();

    const uint32_t seed = MutationSeries::seed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    int32_t results[3] = {0, 0, 0};
    const auto exercise = [&](const std::string& bytes, int32_t n) {
        MutationSeries::dumpForHunt(bytes);
        Hcy::GP::String text;
        encodeBase64(text, bytes.data(), int32_t(bytes.size()));
        // Now and then the text itself is damaged: cut, or a character
        // that is no Base64.
        if (n % 7 == 0 && !text.empty()) text.resize(rng() % text.size());
        if (n % 11 == 0 && !text.empty()) text[rng() % text.size()] = u'%';
        const int32_t result = rig.manager.readMappingBlob(text, true);
        EXPECT_TRUE(result >= 0 && result <= 2) << result;
        if (result >= 0 && result <= 2) ++results[result];
        EXPECT_LE(rig.manager.devices().size(), bytes.size() / 8) << "no device without its chunk";
        // What was read writes and reads back.
        Hcy::GP::String again;
        EXPECT_TRUE(rig.manager.writeMappingBlob(again, 2));
        EXPECT_LE(rig.manager.readMappingBlob(again, true), 1);
        return result != 2;
    };
    const auto mutate = [](const Fixture&, std::string& bytes, std::mt19937& r) {
        for (uint32_t edits = 1 + r() % 2; edits > 0; --edits) {
            if (r() % 2 && bytes.size() >= 8)
                MutationSeries::changeWord(bytes, (r() % (bytes.size() / 4)) * 4, true, r);
            else
                MutationSeries::mutateAnywhere(bytes, r);
        }
    };
    MutationSeries::runSeries(files, rng, MutationSeries::count(1500), 20, 10, mutate, exercise);
    // The generic MIDI device's data is large; a shorter series of it.
    MutationSeries::runSeries(std::vector<Fixture>{{midi, "generic MIDI"}}, rng, MutationSeries::count(1500) / 15, 20,
                              10, mutate, exercise);
    std::printf("mapping texts read whole %d, in part %d, refused %d\n", results[0], results[1], results[2]);
    EXPECT_GT(results[1], 0) << "partly read trees reached";
}
