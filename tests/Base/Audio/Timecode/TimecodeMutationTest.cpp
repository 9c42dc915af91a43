// Timecode from a line in the worst state, against every decoder and the
// path the engine runs: the second-generation and legacy decoders on their
// own, the processor, and the input with a host, fed the same blocks.
//
// A run plays one medium at one rate (22.05 to 192 kHz, the objects taken
// over from the run before, as a rate change leaves them): clean timecode
// first, then stretches a hand and a loose cable make of it (scratched,
// reversed, stopped, the needle dropped elsewhere, noise, hum, clipping, DC
// steps, crackle, a dead or exchanged channel, inverted polarity, silence,
// samples lost, not-a-number and infinite bursts, denormals, absurd
// finite values) in blocks of 1 to 8192 frames, then clean timecode again.
// After every block each published value must be a number within its range;
// after the damage the decoders must read the medium again within a bound;
// the audio-thread calls allocate nothing. The series runs under
// AddressSanitizer and UndefinedBehaviorSanitizer too (scripts/test).

#include "Base/Audio/Timecode/DustDetector.h"
#include "Base/Audio/Timecode/Gen2Decoder.h"
#include "Base/Audio/Timecode/HumMeter.h"
#include "Base/Audio/Timecode/LegacyDecoder.h"
#include "Base/Audio/Timecode/PositionCodeDecoder.h"
#include "Base/Audio/Timecode/TimeDecoder.h"
#include "Base/Audio/Timecode/TimecodeInput.h"
#include "Base/Audio/Timecode/TimecodeProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "tests/Base/Audio/Timecode/TimecodeTestSupport.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/MutationSeries.h"

namespace {

using namespace TimecodeTest;
using Gen2Signal = TestSupport::Gen2TimecodeSignal;
using LegacySignal = TestSupport::LegacyTimecodeSignal;
using Host = TimecodeInputHost;

constexpr int32_t kMaxBlock = 8192;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMaxFloat = std::numeric_limits<float>::max();
constexpr float kDenormal = std::numeric_limits<float>::denorm_min();

// The media a run may play: the record the hand puts on.
enum class Record { Gen2Vinyl10, Gen2Vinyl15, Gen2Cd, LegacyVinyl15, LegacyCd2100 };
constexpr Record kRecords[] = {Record::Gen2Vinyl10, Record::Gen2Vinyl15, Record::Gen2Cd, Record::LegacyVinyl15,
                               Record::LegacyCd2100};
constexpr double kRates[] = {22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
constexpr int32_t kBlocks[] = {1, 3, 32, 64, 128, 256, 441, 1024, 2048, 8192};

bool isGen2(Record r) { return r == Record::Gen2Vinyl10 || r == Record::Gen2Vinyl15 || r == Record::Gen2Cd; }

const TimecodeMedium& mediumOf(Record r)
{
    switch (r) {
    case Record::Gen2Vinyl10: return gen2Media()[1];
    case Record::Gen2Vinyl15: return gen2Media()[2];
    case Record::Gen2Cd: return gen2Media()[3];
    case Record::LegacyVinyl15: return legacyMedia()[1];
    case Record::LegacyCd2100: return legacyMedia()[6];
    }
    return gen2Media()[0];
}

// What the cable and the hand do to a stretch of the signal.
struct Damage {
    float noise = 0.0f;      // rms
    float gain = 1.0f;       // before clipping to full scale
    bool clip = false;
    float dcLeft = 0.0f, dcRight = 0.0f;
    float hum = 0.0f;        // peak, 50 or 60 Hz
    double humHz = 50.0;
    bool silence = false;
    bool deadLeft = false, deadRight = false;
    bool exchanged = false, inverted = false;
    bool square = false;     // the carrier's sign only: a hard-clipped line
    double crackle = 0.0;    // chance of a full-scale spike per sample
    double nan = 0.0, inf = 0.0, huge = 0.0, denormal = 0.0; // chance per sample and channel
    double dropChance = 0.0; // a sample the device lost
    float scale = 1.0f;      // 1e-39: a signal that is all denormals
    bool any() const
    {
        return noise > 0 || gain != 1.0f || clip || dcLeft != 0 || dcRight != 0 || hum > 0 || silence || deadLeft ||
               deadRight || exchanged || inverted || square || crackle > 0 || nan > 0 || inf > 0 || huge > 0 ||
               denormal > 0 || dropChance > 0 || scale != 1.0f;
    }
};

// The medium played into the line: either generation's signal, moved by the
// hand (speed, jumps), then the damage of the stretch.
class Line {
public:
    Line(Record record, double rate, uint32_t seed) : m_record(record), m_rate(rate), m_random(seed)
    {
        const TimecodeMedium& m = mediumOf(record);
        const double start = m.zeroCode + 60.0 * m.codesPerSecond;
        if (isGen2(record)) {
            Gen2Signal::Options o;
            o.sampleRate = rate;
            o.family = m.family;
            o.carrierHz = m.carrierHz;
            o.codesPerSecond = m.codesPerSecond;
            o.startCode = start;
            o.randomSeed = seed;
            m_gen2.emplace(o);
        } else {
            LegacySignal::Options o;
            o.sampleRate = rate;
            o.family = m.family;
            o.codesPerSecond = m.codesPerSecond;
            o.startCode = start;
            o.randomSeed = seed;
            m_legacy.emplace(o);
        }
    }

    // The hand moves the record: its speed follows at most kSlew per
    // second, as a platter under a hand does (0 to 1 in 5 ms).
    static constexpr double kSlew = 200.0;
    void setSpeed(double speed) { m_target = speed; }
    // 1.35: the platter turns at 45 rpm.
    void setPlayFactor(double factor)
    {
        m_playFactor = factor;
        m_speedChanged = true;
    }
    void jumpTo(double code)
    {
        if (m_gen2) m_gen2->jumpTo(code);
        else m_legacy->jumpTo(code);
    }
    void setDamage(const Damage& d) { m_damage = d; }

    void render(float* left, float* right, int32_t n)
    {
        const Damage& d = m_damage;
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::normal_distribution<float> gauss(0.0f, 1.0f);
        for (int32_t i = 0; i < n; ++i) {
            float l, r;
            renderOne(l, r);
            if (d.dropChance > 0.0 && u(m_random) < d.dropChance) renderOne(l, r); // the one before is lost
            if (d.square) {
                l = l >= 0.0f ? 0.5f : -0.5f;
                r = r >= 0.0f ? 0.5f : -0.5f;
            }
            if (d.noise > 0.0f) {
                l += d.noise * gauss(m_random);
                r += d.noise * gauss(m_random);
            }
            if (d.hum > 0.0f) {
                const float h = d.hum * float(std::sin(2.0 * std::numbers::pi * m_humPhase));
                m_humPhase += d.humHz / m_rate;
                m_humPhase -= std::floor(m_humPhase);
                l += h;
                r += h;
            }
            if (d.crackle > 0.0 && u(m_random) < d.crackle) {
                const float c = u(m_random) < 0.5 ? -1.0f : 1.0f;
                l += c;
                r += c;
            }
            l = l * d.gain + d.dcLeft;
            r = r * d.gain + d.dcRight;
            if (d.clip) {
                l = std::clamp(l, -1.0f, 1.0f);
                r = std::clamp(r, -1.0f, 1.0f);
            }
            l *= d.scale;
            r *= d.scale;
            if (d.inverted) {
                l = -l;
                r = -r;
            }
            if (d.exchanged) std::swap(l, r);
            if (d.deadLeft) l = 0.0f;
            if (d.deadRight) r = 0.0f;
            if (d.silence) l = r = 0.0f;
            for (float* x : {&l, &r}) {
                if (d.nan > 0.0 && u(m_random) < d.nan) *x = kNaN;
                if (d.inf > 0.0 && u(m_random) < d.inf) *x = u(m_random) < 0.5 ? -kInf : kInf;
                if (d.huge > 0.0 && u(m_random) < d.huge) {
                    const float big[] = {1e20f, 3e30f, kMaxFloat};
                    *x = big[size_t(u(m_random) * 3.0) % 3] * (u(m_random) < 0.5 ? -1.0f : 1.0f);
                }
                if (d.denormal > 0.0 && u(m_random) < d.denormal) *x = kDenormal * float(1 + int(u(m_random) * 1000.0));
            }
            left[i] = l;
            right[i] = r;
        }
    }

    Record record() const { return m_record; }

private:
    void renderOne(float& l, float& r)
    {
        const double step = kSlew / m_rate;
        if (m_speed != m_target || m_speedChanged) {
            m_speedChanged = false;
            m_speed = m_target > m_speed ? std::min(m_target, m_speed + step) : std::max(m_target, m_speed - step);
            if (m_gen2) m_gen2->setSpeed(m_speed * m_playFactor);
            else m_legacy->setSpeed(m_speed * m_playFactor);
        }
        if (m_gen2) m_gen2->render(&l, &r, 1);
        else m_legacy->render(&l, &r, 1);
    }

    Record m_record;
    double m_rate;
    std::mt19937 m_random;
    std::optional<Gen2Signal> m_gen2;
    std::optional<LegacySignal> m_legacy;
    Damage m_damage;
    double m_humPhase = 0.0;
    double m_speed = 1.0, m_target = 1.0, m_playFactor = 1.0;
    bool m_speedChanged = false;
};

// The controls and decks an input writes to: plain arrays, no allocation.
struct RecordingHost final : Host {
    static constexpr int32_t kValues = Host::HumWarning + 1;
    std::array<double, kValues> values{};
    int32_t nonFinite = -1; // the first value written that is no number
    void setValue(Value v, int32_t, double x) override
    {
        if (!std::isfinite(x) && nonFinite < 0) nonFinite = int32_t(v);
        values[size_t(v)] = x;
    }
    void resetValue(Value v, int32_t) override { values[size_t(v)] = 0.0; }
    double value(Value v, int32_t) const override { return values[size_t(v)]; }
    int32_t deckCount() const override { return 2; }
    int32_t deckPair(int32_t deck) const override { return deck == 0 ? 0 : -1; }
    int32_t deckPlaybackMode(int32_t) const override { return 0; }
    bool deckHasContent(int32_t) const override { return true; }
    void deckCommand(int32_t, Command) override {}
    void listSelect(int32_t) override {}
};

// Which block a failure is in: put into words only when one fails, since
// the blocks run inside an allocation counter.
struct Where {
    const char* run;
    int32_t block;
    const std::string* stretch;
};
std::ostream& operator<<(std::ostream& out, const Where& w)
{
    return out << w.run << ", block " << w.block << " " << *w.stretch;
}

// The span of milliseconds a table's media can report, `slackMs` wider.
struct MsRange {
    double low, high;
};
MsRange msRange(std::span<const TimecodeMedium> table, double speedFactor, double slackMs)
{
    MsRange r{1e300, -1e300};
    for (size_t i = 1; i < table.size(); ++i) {
        const TimecodeMedium& m = table[i];
        r.low = std::min(r.low, m.msAtCode(m.firstCode - 110, speedFactor));
        r.high = std::max(r.high, m.msAtCode(m.lastCode + 10, speedFactor));
    }
    r.low -= slackMs;
    r.high += slackMs;
    return r;
}

// Everything fed the same blocks, as the engine feeds them.
struct Targets {
    Gen2Decoder gen2{1};
    LegacyDecoder legacy;
    TimecodeProcessor processor{2};
    RecordingHost host;
    TimecodeInput input;
    double rate = 44100.0;

    // A rate change: every object starts again at the new rate.
    void start(double sampleRate, bool dust, bool fortyFive)
    {
        rate = sampleRate;
        gen2.init(float(rate));
        gen2.setScopeEnabled(true);
        gen2.setDustDetectorEnabled(dust);
        gen2.enable(true);
        legacy.init(float(rate));
        legacy.setDustDetectorEnabled(dust);
        legacy.enable(true);
        processor.init(float(rate));
        processor.setDustDetectorEnabled(dust);
        processor.enable(true);
        timecodeSettings().dustDetect = dust;
        gen2.setFortyFive(fortyFive);
        legacy.setFortyFive(fortyFive);
        processor.setFortyFive(fortyFive);
        timecodeSettings().fortyFive = fortyFive;
        input.configure(&host, uint32_t(rate), 0);
        input.setEnabled(true);
        input.settingsChanged();
        host.nonFinite = -1;
    }

    struct Outputs {
        bool gen2Valid = false, legacyValid = false, processorValid = false, inputValid = false;
        float gen2Speed = 0.0f, legacySpeed = 0.0f, processorSpeed = 0.0f;
    };

    // One engine block; every published value checked. `where` names the
    // block in a failure.
    void block(const float* left, const float* right, int32_t count, const Where& where, Outputs& o)
    {
        double ms = 0.0;
        TestSupport::AllocationCounter audio;
        o.gen2Valid = gen2.process(left, right, count, ms, o.gen2Speed);
        checkGen2(ms, o.gen2Valid, o.gen2Speed, count, where);
        o.legacyValid = legacy.process(left, right, count, ms, o.legacySpeed);
        checkLegacy(ms, o.legacyValid, o.legacySpeed, count, where);
        o.processorValid = processor.process(left, right, count, ms, o.processorSpeed);
        checkProcessor(processor, ms, o.processorValid, o.processorSpeed, where);
        o.inputValid = input.processBlock(left, right, count, float(count * 1000.0 / rate));
        checkInput(where);
        ASSERT_TRUE(audio.realTimeSafe()) << where;
    }

    void checkGen2(double ms, bool valid, float speed, int32_t count, const Where& where) const
    {
        const Gen2Decoder& d = gen2;
        // The speed smoother holds the speed within the fastest carrier's
        // limit; the stable speed's slow filter may overshoot it a little.
        const float top = Gen2Decoder::kMaxCarrierSpeedHz / 2500.0f * 1.0001f;
        ASSERT_TRUE(std::isfinite(speed) && std::fabs(speed) <= top) << where << ": gen2 speed " << speed;
        ASSERT_TRUE(std::isfinite(d.stableSpeed()) && std::fabs(d.stableSpeed()) <= 1.2f * top)
            << where << ": gen2 stable speed " << d.stableSpeed();
        ASSERT_TRUE(d.validRatio() >= 0.0f && d.validRatio() <= 1.0f) << where << ": gen2 quality " << d.validRatio();
        ASSERT_TRUE(d.dustLevel() >= 0.0f && d.dustLevel() <= 1.0f) << where << ": gen2 dust " << d.dustLevel();
        ASSERT_TRUE(std::isfinite(d.gainLeft()) && std::isfinite(d.gainRight()) && d.gainLeft() >= 0.0f &&
                    d.gainRight() >= 0.0f)
            << where << ": gen2 gains " << d.gainLeft() << " " << d.gainRight();
        ASSERT_TRUE(std::isfinite(d.appliedGainLeft()) && std::isfinite(d.appliedGainRight()))
            << where << ": gen2 applied gains " << d.appliedGainLeft() << " " << d.appliedGainRight();
        ASSERT_TRUE(d.state() >= Gen2Decoder::Off && d.state() <= Gen2Decoder::Calibrated) << where;
        const TimecodeMedium& m = d.medium();
        if (d.code() != -1) {
            ASSERT_NE(d.mediumIndex(), 0) << where << ": gen2 code " << d.code() << " on no medium";
            ASSERT_TRUE(m.holds(m.family, d.code(), false)) << where << ": gen2 code " << d.code() << " off " << m.name;
        }
        ASSERT_TRUE(valid ? ms != -1.0 : ms == -1.0) << where << ": gen2 position " << ms << " valid " << valid;
        if (valid) {
            const MsRange r = msRange(gen2Media(), d.speedFactor(), count * 1000.0 / rate * d.maxSpeed() + 10.0);
            ASSERT_TRUE(std::isfinite(ms) && ms >= r.low && ms <= r.high) << where << ": gen2 position " << ms;
        }
    }

    void checkLegacy(double ms, bool valid, float speed, int32_t count, const Where& where) const
    {
        const LegacyDecoder& d = legacy;
        // The loop's frequency stays below half the rate.
        const double top = 0.5 * rate / 2000.0 * 1.0001;
        ASSERT_TRUE(std::isfinite(speed) && std::fabs(speed) <= top) << where << ": legacy speed " << speed;
        ASSERT_TRUE(std::isfinite(d.stableSpeed()) && std::fabs(d.stableSpeed()) <= 1.2 * top)
            << where << ": legacy stable speed " << d.stableSpeed();
        ASSERT_TRUE(d.validRatio() >= 0.0f && d.validRatio() <= 1.0f) << where << ": legacy quality " << d.validRatio();
        ASSERT_TRUE(d.dustLevel() >= 0.0f && d.dustLevel() <= 1.0f) << where << ": legacy dust " << d.dustLevel();
        ASSERT_TRUE(std::isfinite(d.scopeGainLeft()) && std::isfinite(d.scopeGainRight()))
            << where << ": legacy scope gains " << d.scopeGainLeft() << " " << d.scopeGainRight();
        ASSERT_TRUE(d.state() >= LegacyDecoder::Off && d.state() <= LegacyDecoder::Calibrated) << where;
        const CodeFamily& f = d.timeDecoder().family();
        ASSERT_TRUE(d.code() == -1 || (d.code() >= 0 && uint32_t(d.code()) < f.mask()))
            << where << ": legacy code " << d.code();
        ASSERT_TRUE(valid ? ms != -1.0 : ms == -1.0) << where << ": legacy position " << ms << " valid " << valid;
        if (valid) {
            const MsRange r = msRange(legacyMedia(), d.speedFactor() * 2100.0 / 2000.0, 0.0);
            const MsRange r2 = msRange(legacyMedia(), d.speedFactor(), count * 1000.0 / rate * top + 10.0);
            ASSERT_TRUE(std::isfinite(ms) && ms >= std::min(r.low, r2.low) && ms <= std::max(r.high, r2.high))
                << where << ": legacy position " << ms;
        }
    }

    static void checkProcessor(const TimecodeProcessor& p, double ms, bool valid, float speed, const Where& where)
    {
        ASSERT_TRUE(std::isfinite(speed)) << where << ": processor speed " << speed;
        ASSERT_TRUE(!valid || std::isfinite(ms)) << where << ": processor position " << ms;
        ASSERT_TRUE(p.state() >= TimecodeProcessor::Off && p.state() <= TimecodeProcessor::Locked) << where;
        const float q = p.qualityOrProgress();
        ASSERT_TRUE(q >= 0.0f && q <= 1.0f) << where << ": processor quality " << q;
        ASSERT_TRUE(p.humLevel() >= 0.0f && p.humLevel() <= 1.0f) << where << ": hum " << p.humLevel();
        ASSERT_TRUE(p.dustLevel() >= 0.0f && p.dustLevel() <= 1.0f) << where << ": dust " << p.dustLevel();
        ASSERT_TRUE(std::isfinite(p.stableSpeed()) && std::isfinite(p.speedFactor())) << where;
        float gl, gr;
        p.scopeGains(gl, gr);
        ASSERT_TRUE(std::isfinite(gl) && std::isfinite(gr)) << where << ": scope gains " << gl << " " << gr;
        const bool locked = p.state() == TimecodeProcessor::Locked;
        ASSERT_TRUE(p.position() >= -1 && (locked || p.position() == -1)) << where << ": position " << p.position();
        ASSERT_TRUE(std::isfinite(p.leadInSeconds()) && std::isfinite(p.playSeconds())) << where;
    }

    void checkInput(const Where& where) const
    {
        ASSERT_EQ(host.nonFinite, -1) << where << ": the input wrote value " << host.nonFinite << " as no number";
        const double hum = host.values[Host::HumWarning];
        ASSERT_TRUE(hum >= 0.0 && hum <= 1.0) << where << ": hum warning " << hum;
        ASSERT_TRUE(std::fabs(input.integratedPosition()) < 1e12) << where;
        const float q = input.qualityOrProgress();
        ASSERT_TRUE(q >= 0.0f && q <= 1.0f) << where << ": input quality " << q;
    }
};

// What a stretch does, for a failure's message.
std::string describe(const Damage& d, int32_t motion, int32_t blockSize)
{
    char text[320];
    std::snprintf(text, sizeof text,
                  "[noise %g gain %g%s dc %g/%g hum %g%s%s%s%s%s%s crackle %g nan %g inf %g huge %g denormal %g "
                  "drop %g scale %g, motion %d, blocks of %d]",
                  d.noise, d.gain, d.clip ? " clipped" : "", d.dcLeft, d.dcRight, d.hum, d.silence ? " silence" : "",
                  d.deadLeft ? " dead-left" : "", d.deadRight ? " dead-right" : "", d.exchanged ? " exchanged" : "",
                  d.inverted ? " inverted" : "", d.square ? " square" : "", d.crackle, d.nan, d.inf, d.huge,
                  d.denormal, d.dropChance, d.scale, motion, blockSize);
    return text;
}

// One stretch of damage, drawn from the run's generator.
Damage drawDamage(std::mt19937& random)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Damage d;
    const int32_t faults = 1 + int32_t(u(random) * 3.0);
    for (int32_t f = 0; f < faults; ++f) {
        switch (int32_t(u(random) * 17.0)) {
        case 0: d.noise = float(0.01 + 0.5 * u(random)); break;
        case 1:
            d.gain = float(2.0 + 60.0 * u(random));
            d.clip = true;
            break;
        case 2:
            d.dcLeft = float(u(random) * 1.8 - 0.9);
            d.dcRight = u(random) < 0.5 ? d.dcLeft : float(u(random) * 1.8 - 0.9);
            break;
        case 3:
            d.hum = float(0.05 + 0.5 * u(random));
            d.humHz = u(random) < 0.5 ? 50.0 : 60.0;
            break;
        case 4: d.silence = true; break;
        case 5: (u(random) < 0.5 ? d.deadLeft : d.deadRight) = true; break;
        case 6: d.exchanged = true; break;
        case 7: d.inverted = true; break;
        case 8: d.square = true; break;
        case 9: d.crackle = 0.0005 + 0.01 * u(random); break;
        case 10: d.nan = u(random) < 0.3 ? 1.0 : 0.001 + 0.1 * u(random); break;
        case 11: d.inf = u(random) < 0.3 ? 1.0 : 0.001 + 0.1 * u(random); break;
        case 12: d.huge = u(random) < 0.3 ? 1.0 : 0.0005 + 0.05 * u(random); break;
        case 13: d.denormal = u(random) < 0.3 ? 1.0 : 0.01 + 0.5 * u(random); break;
        case 14: d.dropChance = 0.001 + 0.2 * u(random); break;
        case 15: d.scale = 1e-39f; break;
        case 16: d.gain = float(1e-4 + 0.01 * u(random)); break; // a line far too quiet
        }
    }
    return d;
}

struct RecoveryFigures {
    double worstSeconds[4] = {}; // gen2 alone, legacy alone, processor, input
};

// One run of the series: a rate, a record, damage, then clean timecode the
// decoders must read again. A failed check ends it with a fatal failure.
void runSeries(Targets& t, uint32_t seed, int32_t stretches, RecoveryFigures& figures)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double rate = kRates[size_t(u(random) * std::size(kRates))];
    const Record record = kRecords[size_t(u(random) * std::size(kRecords))];
    const bool dust = u(random) < 0.5;
    const bool fortyFive = u(random) < 0.25; // a 33 rpm record played at 45
    const TimecodeMedium& m = mediumOf(record);
    char label[96];
    std::snprintf(label, sizeof label, "seed %u, %s at %.0f Hz%s", seed, m.name, rate, fortyFive ? ", 45 rpm" : "");
    t.start(rate, dust, fortyFive);
    Line line(record, rate, seed);
    line.setPlayFactor(fortyFive ? 1.35 : 1.0);

    static float left[kMaxBlock], right[kMaxBlock];
    int32_t blockIndex = 0;
    std::string stretch = "clean";
    auto play = [&](double seconds, int32_t blockSize, auto&& perBlock) {
        int64_t frames = int64_t(seconds * rate);
        while (frames > 0) {
            const int32_t n = int32_t(std::min<int64_t>(frames, blockSize));
            perBlock(n);
            line.render(left, right, n);
            Targets::Outputs o;
            if (blockIndex % 97 == 0) t.block(left, right, 0, Where{label, blockIndex, &stretch}, o); // an empty block
            t.block(left, right, n, Where{label, blockIndex++, &stretch}, o);
            if (::testing::Test::HasFatalFailure()) return;
            frames -= n;
        }
    };

    // 1. Clean timecode: most runs lock first.
    play(0.3 + 1.5 * u(random), 256, [](int32_t) {});
    if (::testing::Test::HasFatalFailure()) return;

    // 2. The damage, with the hand on the record.
    for (int32_t s = 0; s < stretches; ++s) {
        const Damage damage = u(random) < 0.2 ? Damage{} : drawDamage(random);
        line.setDamage(damage);
        const int32_t blockSize = kBlocks[size_t(u(random) * std::size(kBlocks))];
        // Single frames cost a call each: shorter stretches.
        const double seconds = (blockSize < 32 ? 0.02 : 0.05) + (blockSize < 32 ? 0.05 : 0.5) * u(random);
        const int32_t motion = int32_t(u(random) * 6.0);
        const double target = (u(random) * 2.0 - 1.0) * (u(random) < 0.2 ? 12.0 : 3.0);
        const double wobble = 0.5 + 6.0 * u(random), depth = 1.0 + 5.0 * u(random);
        if (motion == 4) {
            // The needle dropped elsewhere: on the record, or off its codes.
            const double span = double(m.lastCode - m.firstCode);
            line.jumpTo(u(random) < 0.8 ? m.firstCode + span * u(random) : m.lastCode + 1000.0 * u(random));
        }
        stretch = describe(damage, motion, blockSize);
        double elapsed = 0.0;
        play(seconds, blockSize, [&](int32_t n) {
            switch (motion) {
            case 0: line.setSpeed(1.0); break;
            case 1: line.setSpeed(target); break;
            case 2: line.setSpeed(depth * std::sin(2.0 * std::numbers::pi * wobble * elapsed)); break; // scratch
            case 3: line.setSpeed(0.0); break;
            default: line.setSpeed(-1.0 + 2.0 * double((int64_t(elapsed * 10.0)) & 1)); break;
            }
            elapsed += n / rate;
        });
        if (::testing::Test::HasFatalFailure()) return;
    }

    // 3. Clean timecode again, from the play area: every decoder that can
    // read the medium must do so again within the bound. The processor may
    // have given up calibrating meanwhile (relative control only): then its
    // speed must follow.
    line.setDamage(Damage{});
    stretch = "(clean again)";
    line.setSpeed(1.0);
    line.jumpTo(m.zeroCode + 90.0 * m.codesPerSecond);
    const bool gen2Medium = isGen2(record);
    double since = 0.0;
    double recovered[4] = {-1.0, -1.0, -1.0, -1.0};
    constexpr double kBound[4] = {3.0, 3.0, 4.5, 4.5};
    // Blocks of 10 ms: each carries codes of either generation.
    const int32_t n = int32_t(rate / 100.0);
    while (since < kBound[2] + 0.5) {
        Targets::Outputs o;
        line.render(left, right, n);
        t.block(left, right, n, Where{label, blockIndex++, &stretch}, o);
        if (::testing::Test::HasFatalFailure()) return;
        since += n / rate;
        const bool failed = (t.processor.statusBits() & Gen2Decoder::CalibrationFailed) != 0;
        const bool processorBack =
            t.processor.state() == TimecodeProcessor::Locked &&
            (failed ? o.processorSpeed > 0.5f && o.processorSpeed < 1.5f : o.processorValid);
        // A needle that reached the end of a CD leaves the deck running on
        // by itself (rescue) until the disc restarts near its beginning.
        const bool inputBack = t.input.locked() && (failed || o.inputValid) &&
                               (t.input.rescue() || std::fabs(t.host.values[Host::Pitch] - 1.0) < 0.5);
        const bool back[4] = {!gen2Medium || o.gen2Valid, gen2Medium || o.legacyValid, processorBack, inputBack};
        bool all = true;
        for (int32_t k = 0; k < 4; ++k) {
            if (back[k] && recovered[k] < 0.0) recovered[k] = since;
            if (!back[k]) recovered[k] = -1.0; // it must stay back
            all = all && recovered[k] >= 0.0;
        }
        if (all && since > 0.25) break;
    }
    const char* names[4] = {"gen2 decoder", "legacy decoder", "processor", "input"};
    for (int32_t k = 0; k < 4; ++k) {
        ASSERT_GE(recovered[k], 0.0) << label << ": the " << names[k] << " never read clean timecode again; legacy state "
                                     << t.legacy.state() << " code " << t.legacy.code() << " power "
                                     << t.legacy.tracker().power() << " frequency "
                                     << t.legacy.tracker().smoothedFrequency() << " tracking "
                                     << t.legacy.tracker().tracking() << " gen2 state " << t.gen2.state() << " code "
                                     << t.gen2.code() << " processor state " << t.processor.state() << " active "
                                     << t.processor.activeDecoder() << " status " << t.processor.statusBits();
        ASSERT_LE(recovered[k], kBound[k]) << label << ": the " << names[k] << " took " << recovered[k] << " s";
        figures.worstSeconds[k] = std::max(figures.worstSeconds[k], recovered[k]);
    }
}

class TimecodeMutationTest : public AudioModeTest {
protected:
    void TearDown() override
    {
        TimecodeSettings& s = timecodeSettings();
        s.dustDetect = false;
        s.fortyFive = false;
    }
};

TEST_F(TimecodeMutationTest, EveryDecoderSurvivesADamagedLineAndReadsTheMediumAgain)
{
    auto targets = std::make_unique<Targets>();
    RecoveryFigures figures;
    const uint32_t seed = MutationSeries::seed();
    const int32_t runs = MutationSeries::count(8);
    for (int32_t run = 0; run < runs; ++run) {
        runSeries(*targets, seed + uint32_t(run), 8, figures);
        if (HasFatalFailure()) return;
    }
    std::printf("worst recovery: gen2 %.3f s, legacy %.3f s, processor %.3f s, input %.3f s over %d runs\n",
                figures.worstSeconds[0], figures.worstSeconds[1], figures.worstSeconds[2], figures.worstSeconds[3],
                runs);
}

// Clean timecode at every rate the devices run at: each decoder that knows
// the medium, the processor and the input read it within 0.6 s and keep
// reading it. (At 192 kHz the peak threshold's 10 Hz low-pass once passed
// a steady level 1.8 times over in single precision: the second-generation
// decoder missed a fifth of its peaks and never read a position.)
TEST_F(TimecodeMutationTest, CleanTimecodeReadsAtEveryRate)
{
    auto t = std::make_unique<Targets>();
    static float left[kMaxBlock], right[kMaxBlock];
    const std::string stretch = "(clean)";
    for (double rate : kRates) {
        for (Record record : kRecords) {
            SCOPED_TRACE(std::string(mediumOf(record).name) + " at " + std::to_string(int32_t(rate)) + " Hz");
            t->start(rate, false, false);
            Line line(record, rate, 1);
            const int32_t n = int32_t(rate / 100.0); // 10 ms blocks
            int32_t first[3] = {-1, -1, -1}, valid[3] = {};
            constexpr int32_t kBlocksPlayed = 150;
            for (int32_t b = 0; b < kBlocksPlayed; ++b) {
                line.render(left, right, n);
                Targets::Outputs o;
                t->block(left, right, n, Where{"clean", b, &stretch}, o);
                ASSERT_FALSE(HasFatalFailure());
                const bool read[3] = {isGen2(record) ? o.gen2Valid : o.legacyValid, o.processorValid, o.inputValid};
                for (int32_t k = 0; k < 3; ++k) {
                    if (read[k] && first[k] < 0) first[k] = b;
                    valid[k] += read[k] ? 1 : 0;
                }
            }
            const char* names[3] = {"decoder", "processor", "input"};
            for (int32_t k = 0; k < 3; ++k) {
                EXPECT_GE(first[k], 0) << names[k];
                EXPECT_LE(first[k], 60) << names[k];
                EXPECT_GE(valid[k], kBlocksPlayed - first[k] - 5) << names[k];
            }
        }
    }
}

// A short burst of garbage from the device, then the line as it was: every
// filter holder must work again as before. The bursts: samples that are no
// number, infinite ones, and finite ones so large that their squares are
// not (a device or a driver passing raw integers as floats), each 10 ms on
// both channels.
struct Burst {
    const char* name;
    float a, b; // alternated
};
constexpr Burst kBursts[] = {
    {"not a number", kNaN, kNaN},       {"infinite", kInf, -kInf},         {"1e20", 1e20f, -1e20f},
    {"largest float", kMaxFloat, -kMaxFloat}, {"negative 3e30", -3e30f, -3e30f}, {"denormal", kDenormal, -kDenormal},
};

void fillBurst(const Burst& burst, float* left, float* right, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) left[i] = right[i] = (i & 1) ? burst.b : burst.a;
}

TEST_F(TimecodeMutationTest, DecodersReadTheMediumAgainAfterABurstOfGarbage)
{
    constexpr double kRate = 44100.0;
    constexpr int32_t kBlock = 441;
    static float left[kMaxBlock], right[kMaxBlock];
    for (Record record : {Record::Gen2Vinyl10, Record::LegacyVinyl15}) {
        for (const Burst& burst : kBursts) {
            SCOPED_TRACE(std::string(mediumOf(record).name) + ", " + burst.name);
            const bool gen2Medium = isGen2(record);
            Gen2Decoder gen2;
            gen2.init(float(kRate));
            gen2.enable(true);
            LegacyDecoder legacy;
            legacy.init(float(kRate));
            legacy.enable(true);
            Line line(record, kRate, 3);
            double ms;
            float speed;
            auto play = [&](int32_t blocks) {
                int32_t valid = 0;
                for (int32_t b = 0; b < blocks; ++b) {
                    line.render(left, right, kBlock);
                    const bool read = gen2Medium ? gen2.process(left, right, kBlock, ms, speed)
                                                 : legacy.process(left, right, kBlock, ms, speed);
                    valid += read ? 1 : 0;
                }
                return valid;
            };
            ASSERT_GT(play(100), 50); // locked and reading
            fillBurst(burst, left, right, kBlock);
            if (gen2Medium) gen2.process(left, right, kBlock, ms, speed);
            else legacy.process(left, right, kBlock, ms, speed);
            // Within half a second the medium reads as before.
            play(50);
            EXPECT_EQ(play(50), 50);
            EXPECT_NEAR(speed, 1.0f, 0.02f);
        }
    }
}

TEST_F(TimecodeMutationTest, HumAndDustMetersWorkAgainAfterABurstOfGarbage)
{
    constexpr double kRate = 44100.0;
    constexpr int32_t kBlock = 256;
    static float left[kBlock], right[kBlock];
    for (const Burst& burst : kBursts) {
        SCOPED_TRACE(burst.name);
        // Hum: the meter reads a steady 50 Hz hum after its 2 s hold.
        HumMeter hum;
        hum.setRate(float(kRate));
        fillBurst(burst, left, right, kBlock);
        hum.process(left, right, kBlock);
        double phase = 0.0;
        for (int32_t b = int32_t(2.5 * kRate / kBlock); b > 0; --b) {
            for (int32_t i = 0; i < kBlock; ++i) {
                left[i] = right[i] = float(0.01 * std::sin(2.0 * std::numbers::pi * phase));
                phase += 50.0 / kRate;
            }
            hum.process(left, right, kBlock);
        }
        EXPECT_GT(hum.level(), 0.3f);

        // Dust: a line far below -35 dB reads no dust, however it moves.
        DustDetector dust;
        dust.setRate(float(kRate));
        dust.setEnabled(true);
        fillBurst(burst, left, right, kBlock);
        for (int32_t i = 0; i < kBlock; ++i) dust.process(left[i], right[i]);
        std::mt19937 random(5);
        std::normal_distribution<float> quiet(0.0f, 0.002f);
        float level = 0.0f;
        for (int32_t b = int32_t(1.0 * kRate / kBlock); b > 0; --b) {
            dust.beginBlock();
            for (int32_t i = 0; i < kBlock; ++i) dust.process(quiet(random), quiet(random));
            level = dust.level();
        }
        EXPECT_EQ(level, 0.0f);
    }
}

// The position readers on their own, fed bits no medium makes: any order,
// either direction, at any speed, with searches and restarts between. A
// position is a code of the family or none.
TEST_F(TimecodeMutationTest, PositionReadersTakeAnyBitsAndAmplitudes)
{
    std::mt19937 random(MutationSeries::seed());
    std::uniform_real_distribution<double> u(0.0, 1.0);
    PositionCodeDecoder gen2Reader;
    Hcy::SCRATCH::LEGACY::TimeDecoder legacyReader;
    const int32_t pushes = MutationSeries::count(8) * 20000;
    TestSupport::AllocationCounter audio;
    bool forward = true;
    for (int32_t i = 0; i < pushes; ++i) {
        const double action = u(random);
        if (action < 0.001) gen2Reader.startSearch(u(random) < 0.5);
        else if (action < 0.002) gen2Reader.setCheckLength(int32_t(u(random) * 40.0));
        else if (action < 0.003) gen2Reader.resetStreams(int32_t(u(random) * 3.0));
        else if (action < 0.004) legacyReader.startSearch(u(random) < 0.5);
        else if (action < 0.005) legacyReader.restart(int32_t(u(random) * 70.0));
        else if (action < 0.006) legacyReader.setErrorWindow(int32_t(u(random) * 3.0));
        if (u(random) < 0.002) forward = !forward;
        const float speed = u(random) < 0.01 ? float(u(random) * 20.0) : 1.0f;
        gen2Reader.push(u(random) < 0.5 ? 1 : 0, forward, u(random) < 0.5 ? 0 : 1, speed);
        const int32_t p = gen2Reader.position();
        ASSERT_TRUE(p == -1 || (p >= 0 && uint32_t(p) < gen2Reader.family().mask())) << "push " << i << ": " << p;

        float amplitudes[4];
        for (float& a : amplitudes) {
            const double kind = u(random);
            a = kind < 0.002 ? kNaN : kind < 0.004 ? kInf : kind < 0.006 ? -kMaxFloat : float(u(random) * 2.0);
        }
        const int32_t q = legacyReader.push(amplitudes, forward);
        ASSERT_TRUE(q == -1 || (q >= 0 && uint32_t(q) < legacyReader.family().mask())) << "push " << i << ": " << q;
        ASSERT_EQ(q, legacyReader.position());
    }
    EXPECT_TRUE(audio.realTimeSafe());
}

} // namespace
