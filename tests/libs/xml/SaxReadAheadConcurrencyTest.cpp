// A large file's abortable read runs its parser on a helper thread while the
// nodes are called on the reading thread. Each case here reads the same file
// both ways and asks for the very same node calls and the same ending, on
// documents long enough to fill many hand-overs: whole ones, cut ones, one
// whose node fails late, one stopped by the caller's flag, one over a limit.

#include "libs/xml/SaxParser.h"

#include "libs/gp/FileName.h"
#include "libs/xml/Init_XML.h"
#include "tests/libs/xml/TestNodes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;
using namespace XmlTest;

namespace {

struct Outcome {
    std::vector<std::string> events;
    std::string ending; // "whole", "stopped" or the exception's text
    std::thread::id nodeThread;
    bool operator==(const Outcome& o) const { return events == o.events && ending == o.ending; }
};

// What to do to the read: a node that throws at its n-th start, or sets
// the stop flag there (0: neither).
struct Trouble {
    size_t throwAt = 0;
    size_t stopAt = 0;
};

Outcome readWith(const FileName& file, uint64_t readAheadFrom, Trouble trouble, const XmlLimits& limits)
{
    SaxSerializationHelper::setReadAheadFrom(readAheadFrom);
    Tree tree;
    Outcome out;
    volatile uint8_t flag = 0;
    size_t starts = 0;
    std::function<SaxNodeRead*(const char16_t*)> make = [&](const char16_t* name) -> SaxNodeRead* {
        RecNode* node = tree.make(name);
        node->readNames = {W("a"), W("b"), W("c")};
        node->makeUnknown = make;
        node->onStart = [&] {
            out.nodeThread = std::this_thread::get_id();
            ++starts;
            if (starts == trouble.throwAt) throw std::runtime_error("a node failed");
            if (starts == trouble.stopAt) flag = 1;
        };
        return node;
    };
    RecNode* root = tree.make(u"r");
    root->makeUnknown = make;
    try {
        out.ending = SaxSerializationHelper::readNodeTreeAbortable(file, root, &flag, limits) ? "whole" : "stopped";
    } catch (const std::exception& e) {
        out.ending = e.what();
    }
    out.events = tree.events.list;
    SaxSerializationHelper::setReadAheadFrom(uint64_t(1) << 20);
    return out;
}

// A random tree of about `elements` elements with attributes.
std::string randomDocument(uint32_t seed, size_t elements, size_t maxDepth)
{
    uint32_t state = seed;
    const auto next = [&](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>";
    std::vector<std::string> open;
    for (size_t n = 0; n < elements; ++n) {
        while (!open.empty() && (open.size() >= maxDepth || next(3) == 0)) {
            doc += "</" + open.back() + ">";
            open.pop_back();
        }
        const std::string name = std::string(1, char('e' + next(4))) + std::to_string(next(50));
        doc += "<" + name;
        for (const char* attribute : {"a", "b", "c"})
            if (next(2)) doc += std::string(" ") + attribute + "=\"v" + std::to_string(next(100000)) + " &amp; \u00e9\"";
        if (next(4) == 0) {
            doc += "/>";
        } else {
            doc += ">";
            open.push_back(name);
        }
        if (next(10) == 0) doc += "\n  text ";
    }
    while (!open.empty()) {
        doc += "</" + open.back() + ">";
        open.pop_back();
    }
    return doc + "</r>\n";
}

class SaxReadAhead : public ::testing::Test {
protected:
    void SetUp() override { ensureXMLPlatform(); }
    FileName file(const std::string& leaf, const std::string& bytes) const
    {
        return FileName(W(dir.write(leaf, bytes).string()));
    }
    // Both ways; the helper's way must call the nodes on this thread.
    void expectSameBothWays(const FileName& f, Trouble trouble, const std::string& what,
                            const XmlLimits& limits = XmlLimits::collection())
    {
        const Outcome alone = readWith(f, std::numeric_limits<uint64_t>::max(), trouble, limits);
        const Outcome ahead = readWith(f, 0, trouble, limits);
        EXPECT_EQ(ahead.ending, alone.ending) << what;
        EXPECT_EQ(ahead.events.size(), alone.events.size()) << what;
        EXPECT_TRUE(ahead == alone) << what;
        EXPECT_TRUE(everyStartClosedOnce(ahead.events)) << what;
        EXPECT_EQ(ahead.nodeThread, std::this_thread::get_id()) << what;
    }

    TestSupport::TempDir dir;
};

} // namespace

TEST_F(SaxReadAhead, WholeCutFailingStoppedAndOverTheLimitReadsEndAsOnOneThread)
{
    const std::string doc = randomDocument(7, 12000, 6);
    const FileName whole = file("whole.xml", doc);
    expectSameBothWays(whole, {}, "whole");
    // Cut anywhere: the parse fails where the bytes end, after every event
    // before it (cut inside a start tag, a value, an end tag, the text).
    for (size_t cut : {doc.size() / 3, doc.size() / 2 + 1, doc.size() - 9, doc.size() * 9 / 10 + 3})
        expectSameBothWays(file("cut.xml", doc.substr(0, cut)), {}, "cut at " + std::to_string(cut));
    // A stray byte late in the document.
    std::string damaged = doc;
    damaged[doc.size() * 4 / 5] = '<';
    expectSameBothWays(file("damaged.xml", damaged), {}, "a stray '<'");
    // A node failing, and the flag set, early and late: the parser has read
    // ahead by then and what it read is not played.
    for (size_t at : {size_t(5), size_t(3000), size_t(11000)}) {
        expectSameBothWays(whole, {at, 0}, "a node failing at start " + std::to_string(at));
        expectSameBothWays(whole, {0, at}, "the flag set at start " + std::to_string(at));
    }
    // Nested one level deeper than allowed, late in the document.
    const std::string deep = randomDocument(11, 9000, 6);
    const size_t at = deep.size() * 3 / 4;
    const size_t open = deep.find("><", at) + 1;
    std::string nest, unnest;
    for (int level = 1; level <= 12; ++level) {
        nest += "<x" + std::to_string(level) + ">";
        unnest = "</x" + std::to_string(level) + ">" + unnest;
    }
    const std::string tooDeep = deep.substr(0, open) + nest + unnest + deep.substr(open);
    const XmlLimits limits{64u << 20, 12, 1u << 16, 64};
    expectSameBothWays(file("deep.xml", tooDeep), {}, "too deep", limits);
    EXPECT_NE(readWith(file("deep.xml", tooDeep), 0, {}, limits).ending, "whole");
}
