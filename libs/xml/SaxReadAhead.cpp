// The abortable read of a large file on two threads: the parser scans the
// file on a helper thread and records its element events in chunks; the
// calling thread plays them to the node tree in document order. The nodes
// never leave the calling thread (the collection's nodes need the thread
// that owns the collection), and the read ends exactly as a read on one
// thread would: the same node calls in the same order, the same exception
// or result, the parser's problems logged at the same point (after every
// event before them). A node's failure or a stop ends the parser at its next
// element; what it read ahead is dropped unseen.

#include "libs/xml/SaxParseHandler.h"
#include "libs/xml/SaxParserInternal.h"

#include "libs/gp/FileName.h"
#include "libs/gp/FileSystem.h"

#include <xercesc/util/XMLString.hpp>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

using namespace XERCES_CPP_NAMESPACE;

namespace SaxSerializationHelper {

namespace {

std::atomic<uint64_t> g_readAheadFrom{uint64_t(1) << 20};

// Element events of a stretch of the document; texts are copied into one
// buffer, each ended by a 0.
struct Chunk {
    enum Kind : uint8_t { Start, End, Fatal };
    struct Event {
        Kind kind;
        uint32_t name;
        uint32_t firstAttribute;
        uint32_t attributes;
    };
    std::vector<Event> events;
    std::vector<uint32_t> attributes; // name and value offsets, in pairs
    std::vector<XMLCh> text;

    uint32_t add(const XMLCh* s)
    {
        const uint32_t at = uint32_t(text.size());
        const XMLSize_t length = s ? XMLString::stringLen(s) : 0;
        if (length) text.insert(text.end(), s, s + length);
        text.push_back(0);
        return at;
    }
    void clear()
    {
        events.clear();
        attributes.clear();
        text.clear();
    }
};

// Enough events that a hand-over costs nothing per element, few enough
// that the threads overlap from the first tracks on.
constexpr size_t kEventsPerChunk = 2048;
constexpr size_t kChunksAhead = 8;

// The chunks from the parser to the player, and the parser's end.
class ChunkQueue {
public:
    // False when the player stopped: the parser ends.
    bool push(std::unique_ptr<Chunk> chunk)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [&] { return m_full.size() < kChunksAhead || m_stopped; });
        if (m_stopped) return false;
        m_full.push_back(std::move(chunk));
        m_changed.notify_all();
        return true;
    }
    // The next chunk; null once the parser ended and every chunk was taken.
    std::unique_ptr<Chunk> pop()
    {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait(hold, [&] { return !m_full.empty() || m_ended; });
        if (m_full.empty()) return nullptr;
        std::unique_ptr<Chunk> chunk = std::move(m_full.front());
        m_full.pop_front();
        m_changed.notify_all();
        return chunk;
    }
    std::unique_ptr<Chunk> spare()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_spare.empty()) return std::make_unique<Chunk>();
        std::unique_ptr<Chunk> chunk = std::move(m_spare.back());
        m_spare.pop_back();
        return chunk;
    }
    void giveBack(std::unique_ptr<Chunk> chunk)
    {
        chunk->clear();
        std::lock_guard<std::mutex> hold(m_lock);
        m_spare.push_back(std::move(chunk));
    }
    void stop()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopped = true;
        m_changed.notify_all();
    }
    bool stopped()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_stopped;
    }
    void end()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_ended = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<Chunk>> m_full;
    std::vector<std::unique_ptr<Chunk>> m_spare;
    bool m_stopped = false;
    bool m_ended = false;
};

// Thrown into the parser when the player has stopped.
struct PlayerStopped {};

// The parser's handler on the helper thread: records, never interprets.
class RecordingHandler : public HandlerBase {
public:
    explicit RecordingHandler(ChunkQueue& queue) : m_queue(queue), m_chunk(queue.spare()) {}

    void startElement(const XMLCh* const name, AttributeList& attributes) override
    {
        Chunk& c = *m_chunk;
        const XMLSize_t count = attributes.getLength();
        Chunk::Event event{Chunk::Start, c.add(name), uint32_t(c.attributes.size()), uint32_t(count)};
        for (XMLSize_t i = 0; i < count; ++i) {
            c.attributes.push_back(c.add(attributes.getName(i)));
            c.attributes.push_back(c.add(attributes.getValue(i)));
        }
        c.events.push_back(event);
        if (c.events.size() >= kEventsPerChunk) handOver();
    }
    void endElement(const XMLCh* const name) override
    {
        m_chunk->events.push_back({Chunk::End, m_chunk->add(name), 0, 0});
        if (m_chunk->events.size() >= kEventsPerChunk) handOver();
    }
    // As the node handler: counted by the parser, which stops after it.
    void fatalError(const SAXParseException&) override { m_chunk->events.push_back({Chunk::Fatal, 0, 0, 0}); }

    // What is recorded and not handed over yet.
    void handOver()
    {
        if (m_chunk->events.empty()) return;
        if (!m_queue.push(std::move(m_chunk))) throw PlayerStopped{};
        m_chunk = m_queue.spare();
    }

private:
    ChunkQueue& m_queue;
    std::unique_ptr<Chunk> m_chunk;
};

// A recorded start tag's attributes, as the parser's list gave them.
class RecordedAttributes : public AttributeList {
public:
    RecordedAttributes(const Chunk& chunk, const Chunk::Event& event) : m_chunk(chunk), m_event(event) {}

    XMLSize_t getLength() const override { return m_event.attributes; }
    const XMLCh* getName(const XMLSize_t index) const override { return textAt(index, 0); }
    const XMLCh* getType(const XMLSize_t index) const override { return index < m_event.attributes ? kCdata : nullptr; }
    const XMLCh* getValue(const XMLSize_t index) const override { return textAt(index, 1); }
    const XMLCh* getType(const XMLCh* const name) const override { return find(name) ? kCdata : nullptr; }
    const XMLCh* getValue(const XMLCh* const name) const override { return find(name); }
    const XMLCh* getValue(const char* const name) const override
    {
        XMLCh* wide = XMLString::transcode(name);
        const XMLCh* found = find(wide);
        XMLString::release(&wide);
        return found;
    }

private:
    static constexpr XMLCh kCdata[] = {u'C', u'D', u'A', u'T', u'A', 0};

    const XMLCh* textAt(XMLSize_t index, int which) const
    {
        if (index >= m_event.attributes) return nullptr;
        return m_chunk.text.data() + m_chunk.attributes[m_event.firstAttribute + 2 * index + which];
    }
    const XMLCh* find(const XMLCh* name) const
    {
        for (XMLSize_t i = 0; name && i < m_event.attributes; ++i)
            if (XMLString::equals(textAt(i, 0), name)) return textAt(i, 1);
        return nullptr;
    }

    const Chunk& m_chunk;
    const Chunk::Event& m_event;
};

uint64_t fileSize(const Hcy::GP::FileName& file)
{
    struct stat info {};
    if (::stat(Hcy::GP::pathToNative(file.fullPath()).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return uint64_t(info.st_size);
}

} // namespace

void setReadAheadFrom(uint64_t bytes)
{
    g_readAheadFrom.store(bytes, std::memory_order_relaxed);
}

bool readNodeTreeAhead(const Hcy::GP::FileName& file, AbortableParseHandler& handler, const XmlLimits& limits)
{
    if (fileSize(file) < g_readAheadFrom.load(std::memory_order_relaxed)) return false;
    ChunkQueue queue;
    std::exception_ptr parserFailure;
    std::vector<Hcy::GP::String> problems;
    std::thread parser;
    try {
        parser = std::thread([&] {
            const DeferredParseProblems deferred(problems);
            try {
                RecordingHandler recorder(queue);
                try {
                    parseFile(file, &recorder, limits);
                } catch (const PlayerStopped&) {
                    throw;
                } catch (...) {
                    // What came before the failure is played before it.
                    parserFailure = std::current_exception();
                }
                recorder.handOver();
            } catch (...) {
                // The player stopped (or a chunk could not be made): it
                // no longer listens.
                if (!parserFailure) parserFailure = std::current_exception();
            }
            queue.end();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the caller reads on its own thread.
        return false;
    }
    try {
        while (std::unique_ptr<Chunk> chunk = queue.pop()) {
            const Chunk& c = *chunk;
            for (const Chunk::Event& event : c.events) {
                const XMLCh* name = c.text.data() + event.name;
                if (event.kind == Chunk::Start) {
                    RecordedAttributes attributes(c, event);
                    handler.startElement(name, attributes);
                } else if (event.kind == Chunk::End) {
                    handler.endElement(name);
                } else {
                    handler.abortAll();
                }
            }
            queue.giveBack(std::move(chunk));
        }
    } catch (...) {
        queue.stop();
        parser.join();
        throw;
    }
    parser.join();
    for (const Hcy::GP::String& problem : problems) logParseProblem(problem.c_str());
    if (parserFailure) std::rethrow_exception(parserFailure);
    return true;
}

} // namespace SaxSerializationHelper
