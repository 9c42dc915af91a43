#pragma once
// A typed engine value: bool, int or float in one 32-bit payload, plus a flag
// byte that travels with it. ControlValueCell keeps one in a single 64-bit
// atomic word, so a cell written on one thread and read on another never
// shows half of each value.

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>

struct ControlValue {
    enum Type : int32_t { None = -1, Bool = 0, Int = 1, Float = 2 };

    int32_t type = None;
    union {
        uint8_t b;
        int32_t i;
        float f;
    } payload{0};
    uint8_t flag = 0;

    ControlValue() { payload.i = 0; }
    static ControlValue fromBool(bool v) { ControlValue c; c.type = Bool; c.payload.i = 0; c.payload.b = v ? 1 : 0; return c; }
    static ControlValue fromInt(int32_t v) { ControlValue c; c.type = Int; c.payload.i = v; return c; }
    static ControlValue fromFloat(float v) { ControlValue c; c.type = Float; c.payload.f = v; return c; }

    bool toBool() const
    {
        switch (type) {
        case Bool: return payload.b != 0;
        case Int: return payload.i != 0;
        case Float: return payload.f != 0.0f;
        default: return false;
        }
    }
    int32_t toInt() const
    {
        switch (type) {
        case Bool: return payload.b;
        case Int: return payload.i;
        case Float: {
            // Out-of-range floats and NaN would be undefined in the plain cast.
            const float v = payload.f;
            if (std::isnan(v)) return 0;
            if (v >= 2147483647.0f) return INT32_MAX;
            if (v <= -2147483648.0f) return INT32_MIN;
            return int32_t(v);
        }
        default: return 0;
        }
    }
    double toDouble() const
    {
        switch (type) {
        case Bool: return payload.b ? 1.0 : 0.0;
        case Int: return payload.i;
        case Float: return payload.f;
        default: return 0.0;
        }
    }
    bool equalsInt(int32_t v) const { return type == Int && payload.i == v; }

    // Values of different types are neither equal nor ordered; NaN never equals.
    friend bool operator==(const ControlValue& a, const ControlValue& b)
    {
        if (a.type != b.type)
            return false;
        switch (a.type) {
        case Bool: return a.payload.b == b.payload.b;
        case Int: return a.payload.i == b.payload.i;
        case Float: return a.payload.f == b.payload.f;
        default: return a.payload.i == b.payload.i;
        }
    }
    friend bool operator!=(const ControlValue& a, const ControlValue& b) { return !(a == b); }
    friend bool operator<(const ControlValue& a, const ControlValue& b)
    {
        if (a.type != b.type)
            return false;
        switch (a.type) {
        case Bool: return a.payload.b < b.payload.b;
        case Int: return a.payload.i < b.payload.i;
        case Float: return a.payload.f < b.payload.f;
        default: return false;
        }
    }
    friend bool operator>(const ControlValue& a, const ControlValue& b) { return b < a; }
    // This value above the other: bool and int compare as integers, float as
    // float; values of different types (int 3 and float 3.0) are never
    // ordered, so both directions answer false, as does a value without a
    // type.
    bool isGreaterThan(const ControlValue& other) const { return *this > other; }

    // ---- arithmetic of accessor steps ----------------------------------------
    // Adds or subtracts the other value read in this value's type (an int
    // takes the other's integer, a float its float); an int saturates
    // instead of overflowing. A bool value cannot step: the check failure
    // is reported, the value stays as it is and the difference of two bools
    // is bool false. A value without a type stays as it is.
    ControlValue& operator+=(const ControlValue& other) { return step(other, 1, __LINE__); }
    ControlValue& operator-=(const ControlValue& other) { return step(other, -1, __LINE__); }
    ControlValue operator-(const ControlValue& other) const
    {
        if (type == Bool) {
            reportControlValueCheck(__LINE__);
            return fromBool(false);
        }
        ControlValue difference = *this;
        difference.step(other, -1, 0);
        return difference;
    }

    // Reports a failed check of this header's arithmetic ("RTCheck failed:
    // Base/Utils/ControlValue (<line>) !" at error level). On the audio
    // thread, which never logs, the report waits for the next
    // flushControlValueChecks.
    static void reportControlValueCheck(int32_t line);

    // ---- range rules shared by controls and mapped commands -----------------

    // The value limited to minimum..maximum. A value of another type than the
    // range compares neither smaller nor greater and so becomes the maximum.
    // (q = value < max ? value : max; then min < q ? q : min.)
    static ControlValue clamp(const ControlValue& value, const ControlValue& minimum, const ControlValue& maximum)
    {
        return unpack(clampPacked(value.pack(), minimum.pack(), maximum.pack()));
    }

    // Folds a value that lies outside minimum..maximum back into the range
    // (int: modulo max - min + 1; float: modulo max - min). A value inside
    // the range (or of another type) is passed on unchanged. False when
    // nothing is to be set: an empty span, or a bool value out of range.
    static bool wrap(const ControlValue& value, const ControlValue& minimum, const ControlValue& maximum,
                     ControlValue& out)
    {
        if (!(value < minimum) && !(maximum < value)) {
            out = value;
            return true;
        }
        switch (maximum.type) {
        case Int: {
            const int64_t span = int64_t(maximum.payload.i) - int64_t(minimum.payload.i) + 1;
            if (span == 0) return false;
            int64_t r = (int64_t(value.payload.i) - int64_t(minimum.payload.i)) % span;
            if (r < 0) r += span;
            out = fromInt(int32_t(int64_t(minimum.payload.i) + r));
            return true;
        }
        case Float: {
            const float span = maximum.payload.f - minimum.payload.f;
            if (span == 0.0f) return false;
            float r = std::fmod(value.payload.f - minimum.payload.f, span);
            if (r < 0.0f) r += span;
            out = fromFloat(r + minimum.payload.f);
            return true;
        }
        default:
            return false;
        }
    }

    // Maps x (normally 0..1) linearly onto an int or float range: int ranges
    // in single precision, rounded to the nearest integer (halves to even).
    // False (nothing to set) for a bool range or when x is not a number.
    static bool fromNormalised(const ControlValue& minimum, const ControlValue& maximum, float x, ControlValue& out)
    {
        switch (maximum.type) {
        case Int: {
            const float span = float(double(maximum.payload.i) - double(minimum.payload.i));
            double v = std::nearbyint(double(span * x + float(minimum.payload.i)));
            if (std::isnan(v)) return false;
            // A position far outside 0..1 must not overflow the conversion;
            // the setter clamps the bounded value.
            if (v < double(INT32_MIN)) v = double(INT32_MIN);
            if (v > double(INT32_MAX)) v = double(INT32_MAX);
            out = fromInt(int32_t(v));
            return true;
        }
        case Float: {
            const float v = (maximum.payload.f - minimum.payload.f) * x + minimum.payload.f;
            if (std::isnan(v)) return false;
            out = fromFloat(v);
            return true;
        }
        default:
            return false;
        }
    }

    // ---- the packed form of a cell ------------------------------------------
    // bits 0-31 payload (a bool keeps only its byte), 32-39 type, 40-47 flag.
    uint64_t pack() const
    {
        const uint32_t bits = type == Bool ? uint32_t(payload.b) : uint32_t(payload.i);
        return uint64_t(bits) | (uint64_t(uint8_t(int8_t(type))) << 32) | (uint64_t(flag) << 40);
    }
    static ControlValue unpack(uint64_t word)
    {
        ControlValue v;
        v.type = int32_t(int8_t(uint8_t(word >> 32)));
        v.payload.i = int32_t(uint32_t(word));
        v.flag = uint8_t(word >> 40);
        return v;
    }

    // The comparisons and the clamp on packed words, for the set paths that
    // run on the audio thread: they keep the values in registers. Same
    // rules as the operators above.
    static int32_t packedType(uint64_t w) { return int32_t(int8_t(uint8_t(w >> 32))); }
    static float packedFloat(uint64_t w)
    {
        const uint32_t bits = uint32_t(w);
        float f;
        __builtin_memcpy(&f, &bits, sizeof f);
        return f;
    }
    static bool lessPacked(uint64_t a, uint64_t b)
    {
        const int32_t type = packedType(a);
        if (type != packedType(b)) return false;
        switch (type) {
        case Bool: return uint8_t(a) < uint8_t(b);
        case Int: return int32_t(uint32_t(a)) < int32_t(uint32_t(b));
        case Float: return packedFloat(a) < packedFloat(b);
        default: return false;
        }
    }
    static bool equalPacked(uint64_t a, uint64_t b)
    {
        const int32_t type = packedType(a);
        if (type != packedType(b)) return false;
        switch (type) {
        case Bool: return uint8_t(a) == uint8_t(b);
        case Float: return packedFloat(a) == packedFloat(b);
        default: return uint32_t(a) == uint32_t(b);
        }
    }
    // (q = value < max ? value : max; then min < q ? q : min.)
    static uint64_t clampPacked(uint64_t value, uint64_t minimum, uint64_t maximum)
    {
        if (lessPacked(value, maximum)) return lessPacked(minimum, value) ? value : minimum;
        return lessPacked(minimum, maximum) ? maximum : minimum;
    }

private:
    // line 0: the caller reported already.
    ControlValue& step(const ControlValue& other, int32_t sign, int32_t line)
    {
        switch (type) {
        case Int: {
            int64_t sum = int64_t(payload.i) + int64_t(sign) * int64_t(other.toInt());
            if (sum > INT32_MAX) sum = INT32_MAX;
            if (sum < INT32_MIN) sum = INT32_MIN;
            payload.i = int32_t(sum);
            break;
        }
        case Float:
            payload.f += float(sign) * float(other.toDouble());
            break;
        case Bool:
            if (line) reportControlValueCheck(line);
            break;
        default:
            break;
        }
        return *this;
    }
};

// Writes the arithmetic check failures that arose on the audio thread to the
// log (called on the GUI tick). Never on the audio thread.
void flushControlValueChecks();

// One value cell that any thread may write and any thread read: loads and
// stores move the whole value at once and never allocate or lock.
class ControlValueCell {
public:
    ControlValueCell() : m_word(ControlValue().pack()) {}
    explicit ControlValueCell(const ControlValue& v) : m_word(v.pack()) {}
    ControlValueCell(const ControlValueCell&) = delete;
    ControlValueCell& operator=(const ControlValueCell&) = delete;

    ControlValue load() const { return ControlValue::unpack(m_word.load(std::memory_order_acquire)); }
    void store(const ControlValue& v) { m_word.store(v.pack(), std::memory_order_release); }
    uint64_t loadPacked() const { return m_word.load(std::memory_order_acquire); }
    void storePacked(uint64_t word) { m_word.store(word, std::memory_order_release); }
    // Replaces the value only while the cell still holds `expected`; false
    // (and `expected` refreshed) when another thread wrote first.
    bool replace(ControlValue& expected, const ControlValue& desired)
    {
        uint64_t seen = expected.pack();
        if (m_word.compare_exchange_strong(seen, desired.pack(), std::memory_order_acq_rel, std::memory_order_acquire))
            return true;
        expected = ControlValue::unpack(seen);
        return false;
    }

private:
    std::atomic<uint64_t> m_word;
};
