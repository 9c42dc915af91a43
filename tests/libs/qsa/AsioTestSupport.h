/*
 * Runs the ASIO driver code against a system held in memory. AsioRig moves a TestSystem into an
 * ASIODriver through the engine's makeAudioDrivers hook and keeps plain pointers to both, so a
 * test can change the fields after ownership has passed on. Whenever the driver code asks for a
 * driver object, createDriver builds a TestDriver, lets configure set its fields and records its
 * address. The test then reads that object's counters and buffers through last(). RunningRig adds
 * a device that is already open.
 */
#pragma once
// An ASIO system of the tests' own: registered drivers, class keys and
// server files as fields, and driver objects whose answers are fields and
// whose buffers are real memory. The test plays the driver's thread by
// calling the callbacks it was given.

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "libs/qsa/AsioDriver.h"
#include "libs/uia/AsyncEvent.h"
#include "tests/libs/qsa/QsaTestSupport.h"

namespace AsioTest {

using namespace QsaTest;

const char* const kAlphaClsid = "{12345678-9abc-def0-1122-334455667788}";
const char* const kBetaClsid = "{0FEDCBA9-8765-4321-0011-223344556677}";

// A driver object of the test's own: its answers are fields, its buffers
// real memory, and the test plays its thread by calling the callbacks.
class TestDriver : public AsioDriverObject {
public:
    bool init(void*) override { return initOk; }
    int32_t start() override
    {
        ++starts;
        return startStatus;
    }
    int32_t stop() override
    {
        ++stops;
        return kAsioOk;
    }
    int32_t getChannels(int32_t& in, int32_t& out) override
    {
        in = inputs, out = outputs;
        return kAsioOk;
    }
    int32_t getLatencies(int32_t& in, int32_t& out) override
    {
        in = inputLatency, out = outputLatency;
        return kAsioOk;
    }
    // Only the preferred size is a field. A granularity of -1 is ASIO's way of saying that sizes
    // go in powers of two, here 64, 128 and so on up to 2048.
    int32_t getBufferSize(int32_t& mn, int32_t& mx, int32_t& preferred, int32_t& granularity) override
    {
        mn = 64, mx = 2048, preferred = bufferSize, granularity = -1;
        return kAsioOk;
    }
    int32_t canSampleRate(double r) override { return r == 44100 || r == 48000 || r == 96000 ? kAsioOk : -997; }
    // The rate is written even when the answer is an error, so a caller has to go by the status
    // and not by the value it finds in r.
    int32_t getSampleRate(double& r) override
    {
        r = rate;
        return rateReadable ? kAsioOk : -1000;
    }
    // Takes any rate, including those canSampleRate refuses, so the field shows exactly what the
    // caller asked for.
    int32_t setSampleRate(double r) override
    {
        rate = r;
        return kAsioOk;
    }
    // count goes in as the room in the caller's array and comes out as the number written: with
    // three clocks and room for two, two are copied and count stays 2.
    int32_t getClockSources(AsioClockSource* sources, int32_t& count) override
    {
        const int32_t n = std::min<int32_t>(count, int32_t(clocks.size()));
        for (int32_t i = 0; i < n; ++i) sources[i] = clocks[size_t(i)];
        count = n;
        return kAsioOk;
    }
    int32_t setClockSource(int32_t index) override { return index >= 0 && index < int32_t(clocks.size()) ? kAsioOk : -998; }
    int32_t getSamplePosition(int64_t& position, uint64_t& systemTime) override
    {
        position = 1234, systemTime = 5678;
        return kAsioOk;
    }
    // The caller fills in channel and isInput, and the rest is the answer. A channel out of range
    // is refused before anything is written. Channels count from 0 but names from 1, so output
    // channel 0 is "Analog Out 1".
    int32_t getChannelInfo(AsioChannelInfo& info) override
    {
        const int32_t count = info.isInput ? inputs : outputs;
        if (info.channel < 0 || info.channel >= count) return -998;
        info.type = info.isInput ? inputType : outputType;
        info.bigEndian = bigEndian;
        info.name = (info.isInput ? "Analog In " : "Analog Out ") + std::to_string(info.channel + 1);
        return kAsioOk;
    }
    int32_t createBuffers(AsioBufferInfo* infos, int32_t count, int32_t frames, const AsioCallbacks* cb) override
    {
        ++creates;
        // Copied before the buffer pointers are filled in below, so tableSeen keeps the request as
        // the caller made it.
        tableSeen.assign(infos, infos + count);
        callbacks = cb;
        // Entry i owns memory[2 * i] and memory[2 * i + 1], one vector for each half. Eight bytes
        // a frame is room for samples of up to 64 bits, and the 0xEE fill makes bytes nobody wrote
        // differ from silence. The whole store is sized before any data() pointer is taken,
        // because resizing it later would invalidate them.
        memory.assign(size_t(count) * 2, std::vector<uint8_t>(size_t(frames) * 8, 0xEE));
        for (int32_t i = 0; i < count; ++i) {
            infos[i].buffers[0] = memory[size_t(i) * 2].data();
            // With omitBuffer the second half is null although the call still reports success,
            // which lets a test see how the caller handles an incomplete table.
            infos[i].buffers[1] = omitBuffer ? nullptr : memory[size_t(i) * 2 + 1].data();
        }
        // The caller's own array is kept, not a copy, so it has to stay in place until
        // disposeBuffers.
        table = infos;
        return kAsioOk;
    }
    // Forgets the table but keeps the memory and the callbacks, so half() may not be called from
    // here until the next createBuffers.
    int32_t disposeBuffers() override
    {
        ++disposals;
        table = nullptr;
        return kAsioOk;
    }
    int32_t controlPanel() override
    {
        // Runs while the caller is still inside controlPanel, so a test can make the driver act in
        // the middle of that call.
        if (duringPanel) duringPanel();
        return kAsioOk;
    }
    int32_t outputReady() override
    {
        ++readies;
        return kAsioOk;
    }

    // The buffer half of the table's entry i.
    template <class T>
    T* half(size_t i, int h)
    {
        // Nothing is checked here: i must be below the count given to createBuffers, h must be 0
        // or 1, and T must fit the sample type the driver reported.
        return static_cast<T*>(table[i].buffers[h]);
    }

    bool initOk = true;
    int32_t startStatus = kAsioOk;
    int32_t inputs = 2, outputs = 2;
    int32_t inputLatency = 300, outputLatency = 520;
    int32_t bufferSize = 256;
    double rate = 44100;
    bool rateReadable = true;
    std::vector<AsioClockSource> clocks;
    AsioSampleType inputType = AsioSampleType::Int32;
    AsioSampleType outputType = AsioSampleType::Int32;
    bool bigEndian = false;
    bool omitBuffer = false;
    std::function<void()> duringPanel;
    int starts = 0, stops = 0, creates = 0, disposals = 0;
    // Atomic, as callbacks is, so that one thread may play the driver while another reads the
    // count. The plain counters above have no such protection.
    std::atomic<int> readies{0};
    std::vector<AsioBufferInfo> tableSeen;
    AsioBufferInfo* table = nullptr;
    std::atomic<const AsioCallbacks*> callbacks{nullptr};
    std::vector<std::vector<uint8_t>> memory;
};

// A value left as nullopt makes readDriverValue return false, which is how a test describes an
// incomplete registration.
struct Registration {
    std::string key;
    std::optional<std::string> clsid;
    std::optional<std::string> description;
};

class TestSystem : public AsioSystem {
public:
    std::vector<std::string> driverKeys() override
    {
        std::vector<std::string> keys;
        for (const Registration& r : registrations) keys.push_back(r.key);
        return keys;
    }
    bool readDriverValue(const std::string& key, const std::string& name, std::string& value) override
    {
        for (const Registration& r : registrations) {
            if (r.key != key) continue;
            // Any name other than "clsid" reads the description. On failure value is left as the
            // caller had it.
            const std::optional<std::string>& v = name == "clsid" ? r.clsid : r.description;
            if (!v) return false;
            value = *v;
            return true;
        }
        return false;
    }
    std::vector<std::string> classKeys() override
    {
        std::vector<std::string> keys;
        for (const auto& [key, path] : classes) keys.push_back(key);
        return keys;
    }
    bool readServerPath(const std::string& classKey, std::string& path) override
    {
        // at() throws for an unknown key, so callers have to pass a key that came from classKeys.
        path = classes.at(classKey);
        return true;
    }
    bool fileExists(const std::string& path) override { return files.count(path) > 0; }
    // The class id is ignored: whichever driver is asked for, a TestDriver comes back. Refused
    // attempts count in creations too. configure runs before the object is handed over, so its
    // settings are in place for the first call. The caller becomes the owner, and the pointer kept
    // in drivers is good only as long as the caller keeps the object.
    int32_t createDriver(const AsioClsid&, std::unique_ptr<AsioDriverObject>& driver) override
    {
        ++creations;
        if (createStatus != kAsioOk) return createStatus;
        auto d = std::make_unique<TestDriver>();
        if (configure) configure(*d);
        drivers.push_back(d.get());
        driver = std::move(d);
        return kAsioOk;
    }
    void enterServices() override { ++entered; }
    void leaveServices() override { ++left; }

    std::vector<Registration> registrations;
    std::map<std::string, std::string> classes;
    std::set<std::string> files;
    int32_t createStatus = kAsioOk;
    std::function<void(TestDriver&)> configure;
    std::vector<TestDriver*> drivers; // every driver made, newest last
    int creations = 0;
    int entered = 0, left = 0;
};

inline std::unique_ptr<TestSystem> standardSystem()
{
    auto s = std::make_unique<TestSystem>();
    // These keys differ in letter case from the ids in the registrations below, so Alpha and Beta
    // are found only if ids are compared without regard to case. The third key has a path that is
    // absent from files.
    s->classes = {{"{12345678-9ABC-DEF0-1122-334455667788}", "/opt/asio/alpha.dll"},
                  {"{0fedcba9-8765-4321-0011-223344556677}", "/opt/asio/beta.dll"},
                  {"{AAAAAAAA-0000-0000-0000-000000000000}", "/opt/asio/gone.dll"}};
    s->files = {"/opt/asio/alpha.dll", "/opt/asio/beta.dll"};
    s->registrations = {
        {"Alpha", kAlphaClsid, "Alpha Interface"},
        {"Alpha Copy", kAlphaClsid, std::nullopt},                                   // named after its key
        {"Unregistered", "{99999999-0000-0000-0000-000000000000}", "Nowhere"},       // left out
        {"Missing File", "{aaaaaaaa-0000-0000-0000-000000000000}", "Gone"},          // left out
        {"No Clsid", std::nullopt, "Nothing"},                                       // left out
        {"DX", kBetaClsid, "ASIO DirectX Full Duplex Driver"},                       // listed, never a device
        {"Long", kBetaClsid, std::string(200, 'L')},
    };
    return s;
}

struct AsioRig {
    explicit AsioRig(std::unique_ptr<TestSystem> owned = standardSystem())
    {
        // The event window is made before the drivers start and destroyed after they have shut
        // down, so it exists for their whole life.
        Hcy::UIA::createAsyncEventWindow();
        system = owned.get();
        // The hook refers to the constructor's parameter and empties it. It runs inside
        // initializeDrivers below, while owned still exists, and system was read from owned before
        // the move.
        engine.makeAudioDrivers = [this, &owned](auto& drivers) {
            auto d = std::make_unique<ASIODriver>(&engine, std::move(owned));
            driver = d.get();
            drivers.push_back(std::move(d));
        };
        engine.initializeDrivers();
    }
    ~AsioRig()
    {
        engine.shutdownDrivers();
        Hcy::UIA::destroyAsyncEventWindow();
    }
    ASIODevice* device(size_t i) { return static_cast<ASIODevice*>(driver->deviceAt(i)); }
    // Needs at least one driver to have been created, since back() on an empty vector is
    // undefined.
    TestDriver& last() { return *system->drivers.back(); }

    RecordingEngine engine;
    TestSystem* system = nullptr;
    ASIODriver* driver = nullptr;
};

// Starts device 0 as a 4-in/4-out device with the test's channel types.
struct RunningRig : AsioRig {
    explicit RunningRig(std::function<void(TestDriver&)> configure = {})
    {
        // Set after the base constructor has listed the devices, so it applies to drivers created
        // from here on, such as the one for open(). The test's own configure runs last and can
        // override the four channels. The device is only opened here; enabling channels and
        // starting are left to the test.
        system->configure = [configure](TestDriver& d) {
            d.inputs = 4;
            d.outputs = 4;
            if (configure) configure(d);
        };
        dev = device(0);
        EXPECT_TRUE(dev->open());
    }
    void enableAll()
    {
        for (uint32_t c = 0; c < 4; ++c) {
            EXPECT_TRUE(dev->setOutputChannelEnabled(c, true));
            EXPECT_TRUE(dev->setInputChannelEnabled(c, true));
        }
    }
    ASIODevice* dev = nullptr;
};

} // namespace AsioTest
