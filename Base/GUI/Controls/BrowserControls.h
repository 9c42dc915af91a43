#pragma once
// The browser's folder tree ("Sorvane.SorvaneTreeControl") as the form
// factory makes it; the track list is Base/GUI/Browser/SorvaneListControl.h.
// It is the toolkit's tree view with one change: a batch of node changes
// (a category group of thousands of values, a playlist branch) is laid out
// once at its end instead of after every node, so the content size the pane
// reports is the one cached at the last layout. The browser tree
// (Base/GUI/Browser/BrowserStdTree.h) fills it with its nodes.
//
// GUI thread only.

#include "libs/tkl/TreeControl.h"

#include <cstdint>

class SorvaneTreeControl : public Hcy::TKL::TreeControl {
public:
    SorvaneTreeControl() { setTypeName(registeredTypeName()); }
    static const char* registeredTypeName() { return "Sorvane.SorvaneTreeControl"; }
    static Hcy::TKL::Control* create() { return new SorvaneTreeControl; }

    // Forms hold the type with the common control record only; the browser
    // tree sets the look itself when it takes the control.
    bool read(Hcy::GP::Stream& stream) override { return Hcy::TKL::Control::read(stream); }
    bool write(Hcy::GP::Stream& stream) const override { return Hcy::TKL::Control::write(stream); }

    // Nested: only the outermost end lays the tree out (once, whatever was
    // changed meanwhile).
    void beginUpdate() { ++m_batch; }
    void endUpdate()
    {
        if (m_batch > 0 && --m_batch == 0 && m_pending) {
            m_pending = false;
            Hcy::TKL::TreeControl::invalidate(m_pendingMask);
            m_pendingMask = 0;
        }
    }
    bool inUpdate() const { return m_batch > 0; }

    void invalidate(uint32_t mask = 0) override
    {
        if (m_batch > 0) {
            m_pending = true;
            m_pendingMask |= mask;
            return;
        }
        Hcy::TKL::TreeControl::invalidate(mask);
    }

private:
    int32_t m_batch = 0;
    bool m_pending = false;
    uint32_t m_pendingMask = 0;
};

// Holds a batch for a scope.
class SorvaneTreeUpdate {
public:
    explicit SorvaneTreeUpdate(SorvaneTreeControl* tree) : m_tree(tree)
    {
        if (m_tree) m_tree->beginUpdate();
    }
    ~SorvaneTreeUpdate()
    {
        if (m_tree) m_tree->endUpdate();
    }
    SorvaneTreeUpdate(const SorvaneTreeUpdate&) = delete;
    SorvaneTreeUpdate& operator=(const SorvaneTreeUpdate&) = delete;

private:
    SorvaneTreeControl* m_tree;
};
