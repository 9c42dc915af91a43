// The stored form of a mapping entry: the "CMAD" chunk inside the device's
// mapping data (big-endian in the controller-mapping blob), and the import
// of an entry of the old key/value mapping format.

#include "Base/Controls/ControlAccessor.h"

#include "Base/Controls/Control.h"
#include "libs/gp/BinaryStream.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// Tags the entry's chunk; readChunk refuses a chunk with any other id.
constexpr int32_t kEntryChunkId = Hcy::GP::makeChunkId("CMAD");
// The writer stores this number and the reader accepts 0 up to it. From 2 on an entry ends with a
// step size, and from 3 on a condition holds a control id and a channel instead of a modifier
// index. Fields are found by position alone, so a change in their order or size needs a new
// number.
constexpr int32_t kEntryVersion = 3;

// ---- writing --------------------------------------------------------------------------------

struct FieldWriter {
    Hcy::GP::Stream& stream;
    // Once false it stays false, so one test after the last field covers the whole entry.
    bool ok = true;

    // The write stands left of the &&, so later fields are still written after a failure and only
    // the result records it.
    void i32(int32_t value) { ok = stream.writeInt32(value) == 4 && ok; }
    // A flag takes a full four-byte word, which is why the reader fetches flags with i32.
    void flag(bool value) { i32(value ? 1 : 0); }
    void real(float value) { ok = stream.writeFloat(value) == 4 && ok; }
    void text(const Hcy::GP::String& value)
    {
        // The expected size is a four-byte count plus two bytes for each UTF-16 unit: "ab" gives 4
        // + 2 * 2 = 8, and an empty text gives 4.
        ok = stream.writeString(value) == 4 + 2 * uint32_t(value.size()) && ok;
    }
    // A type, then one payload word; a type outside -1..2 has no payload and
    // fails the write.
    void record(const ControlValue& value)
    {
        i32(value.type);
        switch (value.type) {
        case ControlValue::Bool: i32(value.payload.b ? 1 : 0); break;
        case ControlValue::Int: i32(value.payload.i); break;
        case ControlValue::Float: real(value.payload.f); break;
        // The zero word keeps an unset value as long as a set one, eight bytes in all.
        case ControlValue::None: i32(0); break;
        default: ok = false; break;
        }
    }
};

// ---- reading --------------------------------------------------------------------------------

// Reads the fields of one chunk, never past its end: the sizes of a mapping
// file come from outside, and a field that does not fit in what remains of
// the chunk is not read (nor any after it).
class FieldReader {
public:
    // The end is an absolute stream position, as fits compares it with position().
    FieldReader(Hcy::GP::Stream& stream, int64_t end) : m_stream(stream), m_end(end) {}

    bool cut() const { return !m_ok; }
    bool unknownRecord() const { return m_unknownRecord; }

    bool i32(int32_t& value)
    {
        // When the field does not fit, the caller's variable keeps its old value.
        if (!fits(4)) return false;
        value = m_stream.readInt32();
        return m_ok;
    }
    bool real(float& value)
    {
        if (!fits(4)) return false;
        value = m_stream.readFloat();
        return m_ok;
    }
    bool text(Hcy::GP::String& value)
    {
        int32_t count = 0;
        // The count is read as a field of its own, so a text cut off before its length is refused
        // here.
        if (!i32(count)) return false;
        // The count is bounded by what remains of the chunk before anything
        // is allocated for it.
        if (count < 0 || !fits(2 * int64_t(count))) {
            // Needed for a negative count, which never reaches fits; a count that is too large has
            // already cleared the flag there.
            m_ok = false;
            return false;
        }
        value.clear();
        value.reserve(size_t(count));
        for (int32_t i = 0; i < count; ++i) value.push_back(char16_t(uint16_t(m_stream.readInt16())));
        return m_ok;
    }
    // False when the record could not be read or has an unknown type (then
    // it has no payload and `value` is not set).
    bool record(ControlValue& value)
    {
        int32_t type = 0;
        if (!i32(type)) return false;
        // An unknown type does not mark the chunk as cut. The writer puts no payload after such a
        // type, so the next field follows at once and reading can go on.
        if (type < ControlValue::None || type > ControlValue::Float) {
            m_unknownRecord = true;
            return false;
        }
        int32_t word = 0;
        if (!i32(word)) return false;
        value = ControlValue();
        value.type = type;
        switch (type) {
        // Any non-zero word counts as true, not just the 1 that the writer stores.
        case ControlValue::Bool: value = ControlValue::fromBool(word != 0); break;
        case ControlValue::Int: value.payload.i = word; break;
        // Copies the bits rather than converting the number: the word 0x3F800000 becomes 1.0,
        // where a conversion would give 1065353216.0.
        case ControlValue::Float: __builtin_memcpy(&value.payload.f, &word, 4); break;
        default: value.payload.i = 0; break; // not set: its payload is ignored
        }
        return true;
    }

private:
    bool fits(int64_t bytes)
    {
        // After one field has failed, every later one fails too, so nothing is read from a wrong
        // offset.
        if (!m_ok) return false;
        const int64_t at = m_stream.position();
        const Hcy::GP::IStorage* storage = m_stream.storage();
        // Written as a subtraction so that a large size cannot overflow the sum. With the end at
        // 100, a four-byte field fits at 96 but not at 98, where 4 > 2.
        if (at < 0 || bytes > m_end - at || !storage || !storage->isGood()) m_ok = false;
        return m_ok;
    }

    Hcy::GP::Stream& m_stream;
    const int64_t m_end;
    bool m_ok = true;
    bool m_unknownRecord = false;
};

// ---- key/value text -------------------------------------------------------------------------

bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }

// Decimal text as ASCII, or empty when it holds anything else.
std::string asciiOf(const Hcy::GP::String& text)
{
    std::string out;
    for (char16_t c : text) {
        // A zero unit is refused because c_str() would end there and the parsers would miss what
        // follows. Empty input and refused input look alike to the callers, which reject both.
        if (c == 0 || c > 0x7F) return {};
        out.push_back(char(c));
    }
    return out;
}

bool parseInt(const Hcy::GP::String& text, int32_t& out)
{
    const std::string ascii = asciiOf(text);
    if (ascii.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old error would otherwise fail a
    // good number.
    errno = 0;
    const long long v = std::strtoll(ascii.c_str(), &end, 10);
    // The whole text must be one number that fits 32 bits: "12x" stops at the x and is refused,
    // and so is "2147483648", one above INT32_MAX.
    if (errno != 0 || *end != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    out = int32_t(v);
    return true;
}

bool parseFloat(const Hcy::GP::String& text, float& out)
{
    const std::string ascii = asciiOf(text);
    if (ascii.empty()) return false;
    char* end = nullptr;
    const float v = std::strtof(ascii.c_str(), &end);
    // strtof accepts "inf" and "nan" and returns infinity for a number too large, so a complete
    // parse alone is not enough.
    if (*end != 0 || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool parseBool(const Hcy::GP::String& text, bool& out)
{
    // Only the exact texts "0" and "1" are flags; anything else counts as a missing field.
    if (text == u"0" || text == u"1") {
        out = text == u"1";
        return true;
    }
    return false;
}

const Hcy::GP::String* field(const LegacyFields& fields, const char16_t* key)
{
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
}

bool intField(const LegacyFields& fields, const char16_t* key, int32_t& out)
{
    const Hcy::GP::String* text = field(fields, key);
    // A missing key and malformed text both give false and leave out untouched, so the importer
    // keeps the setting it had.
    return text && parseInt(*text, out);
}

bool floatField(const LegacyFields& fields, const char16_t* key, float& out)
{
    const Hcy::GP::String* text = field(fields, key);
    return text && parseFloat(*text, out);
}

bool boolField(const LegacyFields& fields, const char16_t* key, bool& out)
{
    const Hcy::GP::String* text = field(fields, key);
    return text && parseBool(*text, out);
}

void replaceAll(Hcy::GP::String& text, const char16_t* from, const char16_t* to)
{
    const Hcy::GP::String pattern(from);
    const Hcy::GP::String replacement(to);
    // The search goes on behind the inserted text, so a replacement is never scanned again in the
    // same pass.
    for (size_t at = text.find(pattern); at != Hcy::GP::String::npos; at = text.find(pattern, at + replacement.size()))
        text.replace(at, pattern.size(), replacement);
}

} // namespace

// ---- "CMAD" ---------------------------------------------------------------------------------

bool ControlAccessorBase::writeEntryChunk(Hcy::GP::Stream& stream, int32_t assignment) const
{
    // A negative result ends the write before any field; otherwise the value goes back to endChunk
    // to close the chunk.
    const int64_t sizeAt = stream.beginChunk(kEntryChunkId);
    if (sizeAt < 0) return false;
    FieldWriter w{stream};
    w.i32(kEntryVersion);
    // The order from here on is the format: readChunk reads the same sequence, and it needs the
    // type ahead of the mode.
    w.i32(m_type);
    w.i32(m_mode);
    w.i32(assignment);
    w.flag(m_autoRepeat);
    w.flag(m_invert);
    w.flag(m_takeover);
    w.real(m_sensitivity);
    w.real(m_acceleration);
    w.flag(m_hasTargetValue);
    // Written even when the flag before it is 0, so the fields behind it keep their place.
    w.record(m_targetValue);
    w.text(m_comment);
    // The number of conditions is not stored; the reader expects exactly two.
    for (const AccessorCondition& c : m_conditions) {
        w.i32(c.controlId);
        w.i32(c.channel);
        w.i32(c.value);
    }
    w.record(m_sourceRangeLow);
    w.record(m_sourceRangeHigh);
    w.i32(m_outputLow);
    w.i32(m_outputHigh);
    w.flag(m_outputInvert);
    w.flag(m_outputBlend);
    w.record(m_stepSize);
    // endChunk comes first in the test so that the chunk is closed even when a field failed.
    return stream.endChunk(sizeAt) && w.ok;
}

// Returns 2 when no entry was read (no header, another id or an unsupported version), 1 when an
// entry was read but a part was refused, unknown or cut off, and 0 otherwise. Fields take effect
// as they are read, so after a 1 the accepted ones stay in place.
int32_t ControlAccessorBase::readChunk(Hcy::GP::Stream& stream, int64_t parentEnd)
{
    Hcy::GP::ChunkHeader chunk;
    if (!stream.readChunkHeader(chunk, parentEnd)) return 2;
    if (chunk.id != kEntryChunkId) return 2;
    FieldReader r(stream, chunk.end());
    int32_t version = 0;
    if (!r.i32(version) || version < 0 || version > kEntryVersion) {
        stream.leaveChunk(chunk);
        return 2;
    }
    bool refused = false;
    int32_t i = 0;
    float f = 0.0f;
    ControlValue v;
    // The type goes first because it also picks a default mode, which the stored mode on the next
    // line then replaces. After the mode, it would overwrite what was stored.
    if (r.i32(i)) setType(i, true);
    if (r.i32(i)) trySetInteractionMode(i);
    // A refused assignment only marks the result; the remaining fields are still read and applied.
    if (r.i32(i) && !setAssignment(i)) refused = true;
    if (r.i32(i)) setAutoRepeat(i != 0);
    if (r.i32(i)) m_invert = i != 0;
    if (r.i32(i)) m_takeover = i != 0;
    // NaN fails both comparisons of the range checks, infinities the bound.
    if (r.real(f)) {
        if (isStoredSensitivity(f)) m_sensitivity = f;
        else refused = true;
    }
    if (r.real(f)) {
        if (isStoredAcceleration(f)) m_acceleration = f;
        else refused = true;
    }
    int32_t hasTarget = 0;
    // The flag is cleared once its field is read, so a target left from before does not survive an
    // entry without one.
    if (r.i32(hasTarget)) m_hasTargetValue = false;
    // The record is read before the flag is tested, since its bytes must be consumed either way.
    if (r.record(v) && hasTarget != 0) setTargetValue(v);
    Hcy::GP::String text;
    if (r.text(text)) m_comment = text;
    for (int32_t index = 0; index < 2; ++index) {
        AccessorCondition c;
        if (version >= 3) {
            // A break leaves this and any later condition unchanged. The reader has failed by
            // then, so the reads after the loop are refused as well.
            if (!r.i32(c.controlId) || !r.i32(c.channel) || !r.i32(c.value)) break;
        } else {
            // Older entries name a modifier by its index (0 = "Modifier #1").
            int32_t modifier = 0;
            // An older condition is two words, not three: the pair takes 16 bytes instead of 24.
            // Reading it in the newer layout would shift every field that follows.
            if (!r.i32(modifier) || !r.i32(c.value)) break;
            c.controlId = modifier >= 0 ? kFirstModifierId + modifier : 0;
            c.channel = 0;
        }
        setCondition(index, c);
    }
    if (r.record(v)) m_sourceRangeLow = v;
    if (r.record(v)) m_sourceRangeHigh = v;
    if (r.i32(i)) m_outputLow = i;
    if (r.i32(i)) m_outputHigh = i;
    if (r.i32(i)) m_outputInvert = i != 0;
    if (r.i32(i)) m_outputBlend = i != 0;
    // The version is tested first, so in an older entry no later bytes are taken for a step and
    // the accessor keeps the one it has.
    if (version >= 2 && r.record(v)) setStepSize(v);
    // Fields a later writer added after these are skipped.
    stream.leaveChunk(chunk);
    return refused || r.unknownRecord() || r.cut() ? 1 : 0;
}

// ---- the old key/value format -----------------------------------------------------------------

bool legacyIntField(const LegacyFields& fields, const char16_t* key, int32_t& out)
{
    // Makes the file-local lookup available to other files, with the same rule that out is set
    // only on success.
    return intField(fields, key, out);
}

void readLegacyFields(const Hcy::GP::String& text, LegacyFields& fields)
{
    // Words are taken in pairs, key then value: "TYPE 4 MODE 2" stores 4 under TYPE and 2 under
    // MODE. A value therefore cannot contain white space, and a missing one would shift all later
    // pairs. A last key without a value is dropped.
    Hcy::GP::String key;
    bool haveKey = false;
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        while (i < n && isSpace(text[i])) ++i;
        if (i >= n) break;
        const size_t start = i;
        while (i < n && !isSpace(text[i])) ++i;
        Hcy::GP::String word = text.substr(start, i - start);
        if (!haveKey) {
            key = std::move(word);
            haveKey = true;
        } else {
            // A repeated key keeps its last value. Entries already in the map stay unless the text
            // names them again.
            fields[key] = std::move(word);
            haveKey = false;
        }
    }
}

int32_t ControlAccessorBase::importLegacyFields(const LegacyFields& fields, bool keepType)
{
    // Guards only this reset: a MODE field below still sets the type when keepType is true.
    if (!keepType) setType(AccessorButton, true);

    int32_t type = 0;
    if (intField(fields, u"TYPE", type)) {
        int32_t oldMode = 0;
        bool relative = false;
        // MODE is looked at only when TYPE is present and valid.
        if (intField(fields, u"MODE", oldMode)) {
            // Matters only for TYPE 4 below. With MODE 2 the entry becomes a relative fader, with
            // MODE 1 a direct fader, and without MODE it is direct.
            relative = oldMode == 2 || oldMode == 3 || oldMode == 4 || oldMode == 6 || oldMode == 7;
            // A MODE number not listed below leaves a button.
            int32_t newType = AccessorButton;
            if (oldMode == 1 || oldMode == 2)
                newType = AccessorFader;
            else if (oldMode == 3 || oldMode == 4 || oldMode == 6 || oldMode == 7)
                newType = AccessorEncoder;
            else if (oldMode == 128)
                newType = AccessorLED;
            setType(newType, true);
        }
        // Follows setType, which would otherwise replace this mode with the type's default. An
        // unlisted number keeps the mode already set.
        switch (type) {
        case 1: trySetInteractionMode(InteractionTrigger); break;
        case 2: trySetInteractionMode(InteractionHold); break;
        case 3: trySetInteractionMode(InteractionToggle); break;
        case 4: trySetInteractionMode(relative ? InteractionRelative : InteractionDirect); break;
        case 5: trySetInteractionMode(InteractionInc); break;
        case 6: trySetInteractionMode(InteractionDec); break;
        case 7: trySetInteractionMode(InteractionReset); break;
        case 128: trySetInteractionMode(InteractionOutput); break;
        default: break;
        }
    }

    int32_t result = 0;
    int32_t channel = 0;
    // The channel goes through the same check as every other assignment: a
    // channel the control does not have is refused, never stored.
    if (intField(fields, u"CHANNEL", channel) && !setAssignment(channel)) result = 1;

    bool flag = false;
    float number = 0.0f;
    if (boolField(fields, u"AUTO_REPEAT", flag)) setAutoRepeat(flag);
    if (boolField(fields, u"INVERT", flag)) m_invert = flag;
    if (boolField(fields, u"TAKEOVER", flag)) m_takeover = flag;
    if (floatField(fields, u"ACCELERATION", number)) {
        // The old format holds percent: 50 becomes 0.5. The range check sees the scaled number,
        // and a refused one leaves the old setting and makes the result 1.
        if (isStoredAcceleration(number * 0.01f)) m_acceleration = number * 0.01f;
        else result = 1;
    }
    if (floatField(fields, u"SENSITIVITY", number)) {
        if (isStoredSensitivity(number * 0.01f)) m_sensitivity = number * 0.01f;
        else result = 1;
    }

    // The range bounds are parsed as the type of the control's default value. For a control that
    // is neither Int nor Float these fields are ignored.
    const int32_t defaultType = m_control->defaultValue().type;
    if (defaultType == ControlValue::Int) {
        int32_t bound = 0;
        if (intField(fields, u"SRC_RANGE_LO", bound)) m_sourceRangeLow = ControlValue::fromInt(bound);
        if (intField(fields, u"SRC_RANGE_HI", bound)) m_sourceRangeHigh = ControlValue::fromInt(bound);
    } else if (defaultType == ControlValue::Float) {
        if (floatField(fields, u"SRC_RANGE_LO", number)) m_sourceRangeLow = ControlValue::fromFloat(number);
        if (floatField(fields, u"SRC_RANGE_HI", number)) m_sourceRangeHigh = ControlValue::fromFloat(number);
    }

    int32_t whole = 0;
    if (intField(fields, u"DST_RANGE_LO", whole)) m_outputLow = whole;
    if (intField(fields, u"DST_RANGE_HI", whole)) m_outputHigh = whole;
    if (boolField(fields, u"DST_INVERT", flag)) m_outputInvert = flag;
    if (boolField(fields, u"DST_BLEND", flag)) m_outputBlend = flag;

    // The step keeps its type; a preset is not resolved here.
    if (m_stepSize.type == ControlValue::Int && intField(fields, u"STEPSIZE", whole))
        m_stepSize.payload.i = whole;
    else if (m_stepSize.type == ControlValue::Float && floatField(fields, u"STEPSIZE", number))
        m_stepSize.payload.f = number;

    if (const Hcy::GP::String* text = field(fields, u"COMMENT")) {
        // The old format wrote a space as \w and a backslash as \b.
        Hcy::GP::String comment = *text;
        // Spaces must be restored before backslashes. The stored text \bw stands for a backslash
        // and a w: this pass finds no \w in it and the next one yields \w. In the reverse order
        // that result would be turned into a space.
        replaceAll(comment, u"\\w", u" ");
        replaceAll(comment, u"\\b", u"\\");
        m_comment = comment;
    }

    // The id starts at -1 to mean "not given", because 0 is a valid modifier number in this
    // format.
    for (AccessorCondition& c : m_conditions) c = AccessorCondition{-1, 0, 0, 0, 0};
    int32_t value = 0;
    if (intField(fields, u"CTRLMOD", value)) m_conditions[0].controlId = value;
    if (intField(fields, u"CTRLMOD_VALUE", value)) m_conditions[0].value = value;
    if (intField(fields, u"CTRLMOD2", value)) m_conditions[1].controlId = value;
    if (intField(fields, u"CTRLMOD2_VALUE", value)) m_conditions[1].value = value;
    // The MODIFIER keys are read after the CTRLMOD keys and write the same two conditions, so they
    // win when an entry has both.
    if (intField(fields, u"MODIFIER", value)) m_conditions[0].controlId = value;
    if (intField(fields, u"MODIFIER_VALUE", value)) m_conditions[0].value = value;
    if (intField(fields, u"MODIFIER2", value)) m_conditions[1].controlId = value;
    if (intField(fields, u"MODIFIER_VALUE2", value)) m_conditions[1].value = value;
    for (int32_t index = 0; index < 2; ++index) {
        // Number 0 becomes kFirstModifierId itself and number 2 the id two above it, while the -1
        // of a missing field becomes 0, which means no condition.
        AccessorCondition& c = m_conditions[size_t(index)];
        // A modifier number past the last id cannot name a control: none,
        // as a negative one (the sum would overflow).
        c.controlId = c.controlId < 0 || c.controlId > INT32_MAX - kFirstModifierId ? 0 : kFirstModifierId + c.controlId;
        // Comes after the conversion, so that the check sees the final control id.
        validateCondition(index);
    }

    // Without this key the accessor keeps the target state it had.
    if (boolField(fields, u"HASTARGETVAL", flag)) {
        m_hasTargetValue = flag;
        if (flag) {
            int32_t targetType = 0;
            const Hcy::GP::String* targetText = field(fields, u"TARGETVAL");
            // Both the type and the text are needed; if either is missing the flag is taken back.
            if (!intField(fields, u"TARGETTYPE", targetType) || !targetText) {
                m_hasTargetValue = false;
            } else {
                ControlValue target;
                target.type = targetType;
                // The parsers leave their output alone on failure, so an Int target whose text is
                // not a number becomes 0.
                target.payload.i = 0;
                if (targetType == ControlValue::Int)
                    parseInt(*targetText, target.payload.i);
                else if (targetType == ControlValue::Float)
                    parseFloat(*targetText, target.payload.f);
                m_targetValue = target;
            }
        }
    }
    // Is 1 only for a refused channel, acceleration or sensitivity. Other malformed fields are
    // passed over without a sign.
    return result;
}

// ---- ControlAccessor ----------------------------------------------------------------------------

bool ControlAccessor::writeChunk(Hcy::GP::Stream& stream) const { return writeEntryChunk(stream, assignment()); }

// The id is not part of the entry chunk: readChunk fills an accessor that already has its control
// and reads no id.
void ControlAccessor::writeControlId(Hcy::GP::Stream& stream) const { stream.writeInt32(boundControl()->id()); }
