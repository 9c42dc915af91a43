#pragma once
// The clipboard and the drag data over X selections (ICCCM).
//
// Owning: setClipboard takes CLIPBOARD with a server time stamp and answers
// requests for TARGETS, TIMESTAMP and the targets of the formats it holds:
// text as UTF8_STRING, "text/plain;charset=utf-8" and STRING (Latin-1, "?"
// for any other character), a file list as text/uri-list (UriList.h), any
// other registered format under its name. Data above the server's request
// limit goes in INCR steps. A transfer whose requestor stops taking its
// steps is dropped after a few seconds; another owner (SelectionClear)
// frees our data.
//
// Reading: the best target the owner lists (for text UTF8_STRING, then
// "text/plain;charset=utf-8", then STRING), converted into our property
// and read in a loop nested in the GUI thread's: the other windows keep
// their events. INCR replies are read step by step; text is made UTF-16
// step by step while the owner sends the next one. The wait ends after
// two seconds without progress, and the read fails once the data passes
// 256 MiB or the reply has the wrong type or format.
//
// GUI thread only.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libs/uia/DataObject.h"

union _XEvent;

namespace Hcy::UIA::DETAIL {

class WindowSystemX11;

class IncomingText;

class SelectionsX11 {
public:
    static constexpr size_t MaximumSize = size_t(256) << 20;
    static constexpr std::chrono::milliseconds Patience{2000};

    explicit SelectionsX11(WindowSystemX11& system);
    ~SelectionsX11();
    SelectionsX11(const SelectionsX11&) = delete;
    SelectionsX11& operator=(const SelectionsX11&) = delete;

    // Events of the selection window, selection requests and the property
    // changes of INCR transfers; true when the event was ours.
    bool handleEvent(const _XEvent& event);

    // Owns the selection for the object (a server time is fetched when
    // `time` is 0); false when the server gave it to nobody.
    bool own(unsigned long selection, std::shared_ptr<DataObject> object, unsigned long time = 0);
    void disown(unsigned long selection);
    bool owns(unsigned long selection) const;
    unsigned long clipboardAtom() const { return m_clipboard; }

    // The owner's data of the format as an object offering it; null when
    // the owner has none or does not answer.
    std::shared_ptr<DataObject> fetch(unsigned long selection, uint16_t formatId, unsigned long time);
    // The owner's text straight into a string (no block in between); false
    // when the owner has no text or does not answer (`text` unchanged).
    bool fetchText(unsigned long selection, unsigned long time, Hcy::GP::String& text);
    // The targets the owner lists (TARGETS); empty when it does not answer.
    std::vector<unsigned long> fetchTargets(unsigned long selection, unsigned long time);

    // The targets that carry a format, best first.
    std::vector<unsigned long> targetsFor(uint16_t formatId) const;
    // The format a target carries (0: none of ours).
    uint16_t formatOfTarget(unsigned long target) const;
    unsigned long internAtom(const std::string& name) const;

    // The chunk size of INCR transfers (the server's request limit); tests
    // may lower it.
    void setChunkSize(size_t bytes) { m_chunk = bytes; }
    size_t chunkSize() const { return m_chunk; }
    // The hidden window requests are made from.
    uint64_t window() const { return m_window; }
    // A time stamp of the server (a property change on our window).
    unsigned long serverTime();

private:
    struct Owned;
    struct Outgoing;
    struct Incoming;

    void answerRequest(const _XEvent& event);
    bool convertFor(Owned& owned, unsigned long target, std::string& bytes, unsigned long& type, int& format);
    void sendNextChunk(Outgoing& transfer);
    void dropStaleTransfers();
    bool request(unsigned long selection, unsigned long target, unsigned long time, Incoming& in);
    // The targets carrying the format that the owner lists, best first
    // (all of them when its list cannot be read); false when the owner
    // does not answer at all.
    bool offeredTargets(unsigned long selection, uint16_t formatId, unsigned long time,
                        std::vector<unsigned long>& order);
    bool isTextTarget(unsigned long target) const;
    void received(const _XEvent& event);
    void incrStep(const _XEvent& event);
    // Reads and deletes our property: false for too much data or a step of
    // another type or format than the first.
    bool takeProperty(Incoming& in, bool append);

    WindowSystemX11& m_system;
    uint64_t m_window = 0;
    unsigned long m_clipboard = 0, m_targets = 0, m_timestamp = 0, m_multiple = 0, m_incr = 0, m_utf8 = 0,
                  m_textPlain = 0, m_string = 0, m_uriList = 0, m_property = 0, m_timeProperty = 0, m_atom = 0,
                  m_integer = 0;
    size_t m_chunk = 0;
    std::vector<std::unique_ptr<Owned>> m_owned;
    std::vector<std::unique_ptr<Outgoing>> m_outgoing;
    Incoming* m_incoming = nullptr;
};

// Text that arrives in pieces (the steps of an INCR transfer), made UTF-16
// as each piece comes: the work overlaps the owner's sending of the next
// piece, and the text is written once, into the string handed on. The
// result is that of decoding the whole at once: UTF-8 as
// GP::String::appendUtf8 decodes it (a sequence cut by a piece's end waits
// for the rest), Latin-1 widened; either ends at the first zero byte.
// The text is held to the selections' size limit as UTF-16 as well.
class IncomingText {
public:
    static constexpr size_t MaximumUnits = SelectionsX11::MaximumSize / 2;

    // Before the first piece: the encoding, and the bytes expected (room is
    // reserved for as many units, at least for the first piece of
    // `pieceBytes`, and within the limit with that piece beside it).
    void start(bool latin1, size_t expectedBytes, size_t pieceBytes = 0);
    bool started() const { return m_started; }
    // False, taking nothing, when the text with this piece could pass the
    // limit (a byte never gives more than one unit).
    bool add(const unsigned char* bytes, size_t count);
    // The bytes the next piece may have so that the text, the piece and a
    // grown text beside the old one stay within the selections' limit.
    size_t pieceRoom() const;
    // The text (once): a sequence still waiting is decoded as it stands.
    Hcy::GP::String finish();

private:
    void decodeUtf8(const unsigned char* bytes, size_t count);
    // Appends the bytes as units (with `asciiOnly` up to the first byte
    // with the top bit or zero); answers how many were taken.
    size_t widen(const unsigned char* bytes, size_t count, bool asciiOnly);
    // Grows the string without the library's doubling past the limit, the
    // old string, the new one and a piece of `pieceBytes` held at once.
    void makeRoom(size_t units, size_t pieceBytes);

    Hcy::GP::String m_text;
    unsigned char m_waiting[4] = {};
    size_t m_waitingCount = 0;
    bool m_started = false;
    bool m_latin1 = false;
    bool m_ended = false; // a zero byte came
};

// A transfer holds at most SelectionsX11::MaximumSize bytes at once. The
// largest next piece for a store of `capacityBytes` of which `usedBytes`
// are used, each piece byte taking `bytesPerByte` of the store: in place,
// or with the store grown to just what it needs beside the old one.
size_t transferPieceRoom(size_t capacityBytes, size_t usedBytes, size_t bytesPerByte);
// The capacity (in items of `bytesPerItem`) a store grows to for `needed`
// items while a piece of `pieceBytes` is held: doubled where the old store,
// the new one and the piece fit the limit together, else just `needed`.
size_t transferGrowth(size_t capacity, size_t needed, size_t pieceBytes, size_t bytesPerItem);

// Registers the X clipboard as the library's clipboard (DataObject.h);
// the display connection does this while it is open.
void registerClipboardBackendX11(bool on);

} // namespace Hcy::UIA::DETAIL
