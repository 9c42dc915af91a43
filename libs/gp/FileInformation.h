#pragma once
// What getFileInformation reports about a file or folder.

#include <cstdint>

#include <boost/date_time/posix_time/ptime.hpp>

namespace Hcy::GP {

struct FileInformation {
    enum Attribute : uint32_t {
        ReadOnly = 1u << 0,
        Hidden = 1u << 1,   // never set on Linux: there is no hidden attribute
        System = 1u << 2,   // never set on Linux
    };

    boost::posix_time::ptime created;    // UTC; the birth time where the file system keeps one, else the last write
    boost::posix_time::ptime modified;   // UTC, last write
    boost::posix_time::ptime accessed;   // UTC, last access
    uint64_t size = 0;                   // bytes (0 for a folder)
    uint32_t sizeKiB = 0;                // (size + 512) / 1024
    uint32_t sizeLow = 0;                // low 32 bits of the size in bytes
    uint32_t attributes = 0;             // Attribute bits only
};

} // namespace Hcy::GP
