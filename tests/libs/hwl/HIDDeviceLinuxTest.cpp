// The hidraw device over a socket pair standing in for the node: opening
// and identity, exact-length writes, the read thread delivering every
// report whole (report id first, unnumbered reports behind a 0 byte,
// shorter reports of a declared id padded), dropping what does not fit the
// descriptor, ending promptly when stopped, waiting without spinning once
// the device is gone, and pausing between reads of a node that only fails.
#include "libs/hwl/HIDDeviceLinux.h"

#include "tests/libs/hwl/HidDescriptors.h"
#include "tests/libs/hwl/HidrawFake.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using Hcy::HWL::HIDDeviceLinux;
using Report = std::vector<uint8_t>;

namespace {

struct Rig {
    std::shared_ptr<HidrawFake::Node> node = std::make_shared<HidrawFake::Node>();
    std::unique_ptr<HIDDeviceLinux> device;
    std::mutex lock;
    std::vector<Report> heard;

    explicit Rig(const HidDescriptors::Bytes& descriptor)
    {
        node->descriptor = descriptor;
        device = std::make_unique<HIDDeviceLinux>(u"/dev/hidraw7", node);
    }
    void listen()
    {
        device->inputReportSignal().connect([this](const Report& r) {
            std::lock_guard<std::mutex> hold(lock);
            heard.push_back(r);
        });
    }
    size_t heardCount()
    {
        std::lock_guard<std::mutex> hold(lock);
        return heard.size();
    }
    uint64_t handled() const { return device->reportsDelivered() + device->reportsDropped(); }
};

} // namespace

TEST(HIDDeviceLinux, OpensWithItsIdentityAndLayoutAndIsEmptyWhenClosed)
{
    Rig rig(HidDescriptors::numbered());
    HIDDeviceLinux& d = *rig.device;
    EXPECT_EQ(d.getVendorId(), 0);
    EXPECT_TRUE(d.getProduct().empty());
    ASSERT_TRUE(d.open());
    EXPECT_EQ(rig.node->openedPath, "/dev/hidraw7");
    EXPECT_FALSE(d.open()) << "already open";
    EXPECT_EQ(d.getVendorId(), 0x1209);
    EXPECT_EQ(d.getProductId(), 0x5D01);
    EXPECT_EQ(d.getManufacturer(), u"Sorvane Test");
    EXPECT_EQ(d.getProduct(), u"Pad Controller");
    EXPECT_EQ(d.getPath(), u"/dev/hidraw7");
    EXPECT_EQ(d.getInputReportLength(), 9);
    EXPECT_EQ(d.getOutputReportLength(), 13);
    d.close();
    EXPECT_FALSE(d.isOpen());
    EXPECT_EQ(d.getProductId(), 0);
    EXPECT_EQ(d.getOutputReportLength(), 0);
    EXPECT_TRUE(d.getManufacturer().empty());

    // Without USB strings the product is the node's own name.
    rig.node->productName.clear();
    ASSERT_TRUE(d.open());
    EXPECT_EQ(d.getProduct(), u"Raw Name");
}

TEST(HIDDeviceLinux, ANodeThatCannotBeOpenedOrDescribedStaysClosed)
{
    {
        Rig rig(HidDescriptors::numbered());
        rig.node->openError = EACCES;
        EXPECT_FALSE(rig.device->open());
        EXPECT_EQ(rig.device->lastOpenError(), EACCES);
        EXPECT_FALSE(rig.device->isOpen());
    }
    {
        Rig rig(HidDescriptors::numbered());
        rig.node->hasDescriptor = false;
        EXPECT_FALSE(rig.device->open());
        EXPECT_EQ(rig.device->lastOpenError(), 0) << "the node opened; its layout could not be read";
        EXPECT_FALSE(rig.device->isOpen());
        EXPECT_FALSE(rig.device->startReading());
    }
    {
        HidDescriptors::Bytes cut = HidDescriptors::numbered();
        cut.push_back(0x75); // Report Size without its byte
        Rig rig(cut);
        EXPECT_FALSE(rig.device->open());
    }
}

TEST(HIDDeviceLinux, AReportIsWrittenOnlyWithTheOutputLength)
{
    Rig rig(HidDescriptors::numbered());
    Report out(13);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i == 0 ? 1 : 0x40 + i);
    EXPECT_FALSE(rig.device->writeReport(out.data(), out.size())) << "closed";
    ASSERT_TRUE(rig.device->open());
    Report got;
    EXPECT_FALSE(rig.device->writeReport(out.data(), out.size() - 1)) << "one byte short";
    EXPECT_FALSE(rig.device->writeReport(out.data(), out.size() + 1));
    EXPECT_FALSE(rig.node->receive(got)) << "nothing written";
    EXPECT_TRUE(rig.device->writeReport(out.data(), out.size()));
    ASSERT_TRUE(rig.node->receive(got));
    EXPECT_EQ(got, out);
}

TEST(HIDDeviceLinux, TheReadThreadDeliversWholeReportsAndDropsWhatTheLayoutDoesNotHold)
{
    struct Case {
        const char* name;
        HidDescriptors::Bytes descriptor;
        std::vector<Report> sent;
        std::vector<Report> delivered;
    };
    const Report full1 = {1, 10, 11, 12, 13, 14, 15, 16, 17};
    const std::vector<Case> cases = {
        {"numbered",
         HidDescriptors::numbered(),
         {full1,
          {2, 7, 8, 9},                          // report 2: shorter, padded
          {2, 7, 8},                             // shorter than report 2 declares
          {1, 1, 2, 3, 4, 5, 6, 7, 8, 9},        // longer than report 1
          {3, 1, 2, 3},                          // an id the device does not declare
          {1},                                   // one byte
          {},                                    // none
          {1, 20, 21, 22, 23, 24, 25, 26, 27}},
         {full1, {2, 7, 8, 9, 0, 0, 0, 0, 0}, {1, 20, 21, 22, 23, 24, 25, 26, 27}}},
        {"unnumbered",
         HidDescriptors::unnumbered(),
         {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6, 7}, {}, {9, 8, 7, 6, 5, 4}},
         {{0, 1, 2, 3, 4, 5, 6}, {0, 9, 8, 7, 6, 5, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.descriptor);
        rig.listen();
        ASSERT_TRUE(rig.device->open());
        ASSERT_TRUE(rig.device->startReading());
        EXPECT_FALSE(rig.device->startReading()) << "one thread";
        EXPECT_EQ(rig.device->inputReportSignal().connect([](const Report&) {}), 0u) << "no slot while reading";
        for (const Report& r : c.sent) ASSERT_TRUE(rig.node->send(r));
        ASSERT_TRUE(TestSupport::eventually([&] { return rig.handled() == c.sent.size(); }))
            << rig.handled() << " of " << c.sent.size();
        EXPECT_TRUE(rig.device->stopReading());
        EXPECT_FALSE(rig.device->stopReading());
        EXPECT_EQ(rig.heard, c.delivered);
        EXPECT_EQ(rig.device->reportsDropped(), c.sent.size() - c.delivered.size());
    }
}

TEST(HIDDeviceLinux, StoppingWhileAReadWaitsEndsTheThreadAndAGoneDeviceIsWaitedOutWithoutSpinning)
{
    Rig rig(HidDescriptors::unnumbered());
    rig.listen();
    ASSERT_TRUE(rig.device->open());
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(rig.device->startReading());
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(rig.device->stopReading());
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    }
    // Unplugged: the thread notices, stops reading and waits for the stop.
    ASSERT_TRUE(rig.device->startReading());
    rig.node->unplug();
    ASSERT_TRUE(TestSupport::eventually([&] { return rig.device->hasVanished(); }));
    const uint64_t handled = rig.handled();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig.handled(), handled);
    EXPECT_EQ(rig.device->readErrors(), 0u);
    EXPECT_TRUE(rig.device->stopReading());
    rig.device->close();
}

TEST(HIDDeviceLinux, ANodeWhoseReadsOnlyFailIsReadAgainAfterAPauseNotAtOnce)
{
    Rig rig(HidDescriptors::unnumbered());
    // A folder is always ready and every read of it fails (EISDIR): a dead
    // node the read thread cannot tell from a live one.
    rig.node->directoryNode = true;
    ASSERT_TRUE(rig.device->open());
    ASSERT_TRUE(rig.device->startReading());
    ASSERT_TRUE(TestSupport::eventually([&] { return rig.device->readErrors() >= 2; }));
    const auto begin = std::chrono::steady_clock::now();
    const uint64_t before = rig.device->readErrors();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const uint64_t during = rig.device->readErrors() - before;
    // At most one try per pause (and one for the slice the sleep overran).
    EXPECT_LE(double(during), seconds * 1000.0 / HIDDeviceLinux::kErrorBackoffMs + 2) << during << " reads";
    EXPECT_TRUE(rig.device->stopReading());
}
