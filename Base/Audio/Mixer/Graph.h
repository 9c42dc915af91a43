#pragma once
// The graph: the list of nodes in processing order. Connecting lists both
// nodes and invalidates the order; sort puts every node after the nodes it
// consumes, deepest producers first and sinks last. A node's depth is the
// length of the longest chain of consumers above it (sinks have depth 0);
// nodes of equal depth keep the order in which they were first listed.
//
// While the order is invalid (after a connect, or a sort that found a
// cycle) a renderer renders nothing, so the owner sorts after wiring.
//
// Threads: wiring (connect, clear, sort) must not overlap a render; it
// allocates, so it never runs on the audio thread.

#include <cstdint>
#include <vector>

#include "Base/Audio/Mixer/GraphNode.h"

class GraphBase {
public:
    GraphBase() = default;
    virtual ~GraphBase() = default;
    GraphBase(const GraphBase&) = delete;
    GraphBase& operator=(const GraphBase&) = delete;

    // Computes the processing order; false on a cycle (the list then keeps
    // its previous order and the order stays invalid). True at once while
    // the order is valid.
    virtual bool sort();
    // Forgets every listed node (their inputs stay with them); the empty
    // order counts as valid.
    virtual void clear();
    virtual bool isEmpty() const { return m_nodes.empty(); }
    virtual uint32_t nodeCount() const { return uint32_t(m_nodes.size()); }
    // False for a null node, source == destination, an empty gain, or a
    // source that already feeds the destination (then nothing changes). Otherwise adds the edge,
    // lists destination and source, and invalidates the order.
    virtual bool connect(GraphNodeBase* source, GainFunction gain, GraphNodeBase* destination);

    // Lists the node unless it is listed already.
    void addNode(GraphNodeBase* node);
    bool isOrderValid() const { return m_orderValid; }
    const std::vector<GraphNodeBase*>& nodes() const { return m_nodes; }

protected:
    std::vector<GraphNodeBase*> m_nodes;
    bool m_orderValid = true;

private:
    uint64_t m_sortCount = 0;
};

// The typed layer: every listed node is a T.
template <class T>
class Graph : public GraphBase {
public:
    T* node(uint32_t i) const { return static_cast<T*>(m_nodes[i]); }
    void addNode(T* node) { GraphBase::addNode(node); }
};
