// Random graphs of 40 to 60 nodes rendered block after block with every
// worker count: gains, balances, switches and effect enables change from
// block to block, and every node's output, every meter and every gain entry
// must come out the same, bit for bit, whichever threads rendered them.
#include "Base/Audio/Effects/FXUnit.h"
#include "Base/Audio/Mixer/AudioMixer.h"
#include "Base/Audio/Mixer/ClipEffect.h"
#include "Base/Audio/Mixer/LevelMeter.h"
#include "Base/Audio/Mixer/MonoEffect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer slows each memory access considerably, so its build renders fewer blocks and
// spends less arithmetic per sample.
constexpr int kBlocks = 40;
constexpr int kWork = 2;
#else
constexpr int kBlocks = 300;
constexpr int kWork = 24;
#endif

// Folds raw bytes into the running hash in order, so moving a value counts as a change just as
// altering it does. Hashing bytes also tells 0.0f from -0.0f, which == would treat as equal.
uint64_t mix(uint64_t hash, const void* data, size_t bytes)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

uint32_t lcg(uint32_t& state) { return state = state * 1664525u + 1013904223u; }

// Noise that depends only on the node and the block, plus some arithmetic
// so that threads meet in the node list.
class NoiseStream : public BufferedMixerStream {
public:
    NoiseStream(uint32_t seed) : m_seed(seed) {}
    void processBlock() override
    {
        AudioWavePair& b = getWorkBuffer();
        // The state restarts from seed and call count, never from a generator shared between
        // nodes, so thread order cannot affect it. A node processed once too often or too rarely
        // gets shifted noise from then on, which shows in the digests.
        uint32_t state = m_seed * 2654435761u + uint32_t(m_block++) * 40503u;
        for (uint32_t i = 0; i < b.frames(); ++i) {
            // Reading the state as signed spreads the noise over -1 to 1: 0x40000000 gives 0.5 and
            // 0x80000000 gives -1.
            float x = float(int32_t(lcg(state))) * (1.0f / 2147483648.0f);
            for (int k = 0; k < kWork; ++k) x = x * 0.999f + 0.0001f * float(k & 3);
            b.left()[i] += x;
            // The channels carry different signals, so exchanging them would alter the hash.
            b.right()[i] += x * -0.7f;
        }
    }

private:
    uint32_t m_seed;
    int m_block = 0;
};

// Uses the timing: scales by a factor of phase and tempo.
class TimingEffect : public MixerEffect {
public:
    TimingEffect() : MixerEffect(Generic) {}
    void process(AudioWavePair& b, const MixerEffectTiming& t) override
    {
        // With beatPhase 0.5 and tempo 120 this is 0.5 + 0.125 + 12 = 12.625, so a wrong timing
        // value changes every nonzero sample.
        const float g = 0.5f + float(t.beatPhase) * 0.25f + t.tempo * 0.1f;
        for (uint32_t i = 0; i < b.frames(); ++i) {
            b.left()[i] *= g;
            b.right()[i] *= g;
        }
    }
};

struct Wiring {
    std::vector<std::unique_ptr<NoiseStream>> nodes;
    std::vector<std::unique_ptr<MixerEffect>> effects;
    std::vector<std::unique_ptr<StereoLevelMeter>> meters;
    std::vector<float> gains;              // one per edge, read by its gain function
    // Bytes, because vector<bool> packs its elements into bits and could not be walked by uint8_t
    // reference.
    std::vector<uint8_t> enables;          // one per effect slot
    std::vector<std::pair<int, int>> edges;
};

const float kGainValues[] = {0.0f, 0.00005f, 0.3f, 1.0f, 1.7f, 0.0001f};

// Builds a graph from the seed, renders kBlocks blocks and returns one hash per block. baseCount
// must not influence any random draw: two runs are comparable only because the same seed yields
// the same graph and the same changes.
std::vector<uint64_t> renderRandomGraph(uint32_t seed, int32_t baseCount)
{
    std::mt19937 random(seed);
    const bool odd = seed % 2 == 1;
    const uint32_t rate = odd ? 48000 : 44100;
    // 139 is no multiple of four (34 * 4 + 3), so odd seeds also cover blocks with leftover
    // frames.
    const uint32_t block = odd ? 139 : 128;
    AudioMixer mixer;
    Wiring w;
    const int count = 40 + int(random() % 21);
    for (int i = 0; i < count; ++i) w.nodes.push_back(std::make_unique<NoiseStream>(seed * 1000u + uint32_t(i)));
    // Inputs come only from lower indices (node 5 draws from 0 to 4), which rules out cycles and
    // lets the sort below succeed.
    for (int d = 1; d < count; ++d) {
        const int inputs = int(random() % 4);
        for (int k = 0; k < inputs; ++k) {
            const int s = int(random() % uint32_t(d));
            const size_t index = w.gains.size();
            w.gains.push_back(1.0f);
            // Captures the index, not the element's address, since later push_backs may reallocate
            // the vector.
            GainFunction gain = [&w, index] { return w.gains[index]; };
            // The same pair can be drawn twice, so this has to be asked before connect makes the
            // input findable. A repeat gives back its gain slot, keeping gains and edges the same
            // length.
            const bool connected = !w.nodes[d]->findInput(w.nodes[s].get());
            if (random() % 3 == 0) {
                w.meters.push_back(std::make_unique<StereoLevelMeter>());
                mixer.connect(w.nodes[s].get(), gain, w.nodes[d].get(), w.meters.back().get());
            } else {
                mixer.connect(w.nodes[s].get(), gain, w.nodes[d].get());
            }
            if (connected) w.edges.emplace_back(s, d);
            else w.gains.pop_back();
        }
    }
    for (int i = 0; i < count; ++i) {
        NoiseStream& n = *w.nodes[i];
        if (random() % 7 == 0) n.forceActive();
        if (random() % 5 == 0) mixer.addNode(&n); // lone nodes are sinks of their own
        const int effects = int(random() % 3);
        for (int k = 0; k < effects; ++k) {
            switch (random() % 4) {
            case 0: w.effects.push_back(std::make_unique<ClipEffect>()); break;
            case 1: w.effects.push_back(std::make_unique<MonoEffect>()); break;
            case 2: w.effects.push_back(std::make_unique<TimingEffect>()); break;
            default: w.effects.push_back(std::make_unique<FXUnit>(1 + random() % 7)); break;
            }
            const size_t index = w.enables.size();
            w.enables.push_back(1);
            EXPECT_TRUE(n.addEffect(w.effects.back().get(), [&w, index] { return w.enables[index] != 0; }));
        }
    }
    EXPECT_TRUE(mixer.sort());
    mixer.setFormat(rate, block);
    // This setting is static rather than part of this mixer, hence the return to 0 after the last
    // block.
    AudioMixer::setRenderWorkerBaseCount(baseCount);

    std::vector<uint64_t> digests;
    // A generator of its own keeps the changes independent of how many draws the graph took.
    std::mt19937 changes(seed ^ 0x5eed);
    for (int b = 0; b < kBlocks; ++b) {
        // All changes are made between process calls, on the calling thread; the gain and enable
        // functions then read the new values.
        for (float& g : w.gains)
            if (changes() % 4 == 0) g = kGainValues[changes() % 6];
        for (uint8_t& e : w.enables) e = changes() % 5 != 0;
        for (auto& n : w.nodes) {
            const uint32_t roll = changes() % 16;
            if (roll == 0) n->setGain(kGainValues[changes() % 6]);
            // Nine steps from -1 to 1: a draw of 6 gives (6 - 4) * 0.25 = 0.5. The cast to int
            // comes first because an unsigned subtraction would wrap below zero.
            if (roll == 1) n->setBalance(float(int(changes() % 9) - 4) * 0.25f);
            if (roll == 2) n->setProcessEnabled(!n->isProcessEnabled());
        }
        const float tempo = 60.0f + float(changes() % 120);
        const float phase = float(int(changes() % 200) - 100) * 0.01f;
        mixer.process(tempo, phase);

        uint64_t hash = 1469598103934665603ull;
        for (auto& n : w.nodes) {
            const AudioWavePair& out = n->getOutputBuffer();
            hash = mix(hash, out.left(), out.frames() * sizeof(float));
            hash = mix(hash, out.right(), out.frames() * sizeof(float));
            const float levels[2] = {n->meterLeft().level(), n->meterRight().level()};
            hash = mix(hash, levels, sizeof levels);
            const bool active = n->isActive();
            hash = mix(hash, &active, sizeof active);
        }
        for (const auto& m : w.meters) {
            const float levels[2] = {m->left().level(), m->right().level()};
            hash = mix(hash, levels, sizeof levels);
        }
        for (const auto& [s, d] : w.edges) {
            // The entry is used without a null check, so edges may list only pairs that were
            // really connected.
            const EdgeGain* entry = mixer.gainEntry(w.nodes[s].get(), w.nodes[d].get());
            hash = mix(hash, &entry->ramp, sizeof entry->ramp);
        }
        digests.push_back(hash);
    }
    AudioMixer::setRenderWorkerBaseCount(0);
    // Stops the threads while the nodes, effects and meters in w still exist.
    mixer.stopRenderThreads();
    return digests;
}

} // namespace

TEST(AudioMixerConcurrency, RandomGraphsRenderBitIdenticalWithEveryWorkerCount)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        // Base count 0 is the reference. Each run builds its graph anew, so no meter level or gain
        // ramp carries over from one count to the next.
        const std::vector<uint64_t> alone = renderRandomGraph(seed, 0);
        ASSERT_EQ(alone.size(), size_t(kBlocks));
        for (int32_t g : {1, 2, 4, 9, 12}) {
            const std::vector<uint64_t> parallel = renderRandomGraph(seed, g);
            // Stops at the earliest differing block; later ones may differ merely because they
            // inherit its state.
            for (int b = 0; b < kBlocks; ++b) ASSERT_EQ(parallel[b], alone[b]) << "seed " << seed << ", g " << g << ", block " << b;
        }
    }
}
