/*
 * Drives the USB device families and the DJ devices built on them without hardware, checking how
 * ids, messages and settings are read and sent. In the access tests a device takes ownership of a
 * RecordedIo at open(), while the test may keep a raw pointer to queue replies and look at the
 * requests made. The Linux and DJ tests use FakeUsbBus instead, whose request list shows what went
 * out. DebugLines captures the log while it is in scope, and handlers copy what they are given so
 * that it can be compared after the call.
 */
#include "libs/hwl/AudioDevice.h"
#include "libs/hwl/USBDevice.h"

#include "libs/gp/DebugOutput.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeUsbBus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

using namespace Hcy::HWL2;
using TestSupport::FakeUsbBus;

namespace {

// The system's side of a device as recorded: each request code answers its
// queued replies in turn (the last one again when the queue runs dry); a
// code marked pending stays pending until its time runs out or it is stopped.
class RecordedIo : public USBDeviceIo {
public:
    // An error of 0 is success. The bytes are handed over whatever the error is, so a failing
    // reply can carry data too.
    struct Reply {
        uint32_t error = 0;
        std::vector<uint8_t> bytes;
    };
    void answer(uint32_t code, Reply reply)
    {
        std::lock_guard<std::mutex> hold(lock);
        replies[code].push_back(std::move(reply));
    }
    // Notes the code and input before anything else, so requests that end up pending are recorded
    // too. A queued reply is cut to outSize: three bytes into a one-byte buffer give returned ==
    // 1. With no reply queued it waits outside the lock, which leaves answer() and codesSeen()
    // usable from other threads; a reply queued during that wait does not end it.
    uint32_t request(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t*out, uint32_t outSize,
                     uint32_t& returned, uint32_t timeoutMs, const std::atomic<bool>* stop) override
    {
        returned = 0;
        {
            std::lock_guard<std::mutex> hold(lock);
            codes.push_back(code);
            inputs.emplace_back(in, in + inSize);
            auto it = replies.find(code);
            if (it != replies.end() && !it->second.empty()) {
                const Reply reply = it->second.front();
                if (it->second.size() > 1) it->second.pop_front();
                const size_t n = std::min<size_t>(reply.bytes.size(), outSize);
                std::copy_n(reply.bytes.begin(), n, out);
                returned = uint32_t(n);
                return reply.error;
            }
        }
        // Pending: until the time runs out or the caller stops.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // UINT32_MAX means no deadline at all, so only the stop flag can end such a request.
        while (timeoutMs == UINT32_MAX || std::chrono::steady_clock::now() < until) {
            if (stop && stop->load()) return kErrorCancelled;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return kErrorTimeout;
    }
    // Counts the call and reports the chosen outcome, nothing more. A pending request() is ended
    // by its timeout or its stop flag, not from here.
    bool cancel() override
    {
        ++cancels;
        return cancelWorks;
    }
    // Returns a copy made under the lock, because a device's read thread may be adding codes at
    // the same moment.
    std::vector<uint32_t> codesSeen()
    {
        std::lock_guard<std::mutex> hold(lock);
        return codes;
    }

    std::mutex lock;
    std::map<uint32_t, std::deque<Reply>> replies;
    std::vector<uint32_t> codes;
    std::vector<std::vector<uint8_t>> inputs;
    // Atomic because cancel() does not take the lock.
    std::atomic<int> cancels{0};
    bool cancelWorks = true;
};

// A device descriptor with these ids.
RecordedIo::Reply descriptor(uint16_t vendor, uint16_t product)
{
    std::vector<uint8_t> d(18, 0);
    d[0] = 18, d[1] = 1;
    // Both ids are stored low byte first, as USB descriptors have them: vendor 0x17F0 becomes F0
    // 17 at offsets 8 and 9, and the product follows at 10 and 11.
    d[8] = uint8_t(vendor), d[9] = uint8_t(vendor >> 8), d[10] = uint8_t(product), d[11] = uint8_t(product >> 8);
    return {0, d};
}

// Records the debug lines of the device channel while it lives.
struct DebugLines {
    DebugLines()
    {
        Hcy::GP::setDebugChannelEnabled("HWL.USBDevice", true);
        // The sink holds a pointer to this object, which therefore must stay where it is until the
        // destructor removes the sink.
        Hcy::GP::setDebugOutputSink([this](std::string_view line) {
            std::lock_guard<std::mutex> hold(lock);
            lines.emplace_back(line);
        });
    }
    ~DebugLines()
    {
        Hcy::GP::setDebugOutputSink({});
        Hcy::GP::setDebugChannelEnabled("HWL.USBDevice", false);
    }
    std::vector<std::string> all()
    {
        std::lock_guard<std::mutex> hold(lock);
        return lines;
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

// Appends low byte first, so 1000 becomes E8 03 00 00, the order in which the FX2 read buffers
// below hold their counts and lengths.
void putU32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Owns a copy of the bytes, so a check made after the handler has returned does not depend on the
// device's read buffer.
struct Message {
    std::vector<uint8_t> data;
    uint64_t time;
};

} // namespace

TEST(USBDeviceAccess, StoredPathsGiveTheirIds)
{
    struct Case {
        const char* path;
        uint16_t vendor, product, revision;
    };
    // In the two "xx" rows the tag starts at offset 2. With four digits nine characters remain
    // from there and the number is read; with three digits only eight remain and the id stays 0,
    // although 17f are valid digits.
    const Case cases[] = {
        {"\\\\?\\usb#vid_17f0&pid_0839&rev_0102#5&2a&0&1#{76a66953}", 0x17F0, 0x0839, 0x0102},
        {"\\\\?\\usb#vid_17f0&pid_1978#6&1#{aec132d0}", 0x17F0, 0x1978, 0},      // no revision
        {"\\\\?\\usb#VID_17F0&PID_1978#6&1#{aec132d0}", 0, 0, 0},                 // as written: lower case
        {"#vid_12z4&pid_00ab-----", 0x0012, 0x00AB, 0},                            // a non-digit ends the number
        {"xx#vid_17f0", 0x17F0, 0, 0},                                             // just room for the digits
        {"xx#vid_17f", 0, 0, 0},                                                   // within 8 of the end
        {"x#vid_17f0&pid_", 0x17F0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        USBDeviceInfo info;
        // The marker value shows that the parser writes all three fields, putting 0 where the path
        // has no such id, rather than leaving old contents behind.
        info.vendorId = info.productId = info.revision = 0xDEAD;
        // The result is true even for the empty path, so a caller learns that an id is missing
        // from the 0 in its field and not from the return value.
        EXPECT_TRUE(parseDevicePath(c.path, info));
        EXPECT_EQ(info.vendorId, c.vendor) << c.path;
        EXPECT_EQ(info.productId, c.product) << c.path;
        EXPECT_EQ(info.revision, c.revision) << c.path;
    }
}

TEST(USBDeviceAccess, TheFactoryMakesTheFamilyOfTheFilterAndFiltersMatchByVendor)
{
    EXPECT_NE(dynamic_cast<FX2Device*>(USBDevice::createForFilter(kFilterRhoneDJ).get()), nullptr);
    EXPECT_NE(dynamic_cast<XMOSDevice*>(USBDevice::createForFilter(kFilterSorvaneElbe).get()), nullptr);
    EXPECT_NE(dynamic_cast<HIDDevice*>(USBDevice::createForFilter({2, "hid-guid-magic", "", 0, 0}).get()), nullptr);
    auto plain = USBDevice::createForFilter({0, "usb-guid-magic", "", 0, 0});
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->kind(), USBDeviceFilter::PlainUSB);
    EXPECT_EQ(dynamic_cast<FX2Device*>(plain.get()), nullptr);
    // A kind with no family gives a null pointer, which callers have to check for before using the
    // device.
    EXPECT_EQ(USBDevice::createForFilter({4, "", "", 0, 0}), nullptr);

    // The maker's vendor with product 0: every device of that vendor, no other.
    const USBDeviceFilter maker(0, "usb-guid-magic", "", kMakerVendorId, 0);
    EXPECT_TRUE(maker.matches(kMakerVendorId, 0x0839));
    EXPECT_TRUE(maker.matches(kMakerVendorId, 0xFFFF));
    EXPECT_FALSE(maker.matches(0x20B1, 0x0839));
    FakeUsbBus bus;
    // The other vendor's device is added first, so ending up with /usb/2 shows that the filter
    // made the choice and not the order on the bus.
    bus.addPresent(FakeUsbBus::entry("/usb/1", 0x20B1, 0x0002));
    bus.addPresent(FakeUsbBus::entry("/usb/2", kMakerVendorId, 0x7777));
    struct Any : AudioDevice {
        explicit Any(const USBDeviceFilter& f) { init(f); }
    } any(maker);
    EXPECT_TRUE(any.setCallback([] {}));
    EXPECT_EQ(any.devicePath(), "/usb/2");
}

TEST(USBDeviceAccess, OpeningReadsTheIdentityAndThePlainFamilyFallsBackToThePath)
{
    FX2Device fx2;
    auto io = std::make_unique<RecordedIo>();
    io->answer(kIoDescriptor, descriptor(0x17F0, 0x1978));
    ASSERT_TRUE(fx2.open("/p", std::move(io)));
    EXPECT_EQ(fx2.info().productId, 0x1978);

    // No descriptor: the FX2 family fails, the plain one reads the path.
    FX2Device silent;
    auto none = std::make_unique<RecordedIo>();
    none->answer(kIoDescriptor, {kErrorGeneralFailure, {}});
    // The path holds well-formed ids, so the failure comes from the missing descriptor alone, and
    // the device must be left closed.
    EXPECT_FALSE(silent.open("#vid_17f0&pid_0839&rev_0001", std::move(none)));
    EXPECT_FALSE(silent.isOpen());
    USBDevice plain(USBDeviceFilter::PlainUSB);
    auto short18 = std::make_unique<RecordedIo>();
    short18->answer(kIoDescriptor, {0, std::vector<uint8_t>(17, 1)}); // fewer than 18 bytes: no descriptor
    ASSERT_TRUE(plain.open("#vid_17f0&pid_0839&rev_0001", std::move(short18)));
    EXPECT_EQ(plain.info().vendorId, 0x17F0);
    EXPECT_EQ(plain.info().productId, 0x0839);
    EXPECT_EQ(plain.info().revision, 1);
}

TEST(USBDeviceAccess, ARequestPendingForHalfASecondIsCancelledAndLogged)
{
    DebugLines debug;
    USBDevice device(USBDeviceFilter::PlainUSB);
    auto owned = std::make_unique<RecordedIo>();
    // Ownership moves into the device at open(). The raw pointer is good only as long as the
    // device keeps the object.
    RecordedIo* io = owned.get();
    io->answer(kIoDescriptor, descriptor(1, 2));
    ASSERT_TRUE(device.open("/p", std::move(owned)));
    uint8_t byte = 0;
    uint32_t returned = 0;
    const auto began = std::chrono::steady_clock::now();
    // No reply is queued for this code, so the request stays pending and the default limit of 500
    // ms applies.
    EXPECT_EQ(device.deviceIoControl(kIoVersion, nullptr, 0, &byte, 1, returned), kErrorTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
    EXPECT_EQ(io->cancels.load(), 1);
    EXPECT_EQ(debug.all(), std::vector<std::string>{"HWL.USBDevice: deviceIoControl timed out after 500 ms)\n"});
    io->cancelWorks = false;
    // The last argument replaces the default limit with 20 ms. This time cancel() reports failure,
    // yet the caller still gets the timeout error.
    EXPECT_EQ(device.deviceIoControl(kIoVersion, nullptr, 0, &byte, 1, returned, 20), kErrorTimeout);
    // One line came from the first timeout. The second call adds two: its own timeout, then the
    // failed cancel.
    ASSERT_EQ(debug.all().size(), 3u);
    EXPECT_EQ(debug.all()[2], "HWL.USBDevice: CancelIo (deviceIoControl) failed (GetLastError() == 258L)\n");
    // A general failure counts as success for the one request that allows it.
    io->answer(kIoGeneralFailureIsSuccess, {kErrorGeneralFailure, {}});
    io->answer(kIoFX2Start, {kErrorGeneralFailure, {}});
    EXPECT_EQ(device.deviceIoControl(kIoGeneralFailureIsSuccess, nullptr, 0, nullptr, 0, returned), 0u);
    // The same error passes through unchanged for any request code without that allowance, such as
    // this one.
    EXPECT_EQ(device.deviceIoControl(kIoFX2Start, nullptr, 0, nullptr, 0, returned), kErrorGeneralFailure);
}

TEST(USBDeviceAccess, AnFX2DeviceRefusedSeveralMessagesGoesOnWithSingleReadsForGood)
{
    FX2Device fx2;
    auto owned = std::make_unique<RecordedIo>();
    RecordedIo* io = owned.get();
    io->answer(kIoDescriptor, descriptor(0x17F0, 0x0839));
    io->answer(kIoFX2ReadSeveral, {kErrorNoSeveralMessages, {}});
    io->answer(kIoFX2ReadOne, {0, {3, 0x11, 0x22}});
    ASSERT_TRUE(fx2.open("/p", std::move(owned)));
    std::vector<Message> got;
    // The handler is registered for message type 3. The first byte of a message is its type and is
    // taken off before the handler runs, so 3, 0x11, 0x22 arrives as 0x11, 0x22.
    fx2.setHandler(3, [&](const uint8_t* d, uint32_t n, uint64_t t) { got.push_back({{d, d + n}, t}); });
    // The refused call returns its error and delivers nothing; it only switches the mode. The
    // first single read happens on the next call.
    EXPECT_EQ(fx2.readOnce(), kErrorNoSeveralMessages);
    EXPECT_TRUE(fx2.singleReads());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fx2.readOnce(), 0u);
    // The request for several messages appears just once, which proves that the switch is
    // remembered and not tried again on each read.
    EXPECT_EQ(io->codesSeen(), (std::vector<uint32_t>{kIoDescriptor, kIoFX2ReadSeveral, kIoFX2ReadOne, kIoFX2ReadOne,
                                                      kIoFX2ReadOne}));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].data, (std::vector<uint8_t>{0x11, 0x22}));
}

// Counts and lengths that claim more than the read returned are held to
// the bytes that came back.
TEST(USBDeviceAccess, RecordedBuffersAreTakenApartWithinTheBytesReturned)
{
    // The buffer is a record count followed by records, each with a 12-byte header (length, time,
    // and a word that is 0 here) and then its bytes. The first record has length 3 and time 7; its
    // bytes 2, 0xA, 0xB are a message of type 2 with the payload 0xA, 0xB. The next header starts
    // at offset 4 + 12 + 3 = 19, so records are not aligned.
    std::vector<uint8_t> several;
    putU32(several, 1000); // far more records than follow
    putU32(several, 3), putU32(several, 7), putU32(several, 0);
    several.insert(several.end(), {2, 0xA, 0xB});
    putU32(several, 0), putU32(several, 8), putU32(several, 0); // a record of no bytes
    putU32(several, 5000), putU32(several, 9), putU32(several, 0); // longer than what is left
    several.push_back(2);                                            // (a message of type 2, cut off)
    // Padding to the full read size makes the returned byte count large, so it is the record
    // lengths that have to stop the walk. The 0xEE filler must not turn into messages.
    several.resize(kFX2ReadBytes, 0xEE);

    struct Case {
        const char* what;
        std::vector<RecordedIo::Reply> reads;
        size_t messages;
    };
    std::vector<uint8_t> full(kFX2ReadBytes, 0xFF); // count 0xFFFFFFFF, lengths 0xFFFFFFFF
    std::vector<uint8_t> headerOnly;
    // Eight bytes: a count of 2 and one length of 4, with the rest of the 12-byte header missing.
    putU32(headerOnly, 2), putU32(headerOnly, 4);
    const Case cases[] = {
        {"count and last length beyond", {{0, several}}, 1},
        {"all bytes 0xFF", {{0, full}}, 0},
        {"no bytes", {{0, {}}}, 0},
        {"three bytes", {{0, {4, 1, 2}}}, 0},
        {"a header cut short", {{0, headerOnly}}, 0},
        {"unplugged mid-request", {{kErrorDeviceGone, {}}}, 0},
    };
    for (const Case& c : cases) {
        FX2Device fx2;
        auto io = std::make_unique<RecordedIo>();
        io->answer(kIoDescriptor, descriptor(1, 2));
        for (const auto& r : c.reads) io->answer(kIoFX2ReadSeveral, r);
        ASSERT_TRUE(fx2.open("/p", std::move(io)));
        std::vector<Message> got;
        fx2.setHandler(2, [&](const uint8_t* d, uint32_t n, uint64_t t) { got.push_back({{d, d + n}, t}); });
        // The result is not checked, because the unplugged case returns an error while the
        // malformed buffers are judged only by the messages they deliver.
        fx2.readOnce();
        EXPECT_EQ(got.size(), c.messages) << c.what;
        if (!got.empty()) {
            EXPECT_EQ(got[0].data, (std::vector<uint8_t>{0xA, 0xB})) << c.what;
            EXPECT_EQ(got[0].time, 7u) << c.what;
        }
    }

    // Single reads: a 0-byte read is no message; 0xE0 only at 69 bytes.
    FX2Device single;
    auto io = std::make_unique<RecordedIo>();
    io->answer(kIoDescriptor, descriptor(1, 2));
    io->answer(kIoFX2ReadSeveral, {kErrorNoSeveralMessages, {}});
    io->answer(kIoFX2ReadOne, {0, {}});
    // One array on each side of the length rule: 69 bytes including the type byte is accepted, 68
    // is not.
    std::vector<uint8_t> e0(69, 0), e0short(68, 0);
    e0[0] = e0short[0] = 0xE0;
    io->answer(kIoFX2ReadOne, {0, e0short});
    io->answer(kIoFX2ReadOne, {0, e0});
    ASSERT_TRUE(single.open("/p", std::move(io)));
    int e0calls = 0;
    uint32_t e0length = 0;
    single.setHandler(0xE0, [&](const uint8_t*, uint32_t n, uint64_t) { ++e0calls, e0length = n; });
    // The first call is refused and switches to single reads. The other three take the empty, the
    // 68-byte and the 69-byte reply in turn, so the handler runs once, with 69 - 1 = 68 bytes.
    for (int i = 0; i < 4; ++i) single.readOnce();
    EXPECT_EQ(e0calls, 1);
    EXPECT_EQ(e0length, 68u);

    // XMOS records: 12 bytes and the length at offset 10; a record longer
    // than the rest ends the walk.
    XMOSDevice xmos;
    std::vector<uint32_t> sizes;
    xmos.setRecordHandler([&](const uint8_t*, uint32_t size) { sizes.push_back(size); });
    std::vector<uint8_t> records(12, 0);
    // The length at offset 10 counts only what follows the header, while the handler is given the
    // whole record: 12 + 4 = 16.
    records[10] = 4;
    records.insert(records.end(), 4, 0x55);
    std::vector<uint8_t> second(12, 0);
    // Claims 0xFFFF = 65535 bytes where only five follow, so this record must not reach the
    // handler.
    second[10] = 0xFF, second[11] = 0xFF;
    records.insert(records.end(), second.begin(), second.end());
    records.insert(records.end(), 5, 0); // fewer than 12 left over
    xmos.dispatchRecords(records.data(), uint32_t(records.size()));
    EXPECT_EQ(sizes, std::vector<uint32_t>{16});
    sizes.clear();
    xmos.dispatchRecords(records.data(), 0);
    EXPECT_TRUE(sizes.empty());

    // HID: the length is the bytes read less the report id; no bytes, no report.
    HIDDevice hid;
    std::vector<uint32_t> lengths;
    // The delivered buffer begins with a two-byte length, low byte first, which is put together
    // again here.
    hid.setReportHandler([&](const uint8_t* b, uint32_t, uint64_t) { lengths.push_back(b[0] | b[1] << 8); });
    const uint8_t report[] = {1, 9, 8, 7};
    hid.deliverReport(report, 0, 0);
    // Four bytes were read and the first is the report id, which leaves a length of 3. The call
    // before it, with 0 bytes read, must add nothing to the list.
    hid.deliverReport(report, 4, 0);
    EXPECT_EQ(lengths, std::vector<uint32_t>{3});
}

TEST(USBDeviceAccess, TheReadLoopEndsWhenTheDeviceCloses)
{
    FX2Device fx2;
    auto owned = std::make_unique<RecordedIo>();
    RecordedIo* io = owned.get();
    io->answer(kIoDescriptor, descriptor(1, 2));
    io->answer(kIoFX2Start, {0, {}});
    io->answer(kIoFX2Command, {0, {}});
    // The last queued reply repeats, so every read fails in this way and the loop is kept in its
    // retry path until close().
    io->answer(kIoFX2ReadSeveral, {kErrorDeviceGone, {}}); // unplugged: retried after a pause
    ASSERT_TRUE(fx2.open("/p", std::move(owned)));
    ASSERT_TRUE(fx2.startReading());
    // A second read after a failed one is the proof that the loop survived the error; a single one
    // could also come from a loop that had already ended.
    ASSERT_TRUE(TestSupport::eventually([&] {
        auto codes = io->codesSeen();
        return std::count(codes.begin(), codes.end(), kIoFX2ReadSeveral) >= 2;
    }));
    // Start request with 10, then command 11 with 0xFF, 2, 5.
    EXPECT_EQ(io->inputs[1], (std::vector<uint8_t>{10, 0, 0, 0}));
    EXPECT_EQ(io->inputs[2], (std::vector<uint8_t>{11, 0xFF, 2, 5}));
    const auto began = std::chrono::steady_clock::now();
    // The loop may be reading or pausing at this moment. close() has to end it from either state,
    // and the ten seconds are just a generous bound against hanging.
    fx2.close();
    EXPECT_FALSE(fx2.isOpen());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
}

// On Linux the descriptor and vendor requests are control transfers; the
// family protocols are not offered and say so once.
TEST(USBDeviceAccess, TheLinuxLayerCarriesDescriptorsAndVendorRequests)
{
    DebugLines debug;
    FakeUsbBus bus;
    const auto entry = FakeUsbBus::entry("/usb/7", kMakerVendorId, 0x0839);
    std::vector<uint8_t> d = descriptor(kMakerVendorId, 0x0839).bytes;
    // The key is request 6, the standard descriptor request, with value 0x0100: descriptor type 1
    // (device) in the high byte and index 0 in the low byte.
    bus.registers(entry.path)[FakeUsbBus::Key(6, 0x0100, 0)] = d;
    bus.setRegister(entry.path, 1, 0x0203, {1});
    FX2Device fx2;
    ASSERT_TRUE(fx2.open(entry.path, makeUsbConnectionIo(bus.open(entry))));
    EXPECT_EQ(fx2.info().vendorId, kMakerVendorId);
    // 0x80 is a standard request that reads from the device. The vendor requests below use 0xC0 to
    // read and 0x40 to write.
    EXPECT_EQ(bus.requests[0].requestType, 0x80);
    EXPECT_EQ(bus.requests[0].request, 6);
    uint8_t byte = 0;
    EXPECT_TRUE(fx2.vendorRequest(true, 1, 0x0203, 0, &byte));
    EXPECT_EQ(byte, 1);
    EXPECT_EQ(bus.requests.back().requestType, 0xC0);
    EXPECT_TRUE(fx2.vendorRequest(false, 2, 0x0001, 0x0100, nullptr));
    EXPECT_EQ(bus.requests.back().requestType, 0x40);
    EXPECT_EQ(bus.requests.back().index, 0x0100);

    // The call is made twice on purpose: both fail but only the first is logged.
    // setChannelFactor() is another kind of request and adds the second line.
    EXPECT_FALSE(fx2.startReading());
    EXPECT_FALSE(fx2.startReading());
    EXPECT_FALSE(fx2.setChannelFactor(0, 8));
    const auto lines = debug.all();
    ASSERT_EQ(lines.size(), 2u); // once per request kind
    EXPECT_NE(lines[0].find("0x80892008"), std::string::npos);
}

TEST(DJDevices, MeuseStatusReportsSetTheLockAndShortReportsAreIgnored)
{
    FakeUsbBus bus;
    const auto meuse = FakeUsbBus::entry("/usb/4", kMakerVendorId, 0x1978);
    MeuseDJ device(0);
    // Reaching the underlying FX2 device lets the test hand in status reports directly through
    // dispatch(), with no read loop running.
    auto* fx2 = dynamic_cast<FX2Device*>(device.deviceObject());
    ASSERT_NE(fx2, nullptr);
    int told = 0;
    device.setCallback([&] { ++told; });
    bus.plug(meuse);
    // Plugging the device in is itself told to the callback, so the counts below start from 1.
    ASSERT_EQ(told, 1);
    // A report of three bytes is no report.
    const uint8_t shortReport[] = {4, 2, 1, 1};
    // Type 4 marks a status report, but only three bytes follow it. It must change no state and
    // not reach the callback.
    fx2->dispatch(shortReport, sizeof shortReport, 0);
    EXPECT_FALSE(device.softwareLock());
    EXPECT_EQ(told, 1);
    const uint8_t report[] = {4, 1, 9, 8, 7, 6, 1};
    fx2->dispatch(report, sizeof report, 0);
    EXPECT_TRUE(device.softwareLock());
    EXPECT_EQ(device.inputMode(), 1);
    EXPECT_EQ(told, 2);
    device.setInputMode(2);
    EXPECT_EQ(bus.requests.back().request, AudioDJDevice::kRequestSettings);
    // The new mode 2 comes first, then the bytes of the last report, 9, 8, 7, 6, 1, with the 7 in
    // position 3 sent as 0.
    EXPECT_EQ(bus.requests.back().data, (std::vector<uint8_t>{2, 9, 8, 0, 6, 1}));
}

TEST(DJDevices, ChannelFactorsFollowTheTimecodeModeAndThePairSettings)
{
    FakeUsbBus bus;
    bus.addPresent(FakeUsbBus::entry("/usb/5", kMakerVendorId, 0x0839));
    RhoneDJ rhone(1); // auto-apply
    ASSERT_TRUE(rhone.setCallback([] {}));
    // Collects channel and factor from the factor requests, putting each four-byte value together
    // low byte first. It then clears the whole request list, so each call sees only what was sent
    // since the one before; a settings block has to be checked before calling it.
    auto factors = [&] {
        std::vector<std::pair<uint16_t, int32_t>> out;
        for (const auto& r : bus.requests)
            if (r.request == AudioDJDevice::kRequestChannelFactor && r.data.size() == 4)
                out.emplace_back(r.value, int32_t(r.data[0] | r.data[1] << 8 | r.data[2] << 16 | r.data[3] << 24));
        bus.requests.clear();
        return out;
    };
    using F = std::vector<std::pair<uint16_t, int32_t>>;
    rhone.setInputMode(2);
    // The whole Rhone block, byte for byte: mode, then what the device last
    // reported (nothing yet), byte 3 as 0.
    EXPECT_EQ(bus.requests.back().data, (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0}));
    rhone.setChannelPairSetting(0, 3);
    rhone.setChannelPairSetting(1, 0);
    rhone.applyChannelFactors();
    // Each pair covers two channels, and the factor is 2 to the power of the setting: setting 3
    // gives 8 for channels 0 and 1, setting 0 gives 1 for channels 2 and 3.
    EXPECT_EQ(factors(), (F{{0, 8}, {1, 8}, {2, 1}, {3, 1}}));
    rhone.setChannelPairSetting(1, 2);
    rhone.applyChannelFactors();
    // Only pair 1 changed, to setting 2 and so to factor 4, but all four channels are sent again.
    EXPECT_EQ(factors(), (F{{0, 8}, {1, 8}, {2, 4}, {3, 4}}));
    // The pair settings are kept while another mode is active: they yield 8 and 4 again once a
    // report brings mode 2 back.
    rhone.setInputMode(1); // not timecode: every factor 1
    rhone.applyChannelFactors();
    EXPECT_EQ(factors(), (F{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
    // A status report with auto-apply sends the factors of the reported mode.
    rhone.setInputMode(0);
    bus.requests.clear();
    const uint8_t report[] = {4, 2, 5, 6, 7, 8, 9, 10};
    dynamic_cast<FX2Device*>(rhone.deviceObject())->dispatch(report, sizeof report, 0);
    // The report's first byte after the type is mode 2, which replaces the mode 0 set just before.
    // The factors go out without a call to applyChannelFactors().
    EXPECT_EQ(factors(), (F{{0, 8}, {1, 8}, {2, 4}, {3, 4}}));
    rhone.setInputMode(1);
    // The reported bytes 5 to 10 are sent back behind the new mode, with the 7 in position 3
    // replaced by 0.
    EXPECT_EQ(bus.requests.back().data, (std::vector<uint8_t>{1, 5, 6, 0, 8, 9, 10}));
    // Reset: mode 0, both pairs 0, block and factors sent.
    bus.requests.clear();
    rhone.resetSettings();
    EXPECT_EQ(rhone.inputMode(), 0);
    EXPECT_EQ(rhone.channelPairSetting(0), 0u);
    // The block is the first request after the reset, ahead of the factors. It still carries the
    // last reported bytes, because only the mode and the pair settings are reset.
    EXPECT_EQ(bus.requests.front().data, (std::vector<uint8_t>{0, 5, 6, 0, 8, 9, 10}));
    // factors() also empties the request list here, which the final check for no requests at all
    // relies on.
    EXPECT_EQ(factors().size(), 4u);
    // Closed: nothing is sent.
    rhone.stopWatching();
    rhone.applyChannelFactors();
    EXPECT_TRUE(bus.requests.empty());
}
