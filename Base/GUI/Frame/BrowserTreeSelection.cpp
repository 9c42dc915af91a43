/*
 * Keeps one replaceable callback in a function-local static and answers the selection question
 * through it, giving nullopt instead of calling an empty one.
 */
#include "Base/GUI/Frame/BrowserTreeSelection.h"

#include <utility>

namespace {

BrowserTreeNodeKindSource& source()
{
    static BrowserTreeNodeKindSource registered;
    return registered;
}

} // namespace

void setBrowserTreeNodeKindSource(BrowserTreeNodeKindSource kindSource) { source() = std::move(kindSource); }

std::optional<int32_t> selectedBrowserTreeNodeKind()
{
    const BrowserTreeNodeKindSource& registered = source();
    if (!registered) return std::nullopt;
    return registered();
}
