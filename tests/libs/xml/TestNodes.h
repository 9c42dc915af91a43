/*
 * Builds trees of scripted nodes for a test to read into or write from. Tree::make creates a node
 * bound to the tree's event list, RecNode::add links it under a parent, and the public fields, set
 * beforehand, decide which attributes are fetched, what is written and where an exception is
 * thrown. Reading leaves start, end and abort lines in Events, which everyStartClosedOnce then
 * replays as a stack. Nodes hold raw pointers to the list and to one another, so the Tree must
 * outlive their use.
 */
#pragma once
// Recording nodes for the SAX framework tests: every call a node receives is
// appended to a shared event list, so tests compare whole call sequences.

#include "libs/xml/SaxNode.h"
#include "libs/xml/SaxWriter.h"
#include "libs/xml/XmlDocument.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace XmlTest {

using Hcy::GP::String;

struct Events {
    std::vector<std::string> list;
    void add(std::string e) { list.push_back(std::move(e)); }
};

class RecNode : public SaxNode {
public:
    RecNode(const String& name, Events* events) : m_name(name), m_events(events) {}

    const String& nodeName() const override { return m_name; }

    // ---- reading
    void readAttributes(SaxNodeAttributes& attrs) override
    {
        std::string e = "start " + Hcy::GP::toUtf8(m_name);
        // Only names in readNames are asked for, in that order, and an absent one adds nothing:
        // with readNames {a, b} and only b="2" present, node N logs "start N b=2".
        for (const String& a : readNames) {
            String v;
            if (attrs.getAttribute(a, v)) {
                read[a] = v;
                e += " " + Hcy::GP::toUtf8(a) + "=" + Hcy::GP::toUtf8(v);
            }
        }
        m_events->add(e);
        if (onStart) onStart();
    }
    SaxNodeRead* childNode(const char16_t* name) override
    {
        auto it = children.find(String(name));
        // A registered child wins; makeUnknown is the fallback for other names.
        if (it != children.end()) return it->second;
        if (makeUnknown) return makeUnknown(name);
        return nullptr;
    }
    void endElement() override
    {
        m_events->add("end " + Hcy::GP::toUtf8(m_name));
        if (onEnd) onEnd();
    }
    void abortElement() override
    {
        m_events->add("abort " + Hcy::GP::toUtf8(m_name));
        // Thrown after the event is logged, so the list still shows the abort.
        if (throwOnAbort) throw std::runtime_error("abort failed");
    }

    // ---- writing
    void writeAttributes(SaxNodeAttributes& attrs) override
    {
        for (auto& [n, v] : toWrite) attrs.setAttribute(n, v);
    }
    void writeChildren(SaxWriter& writer) override
    {
        for (RecNode* c : order) writer.writeNode(c);
        if (throwInChildren) throw std::runtime_error("node failed");
    }

    RecNode* add(RecNode* child)
    {
        // A second child of the same name replaces the first for reading, but both stay in order
        // and are written.
        children[child->nodeName()] = child;
        order.push_back(child);
        return child;
    }

    std::vector<String> readNames;
    std::map<String, String> read;
    std::map<String, SaxNodeRead*> children;
    std::vector<RecNode*> order;
    std::vector<std::pair<String, String>> toWrite;
    std::function<SaxNodeRead*(const char16_t*)> makeUnknown;
    std::function<void()> onStart;
    std::function<void()> onEnd;
    bool throwOnAbort = false;
    bool throwInChildren = false;

private:
    String m_name;
    Events* m_events;
};

// Every node that started ("start N ...") got exactly one "end N" or
// "abort N", innermost first.
inline ::testing::AssertionResult everyStartClosedOnce(const std::vector<std::string>& events)
{
    std::vector<std::string> open;
    for (const std::string& e : events) {
        const size_t space = e.find(' ');
        const std::string kind = e.substr(0, space);
        // In "start N a=1" the spaces are at 5 and 7, so the length is 7 - 5 - 1 = 1. With no
        // second space, npos keeps the length huge and substr stops at the end of the string.
        const std::string name = e.substr(space + 1, e.find(' ', space + 1) - space - 1);
        if (kind == "start") {
            open.push_back(name);
        } else if (open.empty() || open.back() != name) {
            return ::testing::AssertionFailure() << "\"" << e << "\" closes no open node";
        } else {
            open.pop_back();
        }
    }
    if (!open.empty()) return ::testing::AssertionFailure() << open.back() << " was never closed";
    return ::testing::AssertionSuccess();
}

// Owns the nodes of one test.
struct Tree {
    // Nodes keep this member's address, so a Tree must not be moved once make has been called.
    Events events;
    std::vector<std::unique_ptr<RecNode>> nodes;
    RecNode* make(const char16_t* name)
    {
        nodes.push_back(std::make_unique<RecNode>(String(name), &events));
        return nodes.back().get();
    }
};

} // namespace XmlTest
