// A HID controller plugged into the running program and pulled out again:
// a virtual device made through the kernel's uhid device arrives through
// udev while the program runs, and the program lists it as a HID port with
// its vendor and product id, then logs its removal. Skipped, with the
// reason, where this machine lets no test make a virtual HID device.
#include "tests/app/ProgramRun.h"
#include "tests/app/ProgramSession.h"
#include "tests/libs/hwl/HidDescriptors.h"
#include "tests/support/XvfbTestServer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <unistd.h>

using namespace ProgramRun;

TEST(SorvaneHidEndToEnd, AControllerPluggedInAndOutWhileTheProgramRunsIsListedAndLetGo)
{
    const int uhid = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (uhid < 0) GTEST_SKIP() << "no virtual HID device can be made here: /dev/uhid: " << std::strerror(errno);
    TestSupport::XvfbTestServer server;
    ASSERT_TRUE(server.running()) << server.whyNotRunning();
    User user;
    writeNullDeviceSettings(user);
    Running run;
    run.pid = user.start("hid", server.display());
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(eventually([&] { return occurrences(logText(rootOf(user) / "Sorvane.log"), "Start-up completed.") > 0; }))
        << readAll(user.out("hid.err"));

    const HidDescriptors::Bytes descriptor = HidDescriptors::numbered();
    uhid_event create{};
    create.type = UHID_CREATE2;
    std::strncpy(reinterpret_cast<char*>(create.u.create2.name), "Sorvane plug test", sizeof create.u.create2.name - 1);
    create.u.create2.rd_size = uint16_t(descriptor.size());
    std::memcpy(create.u.create2.rd_data, descriptor.data(), descriptor.size());
    create.u.create2.bus = BUS_USB;
    create.u.create2.vendor = 0x1209;
    create.u.create2.product = 0x5D0E;
    ASSERT_EQ(::write(uhid, &create, sizeof create), ssize_t(sizeof create)) << std::strerror(errno);
    const bool listed = eventually([&] {
        return logText(rootOf(user) / "Sorvane.log").find("vendor 0x1209, product 0x5d0e") != std::string::npos;
    });
    uhid_event destroy{};
    destroy.type = UHID_DESTROY;
    ::write(uhid, &destroy, sizeof destroy);
    ::close(uhid);
    if (!listed && logText(rootOf(user) / "Sorvane.log").find("HID device added") == std::string::npos &&
        ::access("/run/udev/control", F_OK) != 0)
        GTEST_SKIP() << "no udev daemon here announces the virtual device's arrival";
    ASSERT_TRUE(listed) << logText(rootOf(user) / "Sorvane.log");
    EXPECT_TRUE(eventually([&] { return logText(rootOf(user) / "Sorvane.log").find("HID device removed: ") != std::string::npos; }))
        << logText(rootOf(user) / "Sorvane.log");
    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(waitForExit(run.pid), 0);
    run.pid = -1;
}
