#pragma once
// The browser tree's selection as the application asks about it: the kind
// of the node selected in the browser's tree (cruise mode plays only the
// lists of some kinds). The browser form registers where its answer comes
// from when it is built and unregisters when it goes; while none is
// registered the program has no browser tree and there is no selection to
// judge.
//
// GUI thread.

#include <cstdint>
#include <functional>
#include <optional>

// Answers the kind of the node selected now.
using BrowserTreeNodeKindSource = std::function<int32_t()>;

// Registers the source; an empty one unregisters.
void setBrowserTreeNodeKindSource(BrowserTreeNodeKindSource source);
// The selected node's kind; none while no browser tree is registered.
std::optional<int32_t> selectedBrowserTreeNodeKind();
