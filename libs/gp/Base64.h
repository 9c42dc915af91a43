#pragma once
// Base64 of bytes: the standard alphabet and "=" padding, on one line (no
// line breaks). The one encoder of the program: XML values, track keys and
// the HTTP client's Basic credentials all use it.

#include <cstddef>
#include <string>
#include <string_view>

namespace Hcy::GP {

// 4 characters for every 3 bytes or part of them; empty for no bytes.
std::string toBase64(const void* bytes, size_t length);
inline std::string toBase64(std::string_view bytes) { return toBase64(bytes.data(), bytes.size()); }

} // namespace Hcy::GP
