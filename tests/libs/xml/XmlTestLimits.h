#pragma once
// What the tests of documents read past their limits share.
#include <cstddef>
#include <string>

#include "libs/xml/XmlLimits.h"

namespace XmlTest {

// Small enough that a test crosses each bound with a few bytes.
inline constexpr XmlLimits kSmall{4096, 8, 64, 8};

// `s` written `n` times over.
inline std::string repeat(const std::string& s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

} // namespace XmlTest
