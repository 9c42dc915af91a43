// The file side of the SAX framework: the input source that feeds the parser
// from a file storage, and the file forms of the write functions.

#include "libs/xml/SaxParseHandler.h"
#include "libs/xml/SaxParserInternal.h"
#include "libs/xml/SaxWriterImpl.h"
#include "libs/xml/XercesSupport.h"
#include "libs/xml/XmlReadGuard.h"

#include "libs/gp/FileName.h"
#include "libs/gp/FileStorage.h"

#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/sax/InputSource.hpp>

#include <functional>
#include <memory>

using namespace XERCES_CPP_NAMESPACE;
using Hcy::GP::FileName;
using Hcy::GP::FileStorage;

namespace {

// Feeds the parser from a file opened for reading. A file larger than the
// guard's limit is refused before its first byte is read.
class XercesInputSource : public InputSource {
public:
    XercesInputSource(const FileName& file, HcyXmlInternal::XmlReadGuard& guard) : m_file(file), m_guard(guard) {}

    class XercesStream : public BinInputStream {
    public:
        bool open(const FileName& file)
        {
            m_storage.open(file, Hcy::GP::StorageModeRead);
            return m_storage.isGood();
        }
        int64_t size() { return Hcy::GP::storageSize64(m_storage); }
        XMLFilePos curPos() const override
        {
            return XMLFilePos(const_cast<FileStorage&>(m_storage).getPosition64());
        }
        XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override
        {
            if (!m_storage.isGood()) return 0;
            uint32_t want = maxToRead > 0x40000000u ? 0x40000000u : uint32_t(maxToRead);
            return m_storage.read(toFill, want);
        }
        const XMLCh* getContentType() const override { return nullptr; }

    private:
        FileStorage m_storage;
    };

    BinInputStream* makeStream() const override
    {
        auto stream = std::make_unique<XercesStream>();
        if (!stream->open(m_file)) return nullptr; // the parser counts a fatal error
        const int64_t size = stream->size();
        if (size > 0 && !m_guard.admitSize(uint64_t(size))) return nullptr;
        return stream.release();
    }

private:
    FileName m_file;
    HcyXmlInternal::XmlReadGuard& m_guard;
};

bool writeToFile(const FileName& file, const std::function<bool(Hcy::GP::IStorage&)>& write)
{
    FileStorage storage;
    if (!storage.open(file, Hcy::GP::StorageModeWrite) || !storage.isGood()) return false;
    bool ok = false;
    try {
        ok = write(storage);
    } catch (...) {
        storage.flush();
        storage.close(); // the file keeps what was written so far
        throw;
    }
    // Buffered bytes meet a full disk only here.
    ok = storage.flush() && ok && storage.isGood();
    ok = storage.close() && ok;
    return ok;
}

} // namespace

namespace SaxSerializationHelper {

void parseFile(const FileName& file, HandlerBase* handler, const XmlLimits& limits, DoctypeRule doctype)
{
    HcyXmlInternal::requirePlatform();
    HcyXmlInternal::XmlReadGuard guard(limits);
    XercesInputSource source(file, guard);
    parseInputSource(source, handler, guard, doctype);
}

bool writeNodeTree(const FileName& file, SaxNodeWrite* root)
{
    return writeToFile(file, [&](Hcy::GP::IStorage& s) { return writeNodeTree(s, root); });
}

bool writeDocument(const SaxNodeMap& nodes, const FileName& file, const Hcy::GP::String& rootName, int32_t version)
{
    return writeToFile(file, [&](Hcy::GP::IStorage& s) { return writeDocument(nodes, s, rootName, version); });
}

} // namespace SaxSerializationHelper
