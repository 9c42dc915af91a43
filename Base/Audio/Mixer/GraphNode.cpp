#include "Base/Audio/Mixer/GraphNode.h"

#include <utility>

bool GraphNodeBase::addInput(GraphNodeBase* source, GainFunction gain)
{
    // An empty gain would throw std::bad_function_call in the render, on
    // the audio thread: such an edge never gets in.
    if (!source || !gain || findInput(source)) return false;
    m_inputs.push_back(Edge{source, std::move(gain), nullptr});
    return true;
}

GraphNodeBase::Edge* GraphNodeBase::findInput(const GraphNodeBase* source)
{
    for (Edge& edge : m_inputs)
        if (edge.source == source) return &edge;
    return nullptr;
}
