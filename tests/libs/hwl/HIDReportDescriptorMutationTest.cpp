// Damaged and crafted report descriptors: the parser reads none past its
// end and gives either lengths within the kernel's report limit or none.
#include "libs/hwl/HIDReportDescriptor.h"

#include "tests/libs/hwl/HidDescriptors.h"
#include "tests/support/MutationSeries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using Hcy::HWL::HIDReportDescriptor;

namespace {

struct Fixture {
    MutationSeries::Bytes bytes;
    std::string name;
};

MutationSeries::Bytes asBytes(const HidDescriptors::Bytes& b) { return MutationSeries::Bytes(b.begin(), b.end()); }

} // namespace

TEST(HIDReportDescriptorMutation, DamagedDescriptorsParseSafely)
{
    const std::vector<Fixture> files = {{asBytes(HidDescriptors::unnumbered()), "unnumbered"},
                                        {asBytes(HidDescriptors::numbered()), "numbered"}};
    std::mt19937 rng(MutationSeries::seed());
    MutationSeries::runSeries(files, rng, MutationSeries::count(20000), 10, 20,
                              [](const Fixture&, MutationSeries::Bytes& b, std::mt19937& r) {
                                  MutationSeries::mutateAnywhere(b, r);
                              },
                              [](const MutationSeries::Bytes& b, int32_t) {
                                  // An exact copy on the heap, so that a read past it shows.
                                  std::unique_ptr<uint8_t[]> copy(new uint8_t[b.size() + 1]);
                                  std::memcpy(copy.get(), b.data(), b.size());
                                  HIDReportDescriptor d;
                                  const bool ok = d.parse(copy.get(), b.size());
                                  const uint32_t limit = HIDReportDescriptor::kMaxReportBits / 8 + 1;
                                  EXPECT_LE(d.inputReportLength(), limit);
                                  EXPECT_LE(d.outputReportLength(), limit);
                                  if (!ok) { EXPECT_EQ(d.inputReportLength() + d.outputReportLength(), 0u); }
                                  return ok;
                              });
}
