// A virtual HID device made through the kernel's uhid device, opened, read
// and written through the real hidraw code. Skipped, with the reason, where
// this machine does not let a test make one (no /dev/uhid, or no access).
#include "libs/hwl/HIDDeviceLinux.h"

#include "tests/libs/hwl/HidDescriptors.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

using Report = std::vector<uint8_t>;

namespace {

// Plays the hardware side of a HID device through one /dev/uhid descriptor while HIDDeviceLinux
// plays the host side on the hidraw node the kernel makes for it. The node is found by the vendor
// and product ids below, so the pair differs from the one the fake node uses. One report then
// travels each way: an input event reaches the read thread's slot, and a written report comes back
// as an output event. The destroy event comes last, while the device is still reading, so that the
// unplugging can be observed.
constexpr uint16_t kVendor = 0x1209, kProduct = 0x5D0F;

// Each uhid write carries one whole event structure, so anything but the full size counts as a
// failure.
bool sendEvent(int fd, const uhid_event& event) { return ::write(fd, &event, sizeof event) == ssize_t(sizeof event); }

} // namespace

TEST(HIDDeviceOnUhid, AVirtualDeviceIsReadAndWrittenThroughTheRealHidrawCode)
{
    const int uhid = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (uhid < 0) GTEST_SKIP() << "no virtual HID device can be made here: /dev/uhid: " << std::strerror(errno);
    const HidDescriptors::Bytes descriptor = HidDescriptors::numbered();
    uhid_event create{};
    create.type = UHID_CREATE2;
    std::strncpy(reinterpret_cast<char*>(create.u.create2.name), "Sorvane uhid test", sizeof create.u.create2.name - 1);
    create.u.create2.rd_size = uint16_t(descriptor.size());
    std::memcpy(create.u.create2.rd_data, descriptor.data(), descriptor.size());
    create.u.create2.bus = BUS_USB;
    create.u.create2.vendor = kVendor;
    create.u.create2.product = kProduct;
    ASSERT_TRUE(sendEvent(uhid, create)) << std::strerror(errno);

    std::string node;
    // The kernel makes the node some time after the create event, and its ids can be known before
    // the device file exists. Both are therefore tried again until the file is there.
    const bool appeared = TestSupport::eventually([&] {
        for (const Hcy::HWL::HidrawNode& n : Hcy::HWL::listHidrawNodes()) {
            uint16_t v = 0, p = 0;
            if (Hcy::HWL::hidrawNodeIds(n.devNode, v, p) && v == kVendor && p == kProduct && access(n.devNode.c_str(), F_OK) == 0) {
                node = n.devNode;
                return true;
            }
        }
        return false;
    }, std::chrono::seconds(10));
    if (!appeared) {
        uhid_event destroy{};
        destroy.type = UHID_DESTROY;
        sendEvent(uhid, destroy);
        ::close(uhid);
        GTEST_SKIP() << "the virtual device got no hidraw node here";
    }

    Hcy::HWL::HIDDeviceLinux device(Hcy::GP::pathFromNative(node));
    ASSERT_TRUE(device.open()) << node << ": " << std::strerror(device.lastOpenError());
    EXPECT_EQ(device.getVendorId(), kVendor);
    EXPECT_EQ(device.getProductId(), kProduct);
    EXPECT_EQ(device.getInputReportLength(), 9);
    EXPECT_EQ(device.getOutputReportLength(), 13);
    std::mutex lock;
    std::vector<Report> heard;
    // The slot is connected before reading starts, because the signal takes none while the read
    // thread runs. It is called on that thread, hence the lock.
    device.inputReportSignal().connect([&](const Report& r) {
        std::lock_guard<std::mutex> hold(lock);
        heard.push_back(r);
    });
    ASSERT_TRUE(device.startReading());

    uhid_event input{};
    input.type = UHID_INPUT2;
    // Report 1 is its id and 8 payload bytes. These 9 bytes are also the longest input length, so
    // the report arrives without padding.
    const Report sent = {1, 1, 2, 3, 4, 5, 6, 7, 8};
    input.u.input2.size = uint16_t(sent.size());
    std::memcpy(input.u.input2.data, sent.data(), sent.size());
    ASSERT_TRUE(sendEvent(uhid, input));
    ASSERT_TRUE(TestSupport::eventually([&] {
        std::lock_guard<std::mutex> hold(lock);
        return !heard.empty();
    }));
    EXPECT_EQ(heard[0], sent);

    // 13 bytes are the id 1 and the 12 output bytes it declares; writeReport refuses any other
    // length.
    Report out(13, 0x5A);
    out[0] = 1;
    ASSERT_TRUE(device.writeReport(out.data(), out.size()));
    bool written = false;
    // The kernel also queues events about starting and opening the device, which are read and
    // passed over. With 50 tries of at most 200 ms each, the wait ends after about 10 seconds.
    for (int tries = 0; tries < 50 && !written; ++tries) {
        pollfd p{uhid, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        uhid_event event{};
        if (::read(uhid, &event, sizeof event) <= 0) break;
        if (event.type != UHID_OUTPUT) continue;
        written = true;
        EXPECT_EQ(Report(event.u.output.data, event.u.output.data + event.u.output.size), out);
    }
    EXPECT_TRUE(written) << "the output report never reached the virtual device";

    uhid_event destroy{};
    destroy.type = UHID_DESTROY;
    sendEvent(uhid, destroy);
    EXPECT_TRUE(TestSupport::eventually([&] { return device.hasVanished(); }));
    device.close();
    ::close(uhid);
}
