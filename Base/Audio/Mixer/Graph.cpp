#include "Base/Audio/Mixer/Graph.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

// Marks of different sorts (of any graph) never collide.
std::atomic<uint64_t> g_sortMarks{0};

} // namespace

void GraphBase::addNode(GraphNodeBase* node)
{
    if (std::find(m_nodes.begin(), m_nodes.end(), node) == m_nodes.end()) m_nodes.push_back(node);
}

bool GraphBase::connect(GraphNodeBase* source, GainFunction gain, GraphNodeBase* destination)
{
    if (!source || !destination || source == destination) return false;
    if (!destination->addInput(source, std::move(gain))) return false;
    addNode(destination);
    addNode(source);
    source->m_isSink = false;
    m_orderValid = false;
    return true;
}

void GraphBase::clear()
{
    m_nodes.clear();
    m_orderValid = true;
}

bool GraphBase::sort()
{
    if (m_orderValid) return true;
    for (GraphNodeBase* node : m_nodes) node->m_depth = 0;

    // Every node the list reaches through inputs takes part, listed or not,
    // so that a cycle through an unlisted node is found too.
    const uint64_t mark = g_sortMarks.fetch_add(1, std::memory_order_relaxed) + 1;
    std::vector<GraphNodeBase*> reached;
    reached.reserve(m_nodes.size());
    for (GraphNodeBase* node : m_nodes) {
        if (node->m_sortMark == mark) continue;
        node->m_sortMark = mark;
        reached.push_back(node);
    }
    for (size_t i = 0; i < reached.size(); ++i)
        for (const GraphNodeBase::Edge& edge : reached[i]->m_inputs)
            if (edge.source->m_sortMark != mark) {
                edge.source->m_sortMark = mark;
                edge.source->m_depth = 0;
                reached.push_back(edge.source);
            }

    // Longest chains of consumers, walking from the nodes nobody consumes
    // toward their sources: a node is placed once all its consumers are, so
    // its depth is final then. One visit per node and edge, where a search
    // of every path would take time exponential in the graph's width.
    for (GraphNodeBase* node : reached) node->m_pendingConsumers = 0;
    for (GraphNodeBase* node : reached)
        for (const GraphNodeBase::Edge& edge : node->m_inputs) ++edge.source->m_pendingConsumers;
    std::vector<GraphNodeBase*> ready;
    for (GraphNodeBase* node : reached)
        if (node->m_pendingConsumers == 0) ready.push_back(node);
    size_t placed = 0;
    while (!ready.empty()) {
        GraphNodeBase* node = ready.back();
        ready.pop_back();
        ++placed;
        for (const GraphNodeBase::Edge& edge : node->m_inputs) {
            GraphNodeBase* source = edge.source;
            source->m_depth = std::max(source->m_depth, node->m_depth + 1);
            if (--source->m_pendingConsumers == 0) ready.push_back(source);
        }
    }
    if (placed != reached.size()) {
        // A node on a cycle never has all its consumers placed.
        for (GraphNodeBase* node : reached) node->m_depth = 0;
        return false;
    }

    std::stable_sort(m_nodes.begin(), m_nodes.end(),
                     [](const GraphNodeBase* a, const GraphNodeBase* b) { return a->m_depth > b->m_depth; });
    m_orderValid = true;
    return true;
}
