#pragma once
// A HID device of the tests (no node: the test delivers its reports on a
// thread of its own, as the read thread would) and an enumerator whose
// list the test changes, for the HID device manager's tests.

#include "Base/DeviceIO/SorvaneHID.h"
#include "libs/hwl/HIDDevice.h"
#include "libs/uia/AsyncEvent.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace HidFakes {

struct Identity {
    uint16_t vendor = 0x1209;
    uint16_t product = 0x5D01;
    Hcy::GP::String manufacturer = u"Sorvane Test";
    Hcy::GP::String product_ = u"Pad Controller";
    uint16_t inputLength = 9;
    uint16_t outputLength = 13;
    int openError = 0; // not 0: the node refuses to open with this errno
};

class FakeHidDevice : public Hcy::HWL::HIDDevice {
public:
    FakeHidDevice(const Hcy::GP::String& path, Identity identity) : m_path(path), m_id(std::move(identity)) {}
    ~FakeHidDevice() override { ++destroyed(); }

    bool open() override
    {
        if (m_open || m_id.openError) return false;
        m_open = true;
        ++opens;
        return true;
    }
    void close() override
    {
        if (!m_open) return;
        stopReading();
        m_open = false;
        ++closes;
    }
    bool isOpen() const override { return m_open; }
    uint16_t getVendorId() const override { return m_open ? m_id.vendor : 0; }
    Hcy::GP::String getManufacturer() const override { return m_open ? m_id.manufacturer : Hcy::GP::String(); }
    uint16_t getProductId() const override { return m_open ? m_id.product : 0; }
    Hcy::GP::String getProduct() const override { return m_open ? m_id.product_ : Hcy::GP::String(); }
    const Hcy::GP::String& getPath() const override { return m_path; }
    uint16_t getOutputReportLength() const override { return m_open ? m_id.outputLength : 0; }
    uint16_t getInputReportLength() const override { return m_open ? m_id.inputLength : 0; }
    bool startReading() override
    {
        if (!m_open || m_reading) return false;
        m_reading = true;
        setReading(true);
        return true;
    }
    bool stopReading() override
    {
        if (!m_reading) return false;
        m_reading = false;
        setReading(false);
        return true;
    }
    bool writeReport(const uint8_t* bytes, size_t length) override
    {
        if (!m_open || length != m_id.outputLength) return false;
        written.emplace_back(bytes, bytes + length);
        return true;
    }
    int lastOpenError() const override { return m_id.openError; }

    // As the read thread would (the test's thread).
    void deliver(const Report& report) const { emitReport(report); }
    bool reading() const { return m_reading; }

    static std::atomic<int>& destroyed()
    {
        static std::atomic<int> count{0};
        return count;
    }

    int opens = 0, closes = 0;
    std::vector<Report> written;

private:
    Hcy::GP::String m_path;
    Identity m_id;
    bool m_open = false;
    bool m_reading = false;
};

// The nodes "plugged in" now and what each is; devices made for them are
// remembered by path.
struct Bus {
    std::map<std::string, Identity> plugged;
    std::map<Hcy::GP::String, FakeHidDevice*> made;
    bool listingFails = false;
    int listings = 0;

    SorvaneHID::Enumerator enumerator()
    {
        return [this](std::vector<SorvaneHID::Interface>& out) {
            ++listings;
            out.clear();
            if (listingFails) return false;
            for (const auto& [node, id] : plugged) out.push_back({node, "/sys/class/hidraw/" + node.substr(5)});
            return true;
        };
    }
    SorvaneHID::DeviceMaker maker()
    {
        return [this](const Hcy::GP::String& path) -> std::unique_ptr<Hcy::HWL::HIDDevice> {
            auto it = plugged.find(Hcy::GP::toUtf8(path));
            if (it == plugged.end()) return nullptr;
            auto device = std::make_unique<FakeHidDevice>(path, it->second);
            made[path] = device.get();
            return device;
        };
    }
};

// An event target recording what it hears.
struct Listener : Hcy::UIA::EventTarget {
    struct Heard {
        int32_t type;
        void* device;
    };
    bool handleEvent(int32_t type, void* event) override
    {
        heard.push_back({type, event});
        return true;
    }
    int count(int32_t type, void* device = nullptr) const
    {
        int n = 0;
        for (const Heard& h : heard) n += h.type == type && (!device || h.device == device) ? 1 : 0;
        return n;
    }
    std::vector<Heard> heard;
};

} // namespace HidFakes
