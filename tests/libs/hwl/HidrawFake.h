#pragma once
// A hidraw node for the tests: a local socket pair of packets, one report
// per packet as hidraw reads and writes them. The device under test holds
// one end; the test writes reports into the other and reads what the
// device wrote. Identity and descriptor are what the test sets.

#include "libs/hwl/HIDDeviceLinux.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace HidrawFake {

class Node : public Hcy::HWL::HidrawAccess {
public:
    ~Node() override
    {
        if (peer >= 0) ::close(peer);
    }

    int openNode(const std::string& path) override
    {
        std::lock_guard<std::mutex> hold(lock);
        openedPath = path;
        if (openError) {
            errno = openError;
            return -1;
        }
        if (directoryNode) return ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) < 0) return -1;
        if (peer >= 0) ::close(peer);
        peer = pair[1];
        fcntl(pair[0], F_SETFL, O_NONBLOCK);
        return pair[0];
    }
    bool rawInfo(int, uint16_t& vendorId, uint16_t& productId) override
    {
        vendorId = vendor;
        productId = product;
        return true;
    }
    std::string rawName(int) override { return "Raw Name"; }
    bool reportDescriptor(int, std::vector<uint8_t>& out) override
    {
        if (!hasDescriptor) return false;
        out = descriptor;
        return true;
    }
    void usbStrings(const std::string&, std::string& m, std::string& p) override
    {
        m = manufacturer;
        p = productName;
    }

    // The test's side.
    bool send(const std::vector<uint8_t>& report) const
    {
        return ::send(peer, report.data(), report.size(), MSG_NOSIGNAL) == ssize_t(report.size());
    }
    // The same from a thread of the test while the device may open the
    // node again (which makes a new pair).
    bool sendLocked(const std::vector<uint8_t>& report)
    {
        std::lock_guard<std::mutex> hold(lock);
        return peer >= 0 && ::send(peer, report.data(), report.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(report.size());
    }
    // One packet the device wrote; false when none is waiting.
    bool receive(std::vector<uint8_t>& out) const
    {
        uint8_t buffer[4096];
        const ssize_t n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) return false;
        out.assign(buffer, buffer + n);
        return true;
    }
    void unplug()
    {
        if (peer >= 0) ::close(peer);
        peer = -1;
    }

    std::mutex lock;
    std::string openedPath;
    int openError = 0;
    bool directoryNode = false;
    bool hasDescriptor = true;
    std::vector<uint8_t> descriptor;
    uint16_t vendor = 0x1209, product = 0x5D01;
    std::string manufacturer = "Sorvane Test", productName = "Pad Controller";
    int peer = -1;
};

} // namespace HidrawFake
