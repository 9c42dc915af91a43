#pragma once
// Bounds on one XML read. Every reading path (the DOM document and the SAX
// reads) holds a document to the limits of its file kind before the parser
// buffers anything beyond them, so a hostile or damaged file costs memory
// and time in proportion to the limits, not to its size. A document that
// breaks one is refused as a whole with a message naming the limit.
//
// Each kind's figures lie far above any real file of that kind; the sizes
// are counted in bytes of the document's own encoding.

#include <cstdint>

// How a reader meets a DOCTYPE. Refuse: any DOCTYPE ends the parse.
// ExternalIdentifierOnly: a DOCTYPE that only names an external DTD (which
// is never loaded) is passed over; one with an internal subset is refused
// before the subset is read.
enum class DoctypeRule { Refuse, ExternalIdentifierOnly };

struct XmlLimits {
    // The whole document.
    uint64_t maxDocumentBytes;
    // Elements open at once; the root element is level 1.
    uint32_t maxDepth;
    // One attribute value, text run, element or attribute name, comment,
    // CDATA section or processing instruction.
    uint32_t maxTokenBytes;
    // Attributes on one element.
    uint32_t maxAttributes;

    // The settings file and controller-settings files: three levels of a
    // few attributes; the longest value, a controller-mapping blob in
    // Base64, stays below a few megabytes.
    static constexpr XmlLimits settingsFile() { return {uint64_t(64) << 20, 32, 16u << 20, 64}; }

    // The collection file, exported playlists and history files: about
    // 1.5 KB per track (a 100,000-track collection is some 150 MB), values
    // that are short in practice (paths, Base64 identifiers, comments),
    // playlist folders nested two levels per folder: 256 folder levels with
    // a list's row below the deepest and the document's own levels above
    // the first. The value limit lies far above the longest text an entry
    // keeps (Base/Database/EntryTextLimit.h), so that files written before
    // entries bounded their texts still read.
    static constexpr XmlLimits collection() { return {uint64_t(4) << 30, 2 * 256 + 8, 16u << 20, 256}; }

    // Property lists (an iTunes library file): about 2 KB per track with its
    // playlist rows, so a 100,000-track library is some 200 MB; values are
    // short texts and Base64 blobs of smart-list rules and artwork; nesting
    // is a handful of levels in practice, but arrays and dictionaries may
    // nest freely, and a reader that keeps its open elements on the heap
    // takes 100,000 levels at no risk.
    static constexpr XmlLimits propertyList() { return {uint64_t(4) << 30, 1u << 17, 16u << 20, 16}; }

    // The most bytes one UTF-16 unit of an attribute value takes in a
    // written document: '"' is written "&quot;".
    static constexpr uint32_t kMaxWrittenBytesPerUnit = 6;

    // Documents read whole into memory (string tables, layouts, the audio
    // auto-configuration file): a few megabytes at most, nesting of layouts.
    static constexpr XmlLimits document() { return {uint64_t(32) << 20, 256, 4u << 20, 256}; }
};
