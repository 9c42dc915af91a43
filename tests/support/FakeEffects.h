#pragma once
// Effects of the tests' own, offered through a factory put in place of the
// program's for a scope:
//
//     auto log = std::make_shared<TestSupport::EffectLog>();
//     TestSupport::FakeEffectFactory factory(log);
//     TestSupport::ScopedEffectFactory use(factory);
//     slot->requestEffect(TestSupport::kGain2Type);  // a FakeEffect of gain 2
//
// A FakeEffect multiplies its block by its gain and writes every call it gets
// into the log (with the calling thread), except process, which it counts:
// a log entry would not fit the real-time tests' 10,000 blocks. It keeps its
// state in plain members and reallocates a buffer in setSampleRate as a
// delay line does, so that ThreadSanitizer sees two threads configuring one
// effect at once. Nothing but setSampleRate allocates. Effects share the
// log, so one left in a unit the effects manager keeps to the end of the
// process still has it to write into when it is deleted.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "libs/fx4/FX4Effect.h"
#include "libs/fx4/FX4EffectFactory.h"
#include "libs/fx4/NoFX.h"

namespace TestSupport {

// Types the fake factory offers besides -1 (the program's NoFX).
constexpr int32_t kGain2Type = 0;
constexpr int32_t kGain3Type = 1;
constexpr int32_t kHalfGainType = 2;
constexpr int32_t kFailingType = 3; // a descriptor whose instance cannot be made
constexpr int32_t kFakeTypes = 4;

inline float fakeGain(int32_t type)
{
    switch (type) {
    case kGain2Type: return 2.0f;
    case kGain3Type: return 3.0f;
    case kHalfGainType: return 0.5f;
    default: return 1.0f;
    }
}

struct EffectEvent {
    enum Kind : char {
        Made = 'm',
        Activate = 'a',
        Deactivate = 'd',
        SampleRate = 'r',
        GroupMode = 'g',
        Knob = 'k',
        Button = 'b',
        ResetLfo = 'l',
        Deleted = 'x',
    };
    int32_t effect = 0; // the instance's serial, from 1 in order of making
    Kind kind = Made;
    int32_t index = 0;
    float value = 0.0f; // knob value, button value, rate, mode; frames processed for Deleted
    std::thread::id thread;
};

// A fixed table of events: recording never allocates. Read it only once the
// threads that record have been joined (or are known to be idle).
class EffectLog {
public:
    explicit EffectLog(uint32_t capacity = 1 << 14) : m_capacity(capacity), m_events(capacity) {}

    void record(int32_t effect, EffectEvent::Kind kind, int32_t index = 0, float value = 0.0f)
    {
        const uint32_t n = m_count.fetch_add(1, std::memory_order_relaxed);
        if (n < m_capacity) m_events[n] = {effect, kind, index, value, std::this_thread::get_id()};
    }
    int32_t nextSerial() { return m_serial.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t lastSerial() const { return m_serial.load(std::memory_order_relaxed); }

    std::vector<EffectEvent> events() const
    {
        const uint32_t n = std::min(m_count.load(std::memory_order_acquire), m_capacity);
        return std::vector<EffectEvent>(m_events.begin(), m_events.begin() + n);
    }
    // The events of one effect, or of one kind.
    std::vector<EffectEvent> of(int32_t effect) const
    {
        std::vector<EffectEvent> out;
        for (const EffectEvent& e : events())
            if (e.effect == effect) out.push_back(e);
        return out;
    }
    std::vector<EffectEvent> ofKind(EffectEvent::Kind kind) const
    {
        std::vector<EffectEvent> out;
        for (const EffectEvent& e : events())
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    void clear() { m_count.store(0, std::memory_order_release); }
    bool overflowed() const { return m_count.load(std::memory_order_acquire) > m_capacity; }

private:
    const uint32_t m_capacity;
    std::vector<EffectEvent> m_events;
    std::atomic<uint32_t> m_count{0};
    std::atomic<int32_t> m_serial{0};
};

class FakeEffect final : public Hcy::FX4::FX4Effect {
public:
    FakeEffect(int32_t type, std::shared_ptr<EffectLog> log)
        : m_type(type), m_gain(fakeGain(type)), m_logHolder(std::move(log)), m_log(*m_logHolder),
          m_serial(m_log.nextSerial())
    {
        m_log.record(m_serial, EffectEvent::Made, type);
    }
    ~FakeEffect() override { m_log.record(m_serial, EffectEvent::Deleted, m_type, float(m_framesProcessed)); }

    uint64_t framesProcessed() const { return m_framesProcessed; }

    void activate() override
    {
        m_active = true;
        m_log.record(m_serial, EffectEvent::Activate);
    }
    void deactivate() override
    {
        m_active = false;
        m_log.record(m_serial, EffectEvent::Deactivate);
    }
    void setSampleRate(float rate) override
    {
        m_delayLine.assign(size_t(rate / 100.0f) + 1, 0.0f);
        m_rate = rate;
        m_log.record(m_serial, EffectEvent::SampleRate, 0, rate);
    }
    int32_t typeIndex() const override { return m_type; }
    void process(Hcy::FX4::FX4ProcessBlock& block) override
    {
        for (uint32_t i = 0; i < block.frames; ++i) {
            block.left[i] *= m_gain;
            block.right[i] *= m_gain;
        }
        if (!m_delayLine.empty()) m_delayLine[0] = block.frames ? block.left[0] : 0.0f;
        m_framesProcessed += block.frames;
        m_lastTempo = block.tempo;
    }
    void setGroupMode(bool group) override
    {
        m_group = group;
        m_log.record(m_serial, EffectEvent::GroupMode, 0, group ? 1.0f : 0.0f);
    }
    void resetLfo() override { m_log.record(m_serial, EffectEvent::ResetLfo); }
    const char* getKnobName(int32_t knob) const override { return knob == 0 ? "GAIN" : ""; }
    const char* getButtonName(int32_t button) const override { return button == 4 ? "ON" : ""; }
    void applyKnob(int32_t knob, float value) override
    {
        if (knob >= 0 && knob < kKnobs) m_knobs[knob] = value;
        m_log.record(m_serial, EffectEvent::Knob, knob, value);
    }
    void setButton(int32_t button, int32_t value) override
    {
        if (button >= 0 && button < kButtons) m_buttons[button] = value;
        m_log.record(m_serial, EffectEvent::Button, button, float(value));
    }

private:
    const int32_t m_type;
    const float m_gain;
    std::shared_ptr<EffectLog> m_logHolder;
    EffectLog& m_log;
    const int32_t m_serial;
    bool m_active = false;
    bool m_group = false;
    float m_rate = 0.0f;
    float m_lastTempo = 0.0f;
    float m_knobs[kKnobs] = {};
    int32_t m_buttons[kButtons] = {};
    uint64_t m_framesProcessed = 0;
    std::vector<float> m_delayLine;
};

// Types 0..kFakeTypes-1 as above, -1 the program's NoFX, nothing else.
class FakeEffectFactory final : public Hcy::FX4::FX4EffectFactory {
public:
    explicit FakeEffectFactory(std::shared_ptr<EffectLog> log) : m_log(std::move(log))
    {
        for (int32_t t = 0; t < kFakeTypes; ++t) m_descriptors[t].set(t, m_log);
    }

    const Hcy::FX4::FX4EffectStaticProperties* getStaticProperties(int32_t index) const override
    {
        if (index == Hcy::FX4::NoFXType) return &Hcy::FX4::NoFX::staticProperties();
        if (index < 0 || index >= kFakeTypes) return nullptr;
        return &m_descriptors[index];
    }

private:
    class Descriptor final : public Hcy::FX4::FX4EffectStaticProperties {
    public:
        void set(int32_t type, const std::shared_ptr<EffectLog>& log)
        {
            m_type = type;
            m_log = &log;
        }
        Hcy::FX4::FX4Effect* createInstance() const override
        {
            if (m_type == kFailingType) return nullptr;
            return new (std::nothrow) FakeEffect(m_type, *m_log);
        }

    private:
        int32_t m_type = 0;
        const std::shared_ptr<EffectLog>* m_log = nullptr;
    };

    std::shared_ptr<EffectLog> m_log;
    Descriptor m_descriptors[kFakeTypes];
};

// Puts a factory in place for the scope, then the one before it back.
class ScopedEffectFactory {
public:
    explicit ScopedEffectFactory(const Hcy::FX4::FX4EffectFactory& factory)
        : m_previous(Hcy::FX4::exchangeEffectFactory(&factory))
    {
    }
    ~ScopedEffectFactory() { Hcy::FX4::exchangeEffectFactory(m_previous); }
    ScopedEffectFactory(const ScopedEffectFactory&) = delete;
    ScopedEffectFactory& operator=(const ScopedEffectFactory&) = delete;

private:
    const Hcy::FX4::FX4EffectFactory* m_previous;
};

} // namespace TestSupport
