#pragma once
// A synthetic master beat for the tempo-synchronised effects, and input
// whose every sample says where it came from:
//
//     TestSupport::BeatTransport beat(44100.0f, 120.0);   // beat 0 at frame 0
//     beat.run(effect, 44100);                             // whole 128-frame blocks
//     double from = TestSupport::BeatTransport::frameOfCode(beat.left[n]);
//
// Blocks carry what the mixer hands every effect at a block start (the
// MixerEffectTiming of the effect units): the beat phase in [0, 1) and the
// tempo in beats per second. The tempo may change between blocks; the beat
// position runs on continuously.
//
// Input, per frame n:
// - left: a time code, n x 2^-20, so an output sample read back as code
//   names the input frame it was recorded from, and the slope of the
//   codes the rate it is played at. Exact in a float up to 2^24 frames.
// - right: one DC level per sixteenth of the beat, 0.25 + (sixteenth mod 32)
//   / 64, so the right channel names the sixteenth a repeat came from.
// `left` and `right` hold the output of every frame run so far; the
// functions at the end read them back: the input frame an output sample was
// recorded from, the runs in which a repeat plays at rate 1, the playback
// rate, and the block starts at which an effect sees the grid move.

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "libs/fx4/FX4Effect.h"
#include "libs/fx4/FX4ProcessBlock.h"

namespace TestSupport {

class BeatTransport {
public:
    static constexpr double kCodeStep = 1.0 / 1048576.0;

    BeatTransport(float sampleRate, double bpm, double startBeat = 0.0, uint32_t blockFrames = 128)
        : m_sampleRate(sampleRate), m_blockFrames(blockFrames)
    {
        m_segments.push_back({0, startBeat, bpm / 60.0});
    }

    float sampleRate() const { return m_sampleRate; }
    uint32_t blockFrames() const { return m_blockFrames; }
    // Frames run so far; the next block starts here.
    int64_t frame() const { return m_frame; }

    // The tempo from the next block on.
    void setBpm(double bpm) { m_segments.push_back({m_frame, beatAt(m_frame), bpm / 60.0}); }
    double beatsPerSecond() const { return m_segments.back().bps; }

    // The beat position at a frame (beats since beat 0).
    double beatAt(int64_t frame) const
    {
        const Segment* s = &m_segments.front();
        for (const Segment& t : m_segments)
            if (t.frame <= frame) s = &t;
        return s->beat + double(frame - s->frame) * s->bps / double(m_sampleRate);
    }
    static double phaseOf(double beat) { return beat - std::floor(beat); }
    int64_t sixteenthAt(int64_t frame) const { return int64_t(std::floor(beatAt(frame) * 4.0)); }

    static float code(int64_t frame) { return float(double(frame) * kCodeStep); }
    static double frameOfCode(float value) { return double(value) / kCodeStep; }
    float marker(int64_t frame) const { return markerOf(sixteenthAt(frame)); }
    static float markerOf(int64_t sixteenth)
    {
        const int64_t m = ((sixteenth % 32) + 32) % 32;
        return 0.25f + float(m) / 64.0f;
    }

    // Input of the tests' own in place of the time code and markers.
    using Input = std::function<void(int64_t frame, float& left, float& right)>;
    void setInput(Input input) { m_input = std::move(input); }
    void inputAt(int64_t frame, float& l, float& r) const
    {
        if (m_input) {
            m_input(frame, l, r);
        } else {
            l = code(frame);
            r = marker(frame);
        }
    }

    // The block that starts at the current frame, filled with the input.
    Hcy::FX4::FX4ProcessBlock nextBlock()
    {
        m_inL.resize(m_blockFrames);
        m_inR.resize(m_blockFrames);
        for (uint32_t i = 0; i < m_blockFrames; ++i) inputAt(m_frame + i, m_inL[i], m_inR[i]);
        Hcy::FX4::FX4ProcessBlock block;
        block.left = m_inL.data();
        block.right = m_inR.data();
        block.frames = m_blockFrames;
        block.beatPhase = phaseOf(beatAt(m_frame));
        block.tempo = float(beatsPerSecond());
        return block;
    }

    // Runs whole blocks through the effect until at least `frames` more
    // frames have passed, keeping the output.
    void run(Hcy::FX4::FX4Effect& effect, int64_t frames)
    {
        runWith([&](Hcy::FX4::FX4ProcessBlock& block) { effect.process(block); }, frames);
    }
    // The same through any processor of a block in place (a host's
    // timing taken from the block's beatPhase and tempo).
    template <class Process>
    void runWith(Process process, int64_t frames)
    {
        const int64_t end = m_frame + frames;
        while (m_frame < end) {
            Hcy::FX4::FX4ProcessBlock block = nextBlock();
            process(block);
            left.insert(left.end(), m_inL.begin(), m_inL.end());
            right.insert(right.end(), m_inR.begin(), m_inR.end());
            m_frame += m_blockFrames;
        }
    }
    void runSeconds(Hcy::FX4::FX4Effect& effect, double seconds)
    {
        run(effect, int64_t(std::llround(seconds * double(m_sampleRate))));
    }
    // Runs until the block that starts at or after `frame` is next.
    void runTo(Hcy::FX4::FX4Effect& effect, int64_t frame)
    {
        if (frame > m_frame) run(effect, frame - m_frame);
    }

    std::vector<float> left;
    std::vector<float> right;

    // ---- reading the output back ----

    // The input frame the left output of frame n was recorded from, the
    // output being the time code times `gain`.
    double sourceAt(int64_t n, double gain = 1.0) const { return frameOfCode(left[size_t(n)]) / gain; }

    // The rate at which the source moves between two frames.
    double slope(int64_t from, int64_t to, double gain = 1.0) const
    {
        return (sourceAt(to, gain) - sourceAt(from, gain)) / double(to - from);
    }

    // A run of frames in which a capture plays at rate 1 from one point:
    // frame - source stays constant. `offset` is that constant: 0 while the
    // output is the live input, and for a repeat the frames between its
    // capture and its start.
    struct Plateau {
        int64_t begin;
        int64_t end;
        double offset;
    };
    // The plateaus in [from, to) of at least `minLength` frames; crossfades
    // between repeats fall between them.
    std::vector<Plateau> plateaus(int64_t from, int64_t to, double gain = 1.0, int64_t minLength = 64) const
    {
        std::vector<Plateau> found;
        int64_t begin = from;
        for (int64_t n = from + 1; n <= to; ++n) {
            const bool ends = n == to ||
                              std::fabs((double(n) - sourceAt(n, gain)) - (double(n - 1) - sourceAt(n - 1, gain))) > 0.25;
            if (!ends) continue;
            if (n - begin >= minLength) {
                const int64_t middle = begin + (n - begin) / 2;
                found.push_back({begin, n, double(middle) - sourceAt(middle, gain)});
            }
            begin = n;
        }
        return found;
    }

    // The block starts in [from, to) at which an effect reading the grid
    // `lookAheadBeats` ahead sees it move: `parts` 2 for eighths, 4 for
    // sixteenths (the thirty-second notes rounded as the effects do).
    std::vector<int64_t> gridMoves(int64_t from, int64_t to, double lookAheadBeats, int parts) const
    {
        std::vector<int64_t> moves;
        const auto index = [&](int64_t frame) {
            double g = phaseOf(beatAt(frame)) + lookAheadBeats;
            if (g >= 1.0) g -= 1.0;
            const int thirtySecond = int(std::nearbyint(8.0 * g - 0.5));
            return thirtySecond / (8 / parts);
        };
        const int64_t first = from - from % m_blockFrames;
        int previous = index(first);
        for (int64_t frame = first + m_blockFrames; frame < to; frame += m_blockFrames) {
            const int now = index(frame);
            if (now != previous && frame >= from) moves.push_back(frame);
            previous = now;
        }
        return moves;
    }

private:
    struct Segment {
        int64_t frame;
        double beat;
        double bps;
    };

    float m_sampleRate;
    uint32_t m_blockFrames;
    int64_t m_frame = 0;
    std::vector<Segment> m_segments;
    std::vector<float> m_inL, m_inR;
    Input m_input;
};

} // namespace TestSupport
