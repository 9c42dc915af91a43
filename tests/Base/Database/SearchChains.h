#pragma once
// Comparing parsed search chains node by node, for the parser's tests.

#include "Base/Database/SearchExpression.h"

namespace SearchTest {

// Whether two chains hold the same conditions joined the same way.
inline bool sameChain(const SearchExpression& a, const SearchExpression& b)
{
    const SearchExpression* x = &a;
    const SearchExpression* y = &b;
    for (; x && y; x = x->getNext(), y = y->getNext()) {
        if (x->getField() != y->getField() || x->getOperator() != y->getOperator() ||
            x->getValueMode() != y->getValueMode() || x->getText() != y->getText() ||
            x->getNumber() != y->getNumber() || (x->getNext() && x->getConnective() != y->getConnective()))
            return false;
    }
    return !x && !y;
}

} // namespace SearchTest
