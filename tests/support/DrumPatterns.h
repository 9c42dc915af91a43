#pragma once
// Beat patterns at a known tempo, generated here and written as 16-bit
// stereo WAV files, for the tests and benchmarks of tempo and onset
// detection: a click track, and drum patterns of kick (beats 1-4), snare
// (beats 2 and 4) and hi-hats (eighths), straight or swung (the off-beat
// eighth at two thirds of the beat), optionally under a noise floor and a
// held chord. Every sound comes from a seeded generator, so a pattern is the
// same on every run.
//
//     TestSupport::BeatPattern pattern;
//     pattern.bpm = 128.0;
//     pattern.kind = TestSupport::PatternKind::SwungDrums;
//     TestSupport::writeWav16(path, TestSupport::renderPattern(pattern), pattern.rate);
//
// Also plain signal files: writeWav16 of any interleaved stereo samples.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace TestSupport {

enum class PatternKind {
    Clicks,      // a short 1.5 kHz click on every beat, louder on the bar's first
    Drums,       // kick, snare, straight hats
    SwungDrums,  // the same with swung hats
    NoisyDrums,  // straight drums under noise at -26 dB and a held chord
    KickHat,     // a kick on every beat and a hi-hat on every off-beat eighth
    NoisyKickHat, // the same under a noise bed at -26 dB
};

struct BeatPattern {
    double bpm = 120.0;
    PatternKind kind = PatternKind::Drums;
    double seconds = 60.0;
    uint32_t rate = 44100;
    // The first beat's time (seconds).
    double offset = 0.0;
    uint32_t seed = 1;
};

// Interleaved stereo float samples in -1..1.
using StereoSamples = std::vector<float>;

namespace Detail {

struct Random {
    uint32_t state;
    // -1..1
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 23) - 1.0f;
    }
};

inline void addMono(StereoSamples& out, size_t frame, float v)
{
    if (2 * frame + 1 >= out.size()) return;
    out[2 * frame] += v;
    out[2 * frame + 1] += v;
}

// A kick: a sine falling from 150 to 50 Hz over 150 ms, decaying.
inline void kick(StereoSamples& out, size_t at, uint32_t rate, float gain)
{
    const size_t n = size_t(0.25 * rate);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const double hz = 50.0 + 100.0 * std::exp(-t / 0.05);
        phase += 2.0 * M_PI * hz / rate;
        addMono(out, at + i, gain * float(std::sin(phase) * std::exp(-t / 0.08)));
    }
}

// A snare: noise and a 190 Hz body, decaying over about 120 ms.
inline void snare(StereoSamples& out, size_t at, uint32_t rate, float gain, Random& random)
{
    const size_t n = size_t(0.2 * rate);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        const float body = float(std::sin(2.0 * M_PI * 190.0 * t) * std::exp(-t / 0.05));
        const float noise = random.next() * float(std::exp(-t / 0.045));
        addMono(out, at + i, gain * (0.5f * body + 0.6f * noise));
    }
}

// A closed hi-hat: differentiated noise (high-passed), 30 ms decay.
inline void hat(StereoSamples& out, size_t at, uint32_t rate, float gain, Random& random)
{
    const size_t n = size_t(0.06 * rate);
    float previous = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const float x = random.next();
        const float high = x - previous;
        previous = x;
        addMono(out, at + i, gain * 0.5f * high * float(std::exp(-double(i) / rate / 0.012)));
    }
}

inline void click(StereoSamples& out, size_t at, uint32_t rate, float gain)
{
    const size_t n = size_t(0.01 * rate);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        addMono(out, at + i, gain * float(std::sin(2.0 * M_PI * 1500.0 * t) * std::exp(-t / 0.002)));
    }
}

} // namespace Detail

inline StereoSamples renderPattern(const BeatPattern& pattern)
{
    const uint32_t rate = pattern.rate;
    const size_t frames = size_t(pattern.seconds * rate);
    StereoSamples out(2 * frames, 0.0f);
    Detail::Random random{pattern.seed * 2654435761u + 12345u};
    const double beat = 60.0 / pattern.bpm;
    const bool swung = pattern.kind == PatternKind::SwungDrums;
    for (int64_t b = 0;; ++b) {
        const double t = pattern.offset + double(b) * beat;
        if (t >= pattern.seconds) break;
        const size_t at = size_t(t * rate);
        const int64_t inBar = b % 4;
        if (pattern.kind == PatternKind::Clicks) {
            Detail::click(out, at, rate, inBar == 0 ? 0.9f : 0.6f);
            continue;
        }
        if (pattern.kind == PatternKind::KickHat || pattern.kind == PatternKind::NoisyKickHat) {
            Detail::kick(out, at, rate, 0.7f);
            const double offbeat = t + beat * 0.5;
            if (offbeat < pattern.seconds) Detail::hat(out, size_t(offbeat * rate), rate, 0.3f, random);
            continue;
        }
        Detail::kick(out, at, rate, 0.7f);
        if (inBar == 1 || inBar == 3) Detail::snare(out, at, rate, 0.45f, random);
        Detail::hat(out, at, rate, 0.25f, random);
        const double offbeat = t + beat * (swung ? 2.0 / 3.0 : 0.5);
        if (offbeat < pattern.seconds) Detail::hat(out, size_t(offbeat * rate), rate, 0.18f, random);
    }
    if (pattern.kind == PatternKind::NoisyKickHat) {
        for (size_t i = 0; i < 2 * frames; ++i) out[i] += 0.05f * random.next();
    }
    if (pattern.kind == PatternKind::NoisyDrums) {
        // A minor chord held throughout and a noise floor 26 dB down.
        const double chord[3] = {220.0, 261.63, 329.63};
        for (size_t i = 0; i < frames; ++i) {
            const double t = double(i) / rate;
            float pad = 0.0f;
            for (double hz : chord) pad += float(0.04 * std::sin(2.0 * M_PI * hz * t));
            out[2 * i] += pad + 0.05f * random.next();
            out[2 * i + 1] += pad + 0.05f * random.next();
        }
    }
    return out;
}

// Interleaved stereo samples as a 16-bit PCM WAV file (clipped to -1..1).
// False when the file cannot be written.
inline bool writeWav16(const std::string& path, const StereoSamples& samples, uint32_t rate)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    std::string head;
    auto put16 = [&](uint32_t v) {
        head += char(v & 0xFF);
        head += char((v >> 8) & 0xFF);
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    head += "RIFF";
    put32(36 + dataBytes);
    head += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(2);
    put32(rate);
    put32(rate * 4);
    put16(4);
    put16(16);
    head += "data";
    put32(dataBytes);
    std::vector<uint8_t> data(dataBytes);
    for (size_t i = 0; i < samples.size(); ++i) {
        const float x = std::clamp(samples[i], -1.0f, 1.0f);
        const int16_t v = int16_t(std::lrint(x * 32767.0f));
        data[2 * i] = uint8_t(uint16_t(v) & 0xFF);
        data[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
    }
    const bool ok = std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
                    std::fwrite(data.data(), 1, data.size(), file) == data.size();
    return std::fclose(file) == 0 && ok;
}

// The samples unchanged, as 32-bit float WAV (format tag 3): a decoder's
// output written back exactly.
inline bool writeWavFloat(const std::string& path, const StereoSamples& samples, uint32_t rate)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const uint32_t dataBytes = uint32_t(samples.size() * 4);
    std::string head;
    auto put16 = [&](uint32_t v) {
        head += char(v & 0xFF);
        head += char((v >> 8) & 0xFF);
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    head += "RIFF";
    put32(36 + dataBytes);
    head += "WAVEfmt ";
    put32(16);
    put16(3);
    put16(2);
    put32(rate);
    put32(rate * 8);
    put16(8);
    put16(32);
    head += "data";
    put32(dataBytes);
    std::vector<uint8_t> data(dataBytes);
    for (size_t i = 0; i < samples.size(); ++i) {
        uint32_t bits = 0;
        std::memcpy(&bits, &samples[i], 4);
        for (int b = 0; b < 4; ++b) data[4 * i + size_t(b)] = uint8_t(bits >> (8 * b));
    }
    const bool ok = std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
                    std::fwrite(data.data(), 1, data.size(), file) == data.size();
    return std::fclose(file) == 0 && ok;
}

} // namespace TestSupport
