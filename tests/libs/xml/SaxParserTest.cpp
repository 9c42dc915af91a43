/*
 * Checks the SAX reads by what the nodes are told. Typically a test builds a Tree of recording
 * nodes, writes its XML to a temporary file, reads it and compares the recorded events or the
 * exception's text word for word. The events show the order in which starts, ends and aborts
 * arrive. Many inputs break off or fail midway, because a node that was started has to be closed
 * once, by an end or an abort, whichever way the read stops. Where recording is not enough, a test
 * defines a node class of its own.
 */
#include "libs/xml/SaxParser.h"

#include "libs/gp/FileName.h"
#include "libs/xml/Init_XML.h"
#include "libs/xml/SaxParseHandler.h"
#include "tests/libs/xml/TestNodes.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <xercesc/util/RuntimeException.hpp>

#include <functional>


using Hcy::GP::FileName;
using Hcy::GP::String;
using Hcy::GP::W;
using namespace XmlTest;
using Strings = std::vector<std::string>;

namespace {

class SaxParserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureXMLPlatform(); }

    FileName file(const std::string& xml)
    {
        // Counts up so that each document of a test has its own name and an earlier file can be
        // read again.
        auto p = dir.write("in" + std::to_string(++m_count) + ".xml", xml);
        return FileName(W(p.string()));
    }
    // Runs the read and returns the exception message ("" when none).
    template <typename F>
    static std::string messageOf(F&& f)
    {
        try {
            f();
        } catch (const std::exception& e) {
            // The text is copied into the returned string before the exception object goes away.
            // What is not derived from std::exception passes through to the test.
            return e.what();
        }
        return "";
    }

    TestSupport::TempDir dir;
    int m_count = 0;
};

TEST_F(SaxParserTest, ReadsAttributesChildrenAndEndsInOrder)
{
    Tree t;
    RecNode* a = t.make(u"A");
    RecNode* b = a->add(t.make(u"B"));
    RecNode* c = b->add(t.make(u"C"));
    a->readNames = {u"x"};
    // V is asked for beside v to show that attribute names are matched with case: the element has
    // just v, and no V turns up in the events.
    b->readNames = {u"v", u"V", u"nl", u"ref"};
    (void)c;
    SaxSerializationHelper::readNodeTree(
        file("<?xml version=\"1.0\"?>\n<A x=\"1\">text<B v=\"a&amp;b &#x9; &lt;\" nl=\"p\nq\" ref=\"p&#xA;q\">"
             "more<C/></B>tail</A>\n"),
        a);
    // Text between the elements leaves no event. A raw line break in an attribute value arrives as
    // a space, as XML normalises such values, while one written as a character reference stays a
    // line break, and the tab likewise stays a tab.
    EXPECT_EQ(t.events.list, (Strings{"start A x=1", "start B v=a&b \t < nl=p q ref=p\nq", "start C", "end C", "end B",
                                      "end A"}));
}

TEST_F(SaxParserTest, WrongRootFailsBeforeAnyNodeIsCalled)
{
    Tree t;
    RecNode* a = t.make(u"A");
    std::string msg;
    // Catches the exact type, which messageOf could not check.
    try {
        // The A inside shows that just the outermost element counts as the root.
        SaxSerializationHelper::readNodeTree(file("<B><A/></B>"), a);
    } catch (const SaxWrongRootNode& e) {
        msg = e.what();
    }
    EXPECT_EQ(msg, "SaxParser: root element has the wrong type: expected \"A\", found \"B\"");
    // The name is compared before the root node is called, so there is nothing to abort either.
    EXPECT_TRUE(t.events.list.empty());
}

TEST_F(SaxParserTest, ElementAndEndTagProblemsHaveTheirMessages)
{
    {
        Tree t;
        RecNode* a = t.make(u"A");
        EXPECT_EQ(messageOf([&] { SaxSerializationHelper::readNodeTree(file("<A><B/></A>"), a); }),
                  "SaxParser: no handler found for nodes of type \"B\"");
        // A was already started when the child without a node turned up, so it gets an abort.
        EXPECT_EQ(t.events.list, (Strings{"start A", "abort A"}));
    }
    {
        // A child node that stands for another element than the one it was
        // given for.
        Tree t;
        RecNode* a = t.make(u"A");
        RecNode* x = t.make(u"X");
        a->children[u"B"] = x;
        EXPECT_EQ(messageOf([&] { SaxSerializationHelper::readNodeTree(file("<A><B></B></A>"), a); }),
                  "node type mismatch in endElement: expected \"X\", found \"B\"");
        // The names are compared at the end tag, when X has already been started in B's place. It
        // is then aborted and gets no end.
        EXPECT_EQ(t.events.list, (Strings{"start A", "start X", "abort X", "abort A"}));
    }
    {
        Tree t;
        // A name outside ASCII has to reach the message whole, neither cut nor replaced.
        RecNode* root = t.make(u"\u00c4");
        EXPECT_EQ(messageOf([&] { SaxSerializationHelper::readNodeTree(file("<\u00d6/>"), root); }),
                  "SaxParser: root element has the wrong type: expected \"\u00c4\", found \"\u00d6\"");
    }
    // The null root is refused by the constructor of the handler, as the next check shows, and not
    // at the first element.
    EXPECT_EQ(messageOf([&] { SaxSerializationHelper::readNodeTree(file("<A/>"), nullptr); }),
              "node pointer is zero in ParseHandler");
    EXPECT_THROW(SaxSerializationHelper::ParseHandler(nullptr), SaxException);
    // The handler on its own: an end with nothing open.
    Tree t;
    SaxSerializationHelper::ParseHandler h(t.make(u"A"));
    EXPECT_EQ(messageOf([&] { h.endElement(reinterpret_cast<const XMLCh*>(u"A")); }), "endElement without element");
}

TEST_F(SaxParserTest, UnknownSubtreesAreSkippedAndTheirNodesFreed)
{
    Tree t;
    RecNode* a = t.make(u"A");
    RecNode* k = a->add(t.make(u"K"));
    a->makeUnknown = [](const char16_t* name) { return SaxSerializationHelper::createDummyNode(name); };
    (void)k;
    // U holds nested elements and text, so its dummy node has to cover a whole subtree. K comes
    // after it to show that the read finds its way back to A.
    FileName f = file("<A><U x=\"1\"><V><W y=\"2\"/><W/></V>text</U><K/><U2/></A>");
    SaxSerializationHelper::readNodeTree(f, a); // warm-up: the parser's own first-use allocations
    // clear() keeps the capacity of the list, so recording the same events again does not have to
    // grow it, which would upset the count of allocations.
    t.events.list.clear();
    TestSupport::AllocationCounts counts;
    {
        TestSupport::AllocationCounter counter;
        SaxSerializationHelper::readNodeTree(f, a);
        counts = counter.counts();
    }
    EXPECT_EQ(t.events.list, (Strings{"start A", "start K", "end K", "end A"}));
    // Equal counts mean that as many blocks were freed during the second read as were allocated in
    // it; a dummy node left behind would make the first number larger.
    EXPECT_EQ(counts.allocations, counts.deallocations) << "skipped-element nodes leaked";
}

TEST_F(SaxParserTest, TruncatedXmlAbortsOpenNodesInnermostFirst)
{
    Tree t;
    RecNode* a = t.make(u"A");
    RecNode* b = a->add(t.make(u"B"));
    RecNode* c = b->add(t.make(u"C"));
    // D is complete before the input breaks off, so it gets its end and no abort; the nodes still
    // open are the ones to abort.
    b->add(t.make(u"D"));
    c->throwOnAbort = true; // must not keep B and A from their abort
    EXPECT_EQ(messageOf([&] { SaxSerializationHelper::readNodeTree(file("<A><B><D/><C x=\"1\">"), a); }),
              "errors during parse with SAX");
    EXPECT_EQ(t.events.list, (Strings{"start A", "start B", "start D", "end D", "start C", "abort C", "abort B",
                                      "abort A"}));
}

TEST_F(SaxParserTest, EveryStartedNodeGetsOneEndOrAbortOnEveryWayOut)
{
    struct Case {
        const char* what;
        const char* xml;
        // Hangs the nodes of the case under the root A; each case gets a new Tree, so its events
        // start from an empty list.
        std::function<void(Tree&, RecNode*)> setUp;
        std::string message;
        Strings events;
    } cases[] = {
        {"no handler", "<A><B><X/></B></A>", [](Tree& t, RecNode* a) { a->add(t.make(u"B")); },
         "SaxParser: no handler found for nodes of type \"X\"", {"start A", "start B", "abort B", "abort A"}},
        {"a child's readAttributes throws", "<A><B><C/></B></A>",
         [](Tree& t, RecNode* a) {
             // The exception comes from inside C's own start, so C already counts as started and
             // is aborted with the others.
             a->add(t.make(u"B"))->add(t.make(u"C"))->onStart = [] { throw std::runtime_error("bad attribute"); };
         },
         "bad attribute", {"start A", "start B", "start C", "abort C", "abort B", "abort A"}},
        {"the root's readAttributes throws", "<A><B/></A>",
         [](Tree&, RecNode* a) { a->onStart = [] { throw std::runtime_error("bad attribute"); }; }, "bad attribute",
         {"start A", "abort A"}},
        {"a node stands for another element", "<A><B></B></A>",
         [](Tree& t, RecNode* a) { a->children[u"B"] = t.make(u"X"); },
         "node type mismatch in endElement: expected \"X\", found \"B\"", {"start A", "start X", "abort X", "abort A"}},
        {"endElement throws", "<A><B/><C/></A>",
         [](Tree& t, RecNode* a) {
             // B's end has been called when it throws, so an abort on top would close it twice;
             // just A is aborted. C is never reached.
             a->add(t.make(u"B"))->onEnd = [] { throw std::runtime_error("end failed"); };
             a->add(t.make(u"C"));
         },
         "end failed", {"start A", "start B", "end B", "abort A"}},
        {"an XMLException from a node", "<A><B><C/></B></A>",
         [](Tree& t, RecNode* a) {
             // An exception of Xerces' own type is taken for a parser error even when a node threw
             // it, and comes out with the general text. The std::runtime_error of the cases above
             // keeps its own.
             a->add(t.make(u"B"))->add(t.make(u"C"))->onStart = [] {
                 throw XERCES_CPP_NAMESPACE::RuntimeException(__FILE__, __LINE__,
                                                              XERCES_CPP_NAMESPACE::XMLExcepts::Gen_ParseInProgress);
             };
         },
         "errors during parse with SAX", {"start A", "start B", "start C", "abort C", "abort B", "abort A"}},
    };
    for (const Case& c : cases) {
        Tree t;
        RecNode* a = t.make(u"A");
        c.setUp(t, a);
        EXPECT_EQ(messageOf([&] { SaxSerializationHelper::readNodeTree(file(c.xml), a); }), c.message) << c.what;
        EXPECT_EQ(t.events.list, c.events) << c.what;
        // Checks the rule itself beside the exact list, so a new case whose expected events break
        // the rule fails too.
        EXPECT_TRUE(everyStartClosedOnce(t.events.list)) << c.what;
    }
}

// Made for one element and deleted at its end or its abort, as the node
// interface allows; the live count shows a node the framework left behind.
class LiveNode : public SaxNodeRead {
public:
    LiveNode() { ++live; }
    ~LiveNode() override { --live; }
    const String& nodeName() const override { return m_name; }
    void readAttributes(SaxNodeAttributes& attrs) override
    {
        String v;
        // The node exists by now but its start fails, so it is up to abortElement to free it.
        if (attrs.getAttribute(u"bad", v)) throw std::runtime_error("bad attribute");
    }
    // Accepts children of its own name and hands over a new node without keeping a pointer to it.
    // The reader has to see that the child gets its end or its abort.
    SaxNodeRead* childNode(const char16_t* name) override { return m_name == name ? new LiveNode : nullptr; }
    // The object is gone after this call, its name included, so the reader must have finished with
    // the node before it calls here. The same goes for the abort.
    void endElement() override { delete this; }
    void abortElement() override { delete this; }

    static inline int live = 0;

private:
    String m_name{u"L"};
};

TEST_F(SaxParserTest, NodesThatDeleteThemselvesAreNotLeftBehind)
{
    const char* inputs[] = {
        "<A><L><L><X/></L></L></A>",  // no handler
        "<A><L><L bad=\"1\"/></L></A>", // a child's readAttributes throws
        "<A><L><L>",                   // truncated
    };
    for (const char* xml : inputs) {
        Tree t;
        RecNode* a = t.make(u"A");
        // These nodes are made outside the Tree, which therefore has no record of them.
        a->makeUnknown = [](const char16_t*) { return new LiveNode; };
        // The read has to fail: a complete one would close the nodes by their normal ends and say
        // nothing about aborts.
        EXPECT_NE(messageOf([&] { SaxSerializationHelper::readNodeTree(file(xml), a); }), "") << xml;
        EXPECT_EQ(LiveNode::live, 0) << xml;
        // Set back so that nodes left over from one input do not count against the next.
        LiveNode::live = 0;
    }
}

TEST_F(SaxParserTest, AbortFlagTakesEffectAtTheNextEndTag)
{
    Tree t;
    RecNode* a = t.make(u"A");
    RecNode* b = a->add(t.make(u"B"));
    RecNode* c = b->add(t.make(u"C"));
    RecNode* d = c->add(t.make(u"D"));
    b->add(t.make(u"E"));
    volatile uint8_t flag = 0;
    // The reading thread sets the flag itself, while D is being started, so the moment is the same
    // in each run.
    d->onStart = [&] { flag = 1; };
    FileName f = file("<A><B><C><D><D2/></D></C><E/></B></A>");
    d->add(t.make(u"D2"));
    // An abort by the flag is told by the return value and not by an exception.
    EXPECT_FALSE(SaxSerializationHelper::readNodeTreeAbortable(f, a, &flag));
    // The flag is set from D's start on, yet D2 still starts and ends, because its end tag is the
    // first one after that. D is then the innermost open node and is aborted first; E is never
    // started.
    EXPECT_EQ(t.events.list, (Strings{"start A", "start B", "start C", "start D", "start D2", "end D2", "abort D",
                                      "abort C", "abort B", "abort A"}));

    // Without the flag set, the same read is complete; a null flag is allowed.
    t.events.list.clear();
    // The same nodes are read again, so without removing the hook D would set the flag and stop
    // this read too.
    d->onStart = nullptr;
    flag = 0;
    EXPECT_TRUE(SaxSerializationHelper::readNodeTreeAbortable(f, a, &flag));
    EXPECT_EQ(t.events.list.back(), "end A");
    t.events.list.clear();
    EXPECT_TRUE(SaxSerializationHelper::readNodeTreeAbortable(f, a, nullptr));
    EXPECT_EQ(t.events.list.back(), "end A");

    // A flag set once the root's end tag is read finds nothing left to
    // stop: the read is whole, and says so.
    t.events.list.clear();
    a->onEnd = [&] { flag = 1; };
    EXPECT_TRUE(SaxSerializationHelper::readNodeTreeAbortable(f, a, &flag));
    EXPECT_EQ(t.events.list.back(), "end A");
    EXPECT_EQ(std::count(t.events.list.begin(), t.events.list.end(), "abort A"), 0);
}

TEST_F(SaxParserTest, ParserErrorsAndRefusedInput)
{
    TestSupport::TempDir other;
    auto secret = other.write("secret.txt", "TOPSECRET");
    // The first three are not well formed: an end tag that does not match, no root at all, and two
    // roots. The others carry a DOCTYPE, which this read refuses with the same text.
    const std::string inputs[] = {
        "<A><B></A>",
        "",
        "<A></A><A></A>",
        "<?xml version=\"1.0\"?><!DOCTYPE A [<!ENTITY e SYSTEM \"file://" + secret.string() + "\">]><A x=\"&e;\"/>",
        "<?xml version=\"1.0\"?><!DOCTYPE A SYSTEM \"file://" + secret.string() + "\"><A/>",
        "<?xml version=\"1.0\"?><!DOCTYPE A [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
        "<A x=\"&b;&b;&b;&b;&b;&b;&b;\"/>",
    };
    for (const std::string& xml : inputs) {
        Tree t;
        RecNode* a = t.make(u"A");
        a->readNames = {u"x"};
        a->add(t.make(u"B"));
        EXPECT_EQ(messageOf([&] { SaxSerializationHelper::readNodeTree(file(xml), a); }),
                  "errors during parse with SAX")
            << xml;
        for (const std::string& e : t.events.list) EXPECT_EQ(e.find("TOPSECRET"), std::string::npos);
    }
    Tree t;
    RecNode* a = t.make(u"A");
    // A file that does not exist gives the same error as one that cannot be parsed, and no node is
    // called.
    EXPECT_EQ(messageOf([&] {
                  SaxSerializationHelper::readNodeTree(FileName(W((dir / "missing.xml").string())), a);
              }),
              "errors during parse with SAX");
    EXPECT_TRUE(t.events.list.empty());
}

TEST_F(SaxParserTest, AnExternalIdentifierAloneIsAcceptedWhenAskedAndNeverLoaded)
{
    TestSupport::TempDir other;
    // A DTD that would give A a default attribute if it were read.
    auto dtd = other.write("a.dtd", "<!ATTLIST A x CDATA \"TOPSECRET\">");
    // Goes through parseFile with a handler of its own, because that call takes the rule for the
    // DOCTYPE.
    auto parse = [&](const std::string& xml, Tree& t) {
        RecNode* a = t.make(u"A");
        // With x asked for, a default value taken from the DTD would show up in the start event of
        // A, although the document does not write the attribute.
        a->readNames = {u"x"};
        return messageOf([&] {
            SaxSerializationHelper::ParseHandler handler(a);
            SaxSerializationHelper::parseFile(file(xml), &handler, XmlLimits::collection(),
                                              DoctypeRule::ExternalIdentifierOnly);
        });
    };
    const std::string system = "<!DOCTYPE A SYSTEM \"file://" + dtd.string() + "\">";
    const std::string publicId = "<!DOCTYPE A PUBLIC \"-//X//DTD A//EN\" \"file://" + dtd.string() + "\">";
    for (const std::string& doctype : {system, publicId}) {
        Tree t;
        EXPECT_EQ(parse("<?xml version=\"1.0\"?>" + doctype + "<A/>", t), "") << doctype;
        // Needed for the search below to mean something: on an empty list it would pass without
        // looking at a single event.
        EXPECT_FALSE(t.events.list.empty());
        for (const std::string& e : t.events.list) EXPECT_EQ(e.find("TOPSECRET"), std::string::npos);
    }
    // An internal subset, alone or beside the identifier, is refused before
    // it is read.
    const std::string subsets[] = {
        "<!DOCTYPE A [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><A x=\"&b;\"/>",
        "<!DOCTYPE A SYSTEM \"file://" + dtd.string() + "\" [<!ATTLIST A x CDATA \"TOPSECRET\">]><A/>",
    };
    for (const std::string& xml : subsets) {
        Tree t;
        EXPECT_EQ(parse("<?xml version=\"1.0\"?>" + xml, t), "errors during parse with SAX") << xml;
        // The refusal comes before the root element, so A is not even started.
        EXPECT_TRUE(t.events.list.empty());
    }
}

TEST_F(SaxParserTest, NodeExceptionsPassUnchanged)
{
    struct Missing : SaxNode {
        String name{u"A"};
        const String& nodeName() const override { return name; }
        void readAttributes(SaxNodeAttributes& attrs) override
        {
            String v;
            // A missing attribute is reported by false, and the node decides whether that is an
            // error. Its exception has to reach the caller with the text unchanged.
            if (!attrs.getAttribute(u"must", v)) throw std::runtime_error("missing xml attribute");
        }
        void writeAttributes(SaxNodeAttributes&) override {}
    } node;
    EXPECT_EQ(messageOf([&] { SaxSerializationHelper::readNodeTree(file("<A other=\"1\"/>"), &node); }),
              "missing xml attribute");
}

TEST_F(SaxParserTest, ReadingAttributesRefuseToBeSet)
{
    struct Setter : SaxNode {
        String name{u"A"};
        std::string seen;
        XmlValue typed;
        const String& nodeName() const override { return name; }
        void readAttributes(SaxNodeAttributes& attrs) override
        {
            attrs.getAttribute(u"n", typed);
            try {
                attrs.setAttribute(u"x", u"1");
            } catch (const SaxException& e) {
                // Caught inside the node, so the read goes on to its normal end; the text is kept
                // to be compared afterwards.
                seen = e.what();
            }
        }
        void writeAttributes(SaxNodeAttributes&) override {}
    } node;
    SaxSerializationHelper::readNodeTree(file("<A n=\" 42 \"/>"), &node);
    EXPECT_EQ(node.seen, "this class cannot be used to set xml attributes");
    // The blanks around the number in the attribute do not keep toInt() from giving 42.
    EXPECT_EQ(node.typed.toInt(), 42);
}

TEST_F(SaxParserTest, ReadDocumentDispatchesThroughTheMap)
{
    Tree t;
    SaxNodeMap map;
    RecNode* one = t.make(u"Entry");
    one->readNames = {u"V"};
    // One node serves each Entry in turn, which is why the events show it started and ended twice.
    // The root's own VERSION attribute reaches no node.
    SaxSerializationHelper::addNode(map, one);
    SaxSerializationHelper::readDocument(map, file("<HcyXML VERSION=\"3\"><Entry V=\"1\"/><Entry V=\"2\"/></HcyXML>"),
                                         u"HcyXML");
    EXPECT_EQ(t.events.list, (Strings{"start Entry V=1", "end Entry", "start Entry V=2", "end Entry"}));

    EXPECT_EQ(messageOf([&] {
                  // The map is searched with case, so the node for Entry does not serve for entry.
                  SaxSerializationHelper::readDocument(map, file("<HcyXML><entry/></HcyXML>"), u"HcyXML");
              }),
              "SaxParser: no handler found for nodes of type \"entry\"");
    // The root is checked against the name given to readDocument, since the map holds nodes just
    // for the level below it.
    EXPECT_EQ(messageOf([&] { SaxSerializationHelper::readDocument(map, file("<Other/>"), u"HcyXML"); }),
              "SaxParser: root element has the wrong type: expected \"HcyXML\", found \"Other\"");
}

} // namespace
