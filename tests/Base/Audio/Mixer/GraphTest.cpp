/*
 * Exercises the audio graph that decides in which order connected streams render. Connecting two
 * streams lists them and marks the order invalid; sorting gives each node a depth, counted up from
 * the sinks, and puts the deepest first so that sources precede their consumers. Edges are stored
 * as inputs in the consuming node, while the graph holds just the list, which is why clearing the
 * graph leaves connections in place. The tests go from single edges to cycles and large graphs,
 * and the mixer is used to show that a failed sort stops the rendering.
 */
#include "Base/Audio/Mixer/AudioMixer.h"
#include "Base/Audio/Mixer/Graph.h"
#include "tests/Base/Audio/Mixer/MixerTestStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using MixerTest::fixedGain;
using MixerTest::Stream;

namespace {

// An empty subclass is enough to test the ordering without the mixer's rendering.
class GraphOfStreams : public Graph<MixerStream> {};

// Returns nodes().size() for a node that is not listed, which the random test uses to recognise
// streams without an edge.
uint32_t position(const GraphBase& graph, const GraphNodeBase* node)
{
    const auto& nodes = graph.nodes();
    return uint32_t(std::find(nodes.begin(), nodes.end(), node) - nodes.begin());
}

} // namespace

TEST(Graph, ConnectRefusesNullSelfEmptyGainAndAPairAlreadyConnected)
{
    GraphOfStreams graph;
    Stream a, b;
    EXPECT_FALSE(graph.connect(nullptr, fixedGain(1), &b));
    EXPECT_FALSE(graph.connect(&a, fixedGain(1), nullptr));
    EXPECT_FALSE(graph.connect(&a, fixedGain(1), &a));
    EXPECT_FALSE(graph.connect(&a, GainFunction(), &b)) << "an empty gain would throw in the render";
    EXPECT_TRUE(graph.isEmpty());
    // The refusals come before anything is listed, so the untouched graph still counts as sorted.
    EXPECT_TRUE(graph.isOrderValid());
    EXPECT_TRUE(a.isSink());

    EXPECT_TRUE(graph.connect(&a, fixedGain(0.5f), &b));
    EXPECT_FALSE(a.isSink());
    EXPECT_TRUE(b.isSink());
    EXPECT_FALSE(graph.isOrderValid());
    EXPECT_EQ(graph.nodeCount(), 2u);
    // Sorted here so that the refused connect below has a valid order to preserve.
    ASSERT_TRUE(graph.sort());

    EXPECT_FALSE(graph.connect(&a, fixedGain(0.25f), &b));
    EXPECT_EQ(b.inputCount(), 1u) << "one edge stays";
    EXPECT_EQ(b.inputs()[0].gain(), 0.5f) << "the first gain stays";
    EXPECT_TRUE(graph.isOrderValid()) << "a refused connect changes nothing";
    EXPECT_EQ(graph.nodeCount(), 2u);

    // The node's own refusals.
    EXPECT_FALSE(b.addInput(&a, fixedGain(1)));
    // A node refuses null and a source it already has, but not itself; the cycle test relies on
    // that gap between addInput and connect.
    EXPECT_FALSE(b.addInput(nullptr, fixedGain(1)));
}

TEST(Graph, ChainAndDiamondSortProducersFirst)
{
    {
        GraphOfStreams graph;
        Stream a, b, c;
        ASSERT_TRUE(graph.connect(&a, fixedGain(1), &b));
        ASSERT_TRUE(graph.connect(&b, fixedGain(1), &c));
        ASSERT_TRUE(graph.sort());
        EXPECT_EQ(graph.nodes(), (std::vector<GraphNodeBase*>{&a, &b, &c}));
        // Depth counts the steps down to the sink: a feeds b, b feeds c, so a is 2 and c is 0.
        EXPECT_EQ(a.depth(), 2u);
        EXPECT_EQ(b.depth(), 1u);
        EXPECT_EQ(c.depth(), 0u);
        EXPECT_TRUE(graph.sort()) << "a valid order sorts at once";
    }
    {
        GraphOfStreams graph;
        Stream a, b, c, d;
        ASSERT_TRUE(graph.connect(&a, fixedGain(1), &b));
        ASSERT_TRUE(graph.connect(&a, fixedGain(1), &c));
        ASSERT_TRUE(graph.connect(&b, fixedGain(1), &d));
        ASSERT_TRUE(graph.connect(&c, fixedGain(1), &d));
        ASSERT_TRUE(graph.sort());
        // Nodes b and c share depth 1, so the order in which they were first listed decides
        // between them.
        EXPECT_EQ(graph.nodes(), (std::vector<GraphNodeBase*>{&a, &b, &c, &d}));
        EXPECT_EQ(a.depth(), 2u);
        EXPECT_EQ(b.depth(), 1u);
        EXPECT_EQ(c.depth(), 1u);
        EXPECT_EQ(d.depth(), 0u);
    }
}

TEST(Graph, ACycleFailsTheSortAndNothingRenders)
{
    AudioMixer mixer;
    mixer.setFormat(44100, 128);
    Stream a(0.5f), b(0.25f), sink;
    for (Stream* s : {&a, &b, &sink}) s->setFormat(128, 44100);
    ASSERT_TRUE(mixer.connect(&a, fixedGain(1), &sink));
    // A good sort and one render come first, to have a known order and call counts to compare with
    // after the failure.
    ASSERT_TRUE(mixer.sort());
    mixer.process(120.0f, 0.0f);
    ASSERT_EQ(a.processCalls, 1);
    // A copy, since the mixer's own list grows when b is connected.
    const std::vector<GraphNodeBase*> before = mixer.nodes();

    ASSERT_TRUE(mixer.connect(&a, fixedGain(1), &b));
    // Closes the loop: a feeds b and b feeds a.
    ASSERT_TRUE(mixer.connect(&b, fixedGain(1), &a));
    EXPECT_FALSE(mixer.sort());
    EXPECT_FALSE(mixer.isOrderValid());
    EXPECT_EQ(mixer.nodes().size(), 3u);
    // Node b was appended as the third entry, so the first two must still be the old list.
    EXPECT_EQ(std::vector<GraphNodeBase*>(mixer.nodes().begin(), mixer.nodes().begin() + 2), before)
        << "the list keeps its previous order";

    // A marker value: clearing or mixing into this buffer would overwrite the 7.
    sink.getWorkBuffer().left()[0] = 7.0f;
    mixer.process(120.0f, 0.0f);
    EXPECT_EQ(a.processCalls, 1) << "no node called";
    EXPECT_EQ(b.processCalls, 0);
    // The one call dates from the successful render; the failed one adds none.
    EXPECT_EQ(sink.afterRenderCalls, 1);
    EXPECT_EQ(sink.getWorkBuffer().left()[0], 7.0f) << "buffers kept";

    // A self edge made past the graph is a cycle too.
    GraphOfStreams graph;
    Stream x, y;
    ASSERT_TRUE(graph.connect(&x, fixedGain(1), &y));
    // connect() would refuse this edge, so it goes straight to the node, and the sort has to find
    // the loop by itself.
    ASSERT_TRUE(y.addInput(&y, fixedGain(1)));
    EXPECT_FALSE(graph.sort());
}

TEST(Graph, ClearForgetsTheListButKeepsInputs)
{
    GraphOfStreams graph;
    Stream a, b, c;
    ASSERT_TRUE(graph.connect(&a, fixedGain(1), &b));
    graph.clear();
    EXPECT_TRUE(graph.isEmpty());
    EXPECT_TRUE(graph.isOrderValid());
    // The edge belongs to b, not to the graph, so it outlives the clear.
    EXPECT_EQ(b.inputCount(), 1u);
    EXPECT_FALSE(graph.connect(&a, fixedGain(1), &b)) << "the pair is still connected";
    EXPECT_TRUE(graph.isEmpty()) << "and its nodes are not listed again";
    EXPECT_TRUE(graph.connect(&c, fixedGain(1), &b));
    // Not sorted yet: the source c stands after its consumer b until sort() runs.
    EXPECT_EQ(graph.nodes(), (std::vector<GraphNodeBase*>{&b, &c}));
}

TEST(Graph, NewNodeReportsNoFormat)
{
    Stream s;
    EXPECT_EQ(s.blockSize(), 0u);
    EXPECT_EQ(s.sampleRate(), 0u);
    EXPECT_EQ(s.depth(), 0u);
    EXPECT_EQ(s.inputCount(), 0u);
    EXPECT_TRUE(s.isSink());
    EXPECT_FALSE(s.isActive());
    EXPECT_EQ(s.renderState(), GraphNodeBase::Free);
}

// Depth = the longest chain of consumers above a node, every source before
// its consumers, equal depths in first-listed order: checked on random DAGs
// against a direct count, and on a dense layered graph whose paths a search
// of every path could not walk.
TEST(Graph, RandomAndDenseGraphsSortByLongestConsumerChain)
{
    // A fixed seed gives the same graphs on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        const int count = 5 + int(random() % 40);
        std::vector<std::unique_ptr<Stream>> streams;
        for (int i = 0; i < count; ++i) streams.push_back(std::make_unique<Stream>());
        GraphOfStreams graph;
        for (int e = 0; e < count * 2; ++e) {
            const int s = int(random() % count), d = int(random() % count);
            // Edges run from a lower to a higher index, which rules out cycles. Self pairs and
            // backward pairs are dropped, and a pair drawn twice is refused by connect(), so the
            // result is not checked.
            if (s < d) graph.connect(streams[s].get(), fixedGain(1), streams[d].get());
        }
        // Copied before the sort rearranges the list; ties are judged against this first-listed
        // order.
        const std::vector<GraphNodeBase*> listed = graph.nodes();
        ASSERT_TRUE(graph.sort());
        // Expected depths, consumers (higher indices) first.
        std::vector<uint32_t> depth(count, 0);
        // Consumers have higher indices than their sources, so going down from the top means
        // depth[d] is final before it is passed on.
        for (int d = count - 1; d >= 0; --d)
            for (const auto& edge : streams[d]->inputs()) {
                const int s = int(std::find_if(streams.begin(), streams.end(),
                                               [&](const auto& p) { return p.get() == edge.source; }) -
                                  streams.begin());
                // The longest chain wins: a source feeding consumers of depth 0 and 3 gets 4.
                depth[s] = std::max(depth[s], depth[d] + 1);
            }
        // A stream that drew no edge was never listed and has no place in the order, so it is
        // skipped.
        for (int i = 0; i < count; ++i)
            if (position(graph, streams[i].get()) < graph.nodeCount()) {
                EXPECT_EQ(streams[i]->depth(), depth[i]);
            }
        for (GraphNodeBase* node : graph.nodes())
            for (const auto& edge : node->inputs()) EXPECT_LT(position(graph, edge.source), position(graph, node));
        for (size_t i = 1; i < graph.nodes().size(); ++i) {
            const GraphNodeBase* p = graph.nodes()[i - 1];
            const GraphNodeBase* q = graph.nodes()[i];
            // Comparing neighbours is enough, since no rise between neighbours means no rise along
            // the whole list.
            ASSERT_GE(p->depth(), q->depth());
            if (p->depth() == q->depth()) {
                EXPECT_LT(std::find(listed.begin(), listed.end(), p), std::find(listed.begin(), listed.end(), q));
            }
        }
    }

    // 12 layers of 8, each node feeding every node of the next layer: 8^11
    // paths from top to bottom.
    constexpr int kLayers = 12, kWidth = 8;
    // Node i of layer l sits at index l x 8 + i, 96 streams in all.
    std::vector<std::unique_ptr<Stream>> streams;
    for (int i = 0; i < kLayers * kWidth; ++i) streams.push_back(std::make_unique<Stream>());
    GraphOfStreams graph;
    for (int l = 0; l + 1 < kLayers; ++l)
        for (int i = 0; i < kWidth; ++i)
            for (int j = 0; j < kWidth; ++j)
                ASSERT_TRUE(graph.connect(streams[l * kWidth + i].get(), fixedGain(1), streams[(l + 1) * kWidth + j].get()));
    // There are just 11 x 8 x 8 = 704 edges, so a sort that settles a depth once per node finishes
    // quickly.
    ASSERT_TRUE(graph.sort());
    // The top layer has depth 11, the bottom one 0.
    for (int l = 0; l < kLayers; ++l)
        for (int i = 0; i < kWidth; ++i) EXPECT_EQ(streams[l * kWidth + i]->depth(), uint32_t(kLayers - 1 - l));
}
