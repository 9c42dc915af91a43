#include "libs/xml/XercesSupport.h"

#include "libs/xml/XmlReadGuard.h"

#include <xercesc/util/BinInputStream.hpp>

#include <memory>

using namespace XERCES_CPP_NAMESPACE;

namespace HcyXmlInternal {

namespace {

// Hands the parser the bytes of another stream that the guard lets pass;
// after a refusal the parser sees the end of its input.
class GuardedStream : public BinInputStream {
public:
    GuardedStream(BinInputStream* stream, XmlReadGuard& guard) : m_stream(stream), m_guard(guard) {}

    XMLFilePos curPos() const override { return m_position; }
    XMLSize_t readBytes(XMLByte* const toFill, const XMLSize_t maxToRead) override
    {
        if (m_guard.refused()) return 0;
        const XMLSize_t read = m_stream->readBytes(toFill, maxToRead);
        const XMLSize_t passed = m_guard.pass(toFill, read);
        m_position += passed;
        return passed;
    }
    const XMLCh* getContentType() const override { return m_stream->getContentType(); }

private:
    std::unique_ptr<BinInputStream> m_stream;
    XmlReadGuard& m_guard;
    XMLFilePos m_position = 0;
};

} // namespace

GuardedInputSource::GuardedInputSource(InputSource& source, XmlReadGuard& guard) : m_source(source), m_guard(guard)
{
    setSystemId(source.getSystemId());
    setPublicId(source.getPublicId());
    if (source.getEncoding()) setEncoding(source.getEncoding());
}

BinInputStream* GuardedInputSource::makeStream() const
{
    if (m_guard.refused()) return nullptr;
    BinInputStream* stream = m_source.makeStream();
    if (!stream) return nullptr; // the parser counts a fatal error
    return new GuardedStream(stream, m_guard);
}

std::string narrowMessage(const XMLCh* message)
{
    return message ? Hcy::GP::toUtf8(Hcy::GP::String(w(message))) : std::string();
}

} // namespace HcyXmlInternal
