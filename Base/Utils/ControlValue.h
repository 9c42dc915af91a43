#pragma once
// A typed engine value: bool, int or float in one 32-bit payload, plus a flag
// byte that travels with it.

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
        case Float: return int32_t(payload.f);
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
};
