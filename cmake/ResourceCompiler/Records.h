#pragma once
// A record written by one of the toolkit's writers (or a writer of the
// compiler's own), as bytes.

#include "libs/gp/BinaryStream.h"
#include "libs/gp/MemoryStorage.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace ResourceCompiler {

// The bytes `write` puts into a memory stream; `write` answers whether the
// stream took everything.
template <class Write>
std::vector<uint8_t> record(Write write)
{
    Hcy::GP::MemoryStream stream;
    stream.memory().allocate(Hcy::GP::StorageModeWrite, 0, 4096);
    if (!write(static_cast<Hcy::GP::Stream&>(stream))) throw std::runtime_error("a record could not be written to memory");
    const auto length = size_t(stream.memory().getPosition64());
    return std::vector<uint8_t>(stream.memory().data(), stream.memory().data() + length);
}

} // namespace ResourceCompiler
