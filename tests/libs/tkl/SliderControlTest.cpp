// The slider's record: the program's knob record of version 12 read field by
// field, written back as version 13 and read again; other versions fail,
// one above 13 with a line in the log.

#include "libs/tkl/SliderControl.h"

#include "libs/gp/LibraryLog.h"
#include "tests/libs/tkl/FormRecords.h"
#include "tests/libs/tkl/ToolkitResources.h"
#include "tests/libs/uia/PictureFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace FormRecords;
using Hcy::TKL::SliderControl;
using Hcy::TKL::SliderValue;

namespace {

// Gives the raw bit pattern of a float so that it can go through the writer's u32: 255.0f becomes
// 0x437F0000. Copying the bytes avoids both a numeric conversion and an aliasing cast.
uint32_t bits(float f)
{
    uint32_t b = 0;
    std::memcpy(&b, &f, 4);
    return b;
}

// A knob: picture 31, a colour panel, 0..255 in 255 steps, knob mode,
// vertical, no keyboard, sensitivity 0.18, fine factor 0.2, default 128.
Bytes knobRecord(uint32_t version)
{
    Common c;
    c.right = 30, c.bottom = 30;
    Writer w;
    w.append(common(c)).u32(version).u32(1).u32(31).append(panel(1, 0xFF102030));
    w.u32(bits(0.0f)).u32(bits(255.0f)).u32(255).u8(1).u8(1).u8(0).u8(7).u32(5).u32(bits(0.18f)).u32(8);
    // Version 12 carries nine more bytes here than version 13, two words and a byte. The fields
    // after them are the same in both, so a reader that mixed up the layouts would take the fine
    // factor from the wrong place.
    if (version == 12) w.u32(0).u32(0).u8(0);
    w.u32(bits(0.2f)).u32(bits(128.0f)).u32(2);
    return w.bytes;
}

// The list is a function static so that a log writer without captures can reach it. It outlives a
// test, so whoever counts lines clears it first.
std::vector<std::string>& logged()
{
    static std::vector<std::string> lines;
    return lines;
}

} // namespace

TEST(SliderRecord, TheProgramsKnobRecordIsReadAndWrittenBackAsTheNewerVersion)
{
    SliderControl knob;
    {
        PictureFiles::BytesStream in(knobRecord(12));
        ASSERT_TRUE(knob.read(in.stream()));
    }
    EXPECT_EQ(knob.mainPicture(), 31);
    EXPECT_EQ(knob.backgroundColour(), 0xFF102030u);
    EXPECT_EQ(knob.minimum(), SliderValue::fromFloat(0.0f));
    EXPECT_EQ(knob.maximum(), SliderValue::fromFloat(255.0f));
    EXPECT_EQ(knob.defaultValue(), SliderValue::fromFloat(128.0f));
    EXPECT_EQ(knob.range(), 255.0f);
    EXPECT_TRUE(knob.knobMode());
    EXPECT_TRUE(knob.vertical());
    EXPECT_FALSE(knob.keyboardEnabled());
    EXPECT_FLOAT_EQ(knob.sensitivity(), 0.18f);
    EXPECT_FLOAT_EQ(knob.fineFactor(), 0.2f);
    EXPECT_EQ(knob.resetMode(), 2u);

    const Bytes written = ToolkitResources::written([&](Hcy::GP::Stream& s) { return knob.write(s); });
    // Comparing whole records also covers bytes no getter above checks: the flag byte 7 must come
    // back as 7, not as 1, and the nine bytes of version 12 must be gone.
    EXPECT_EQ(written, knobRecord(13));
    SliderControl again;
    PictureFiles::BytesStream in(written);
    ASSERT_TRUE(again.read(in.stream()));
    EXPECT_EQ(again.defaultValue(), knob.defaultValue());
    EXPECT_EQ(again.resetMode(), 2u);
}

TEST(SliderRecord, OtherVersionsFailAndOneAboveTheNewestIsLogged)
{
    Hcy::GP::setLogWriter([](int32_t, const Hcy::GP::String& text) { logged().push_back(Hcy::GP::toUtf8(text)); });
    logged().clear();
    for (uint32_t version : {11u, 14u}) {
        // Only the version word differs from a readable record, so nothing else can cause the
        // failure.
        Bytes record = knobRecord(13);
        // The version word follows the 33-byte common record.
        std::memcpy(record.data() + 33, &version, 4);
        SliderControl slider;
        PictureFiles::BytesStream in(record);
        EXPECT_FALSE(slider.read(in.stream())) << version;
    }
    // The writer is removed before the ASSERT, which would leave the function early and keep it
    // installed for later tests. A single line for two failed reads means version 11 fails
    // silently.
    Hcy::GP::setLogWriter(nullptr);
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_NE(logged()[0].find("Invalid Slider control resource version!"), std::string::npos);
}

TEST(SliderRecord, EveryCutOfARecordFailsWithoutReadingPastIt)
{
    for (uint32_t version : {12u, 13u}) {
        const Bytes whole = knobRecord(version);
        for (size_t cut = 0; cut < whole.size(); ++cut) {
            const Bytes part(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
            SliderControl slider;
            PictureFiles::BytesStream in(part);
            EXPECT_FALSE(slider.read(in.stream())) << version << " cut at " << cut;
            EXPECT_LE(in.stream().position(), int64_t(cut));
        }
        SliderControl slider;
        PictureFiles::BytesStream in(whole);
        EXPECT_TRUE(slider.read(in.stream()));
        // A full read must end exactly at the last byte; with version 12 this shows that the nine
        // extra bytes were consumed.
        EXPECT_EQ(in.stream().position(), int64_t(whole.size()));
    }
}

TEST(SliderRecord, OddValuesAreReadSafely)
{
    Hcy::GP::setLogWriter([](int32_t, const Hcy::GP::String&) {});
    for (uint32_t version : {0u, 0x7FFFFFFFu}) {
        Bytes record = knobRecord(13);
        std::memcpy(record.data() + 33, &version, 4);
        SliderControl slider;
        PictureFiles::BytesStream in(record);
        EXPECT_FALSE(slider.read(in.stream())) << version;
    }
    Hcy::GP::setLogWriter(nullptr);

    // Steps 2^32 - 1 (after the 33-byte common record: version 4, knob
    // reference 8, panel 20, minimum and maximum 8): kept, written back as
    // they were, and every value derived from them finite.
    Bytes record = knobRecord(13);
    const uint32_t steps = 0xFFFFFFFFu;
    std::memcpy(record.data() + 33 + 40, &steps, 4);
    SliderControl slider;
    {
        PictureFiles::BytesStream in(record);
        ASSERT_TRUE(slider.read(in.stream()));
    }
    EXPECT_EQ(slider.steps(), steps);
    slider.setNormalizedPosition(0.75f);
    // 0.75 of 2^32 - 1 is about 3.2e9, above the largest signed 32-bit value, so an index that
    // wrapped would be negative here.
    EXPECT_GT(slider.getStepIndex(), 0);
    EXPECT_TRUE(std::isfinite(slider.getValue()));
    // One step is about 2.3e-10, while floats just above 0.75 lie about 6e-8 apart. A step added
    // in plain float would be rounded away, and the strict comparison would fail.
    EXPECT_GT(slider.stepPosition(true), 0.75f);
    // The position set above must not show up in the record.
    EXPECT_EQ(ToolkitResources::written([&](Hcy::GP::Stream& s) { return slider.write(s); }), record);

    // Steps 0 count as one; NaN range bounds as 0.
    const uint32_t zero = 0;
    std::memcpy(record.data() + 33 + 40, &zero, 4);
    const float nan = std::nanf("");
    // Offset 32 is the minimum: version 4, knob reference 8, panel 20. The maximum stays 255, so
    // the value 100 below lies inside the range 0 to 255.
    std::memcpy(record.data() + 33 + 32, &nan, 4);
    SliderControl other;
    PictureFiles::BytesStream in(record);
    ASSERT_TRUE(other.read(in.stream()));
    EXPECT_EQ(other.steps(), 1u);
    EXPECT_EQ(other.minimum(), SliderValue::fromFloat(0.0f));
    other.setPositionFromValue(100.0f);
    EXPECT_FALSE(std::isnan(other.normalizedPosition()));
}
