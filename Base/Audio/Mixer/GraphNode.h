#pragma once
// A node of the mixer graph and its inputs. An edge from S into D means: mix
// S's output into D, scaled by the edge's gain function, which the renderer
// evaluates once per block. The ramp of that gain lives in the renderer's
// gain table; the edge points at its entry there, so a render reaches the
// entry without a search (and never inserts one).
//
// Nodes never own each other: their owner (the mixer deck) holds them, the
// graph only refers to them, and a node's inputs go away with the node.
//
// Threads: inputs and flags are wired outside any render. During a render
// `renderState` is the one field several threads write, always atomically;
// `active` is written by the audio thread between the parallel passes.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "Base/Audio/Streams/AudioWavePair.h"

class StereoLevelMeter;

using GainFunction = std::function<float()>;

// The renderer's record of one edge: the ramp of its gain (moving 64 frames
// at a time toward the latest value of the gain function) and the meter
// that shows the edge's gained signal, if any (not owned).
struct EdgeGain {
    GainRamp ramp{0.0f, 0.0f, 0};
    StereoLevelMeter* meter = nullptr;
};

class GraphNodeBase {
public:
    enum RenderState : int32_t { Free = 0, Claimed = 1, Done = 2 };

    struct Edge {
        GraphNodeBase* source = nullptr;
        GainFunction gain;
        // The renderer's entry of (source, this node); null while the edge
        // is not part of a renderer's wiring.
        EdgeGain* entry = nullptr;
    };

    GraphNodeBase() = default;
    virtual ~GraphNodeBase() = default;
    GraphNodeBase(const GraphNodeBase&) = delete;
    GraphNodeBase& operator=(const GraphNodeBase&) = delete;

    // Appends an edge from source; false (the gain dropped) for a null source,
    // an empty gain, or when an edge from that source exists.
    bool addInput(GraphNodeBase* source, GainFunction gain);
    uint32_t inputCount() const { return uint32_t(m_inputs.size()); }
    const std::vector<Edge>& inputs() const { return m_inputs; }
    // The edge from source, or null.
    Edge* findInput(const GraphNodeBase* source);

    bool isActive() const { return m_active || m_forcedActive; }
    // Whether the last block's activity walk left the node active. Any
    // thread: the load thread asks it when it has the engine pick its tempo
    // master, while the render clears the working flag above and sets it
    // again.
    bool wasActiveInLastBlock() const { return m_activeAfterBlock.load(std::memory_order_relaxed) || m_forcedActive; }
    // The node counts as active whatever its consumers do.
    void forceActive() { m_forcedActive = true; }
    bool isForcedActive() const { return m_forcedActive; }
    // True while no edge of a graph uses the node as its source.
    bool isSink() const { return m_isSink; }
    uint32_t depth() const { return m_depth; }
    int32_t renderState() const { return m_renderState.load(std::memory_order_acquire); }

protected:
    std::vector<Edge> m_inputs;
    uint32_t m_depth = 0;
    std::atomic<int32_t> m_renderState{Free};
    bool m_active = false;
    std::atomic<bool> m_activeAfterBlock{false};
    bool m_isSink = true;
    bool m_forcedActive = false;

private:
    friend class GraphBase;
    friend class AudioMixer;
    // Scratch of GraphBase::sort: the sort that last saw the node, and how
    // many of its consumers are still to be placed.
    uint64_t m_sortMark = 0;
    uint32_t m_pendingConsumers = 0;
};

// The typed layer between the node base and a node kind.
template <class T>
class GraphNode : public GraphNodeBase {
public:
    T* inputSource(uint32_t i) const { return static_cast<T*>(m_inputs[i].source); }
};
