#pragma once
// Devices, golden bytes and helpers of the device-data tests: a device with
// a user mapping (which makes elements for stored names when asked) or a
// built-in one, its "DDAT" written and read through big-endian streams.

#include "Base/DeviceIO/DeviceIOBase.h"
#include "Base/DeviceIO/DeviceIOControl.h"
#include "Base/DeviceIO/DeviceIOControlBridge.h"
#include "libs/gp/String.h"
#include "tests/Base/Controls/AccessorFixture.h"
#include "tests/Base/Controls/ChunkBytes.h"
#include "tests/Base/DeviceIO/DeviceFixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace DeviceDataTest {

using ChunkTest::Bytes;

class DataDevice : public DeviceTest::TestDevice {
public:
    DataDevice(ControlManager* controls, bool fixedMapping, bool makesElements = false)
        : TestDevice(controls, makesElements, u"Data Device"), m_fixed(fixedMapping)
    {
    }
    int32_t hasFixedMapping() const override { return m_fixed ? 1 : 0; }
    using DeviceIOBase::element;
    using TestDevice::element;

private:
    bool m_fixed;
};

inline Bytes save(DeviceIOBase& device)
{
    ChunkTest::Writer w;
    EXPECT_TRUE(device.writeDeviceData(w.stream));
    return w.bytes();
}

inline int32_t load(DeviceIOBase& device, const Bytes& bytes)
{
    ChunkTest::Reader r(bytes);
    return device.readDeviceData(1, r.stream);
}

inline size_t find(const Bytes& bytes, const char* code)
{
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (std::equal(code, code + 4, bytes.begin() + std::ptrdiff_t(i))) return i;
    return std::string::npos;
}

inline void setBe32(Bytes& b, size_t at, int32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(uint32_t(v) >> (24 - 8 * i));
}

// The codes of the chunks between two offsets, one level.
inline std::vector<std::string> childCodes(const Bytes& b, size_t from, size_t to)
{
    std::vector<std::string> out;
    while (from + 8 <= to) {
        out.emplace_back(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(from + 4));
        from += 8 + size_t(ChunkTest::be32(b, from + 4));
    }
    return out;
}

// Everything of a device that reading may change, as one text.
inline std::u16string describe(DeviceIOBase& device)
{
    std::u16string d = Hcy::GP::toWideString(std::to_string(device.deckAssignment())) + u"|" + device.comment() + u"|" +
                       device.versionText() + u"|" + device.inPortName() + u"|" + device.outPortName() + u"|" +
                       Hcy::GP::toWideString(std::to_string(device.bridge().accessorCount())) + u"|" +
                       Hcy::GP::toWideString(std::to_string(device.bridge().bindingCount()));
    for (int32_t direction : {0, 1})
        for (int32_t i = 0; DeviceIOControl* e = device.element(direction, i); ++i)
            d += u"|" + e->name + u"=" + Hcy::GP::toWideString(std::to_string(e->valueMode));
    return d;
}

// What an empty mapping writes for its accessors and bindings.
inline Bytes emptyBindings(AccessorTest::Table& t)
{
    DeviceTest::TestDevice device(&t.manager);
    ChunkTest::Writer w;
    device.bridge().writeChunk(w.stream);
    return w.bytes();
}

inline void header(ChunkTest::Golden& g, int32_t deck, const std::u16string& version, int32_t revision,
                   const std::u16string& comment, const std::u16string& in, const std::u16string& out)
{
    size_t at = g.bytes.size();
    g.id("DDIF").i32(0).i32(deck).close(at);
    at = g.bytes.size();
    g.id("DDIV").i32(0).text(version).i32(revision).close(at);
    at = g.bytes.size();
    g.id("DDIC").i32(0).text(comment).close(at);
    at = g.bytes.size();
    g.id("DDPT").i32(0).text(in).text(out).close(at);
}

// A device with a built-in mapping, fixed to deck B, from an older version.
inline Bytes fixedGolden()
{
    ChunkTest::Golden g;
    g.id("DDAT").i32(0);
    header(g, 2, u"2.1.2 (R12125)", 3, u"Left", u"Tarn In", u"");
    return g.close(0).bytes;
}

// A device with a user mapping: one input knob in the "7Fh/01h" mode, one
// output lamp, and the mapping's chunks.
inline Bytes genericGolden(const Bytes& bindings)
{
    ChunkTest::Golden g;
    g.id("DDAT").i32(0);
    header(g, 0, u"2.1.2 (R12125)", 1, u"", u"", u"");
    const size_t descriptions = g.bytes.size();
    g.id("DDDC").i32(0);
    const int32_t types = DeviceIOControl::SupportsButton | DeviceIOControl::SupportsFaderOrKnob |
                          DeviceIOControl::SupportsEncoder;
    const struct {
        const char* list;
        const char16_t* name;
        int32_t mode;
    } elements[] = {{"DDCI", u"Knob 1", 1}, {"DDCO", u"Lamp", 3}};
    for (const auto& e : elements) {
        const size_t list = g.bytes.size();
        g.id(e.list).i32(0).i32(1);
        const size_t entry = g.bytes.size();
        g.id("DCDT").i32(0).text(e.name).i32(types).f32(0.0f).f32(127.0f).i32(e.mode).i32(0).close(entry);
        g.close(list);
    }
    g.close(descriptions);
    const size_t bound = g.bytes.size();
    g.id("DDCB").i32(0);
    g.bytes.insert(g.bytes.end(), bindings.begin(), bindings.end());
    g.close(bound);
    return g.close(0).bytes;
}

} // namespace DeviceDataTest
