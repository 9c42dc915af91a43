#pragma once
// The floors the file benchmarks compare with, on the same bytes:
//   - a bare Xerces-C SAX2 parse of a file: namespaces, validation and
//     external DTDs off, a handler that only counts the elements (the least
//     any reader of the file does);
//   - a bare write of bytes to a file, and the same written to a temporary
//     beside the target, flushed to disk, renamed over the target and the
//     folder flushed: what every save that replaces a file must do.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

namespace BareFileBaselines {

class CountingHandler : public XERCES_CPP_NAMESPACE::DefaultHandler {
public:
    void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const,
                      const XERCES_CPP_NAMESPACE::Attributes&) override
    {
        ++elements;
    }
    uint64_t elements = 0;
};

// The elements of the file (the root included); 0 when it does not parse.
// The Xerces platform must be initialised (ensureXMLPlatform).
inline uint64_t parseXerces(const std::string& path)
{
    using namespace XERCES_CPP_NAMESPACE;
    std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader());
    reader->setFeature(XMLUni::fgSAX2CoreNameSpaces, false);
    reader->setFeature(XMLUni::fgSAX2CoreValidation, false);
    reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    CountingHandler handler;
    reader->setContentHandler(&handler);
    reader->setErrorHandler(&handler);
    try {
        reader->parse(path.c_str());
    } catch (...) {
        return 0;
    }
    return handler.elements;
}

// Writes all of `bytes` through one descriptor; false on any failure.
inline bool writeAllTo(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The bytes written to the file, nothing else.
inline bool writeBare(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = writeAllTo(fd, bytes);
    return ::close(fd) == 0 && ok;
}

// The bytes written to a temporary beside the file, flushed, renamed over
// it, and the folder flushed.
inline bool writeSyncRename(const std::string& path, const std::string& bytes)
{
    const std::string temp = path + ".bare-tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = writeAllTo(fd, bytes);
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ok = ::fsync(dir) == 0 && ok;
        ::close(dir);
    }
    return ok;
}

} // namespace BareFileBaselines
