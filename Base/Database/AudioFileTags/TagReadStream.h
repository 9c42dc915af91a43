#pragma once
// A read-only TagLib stream over a file for the tag readers. TagLib's own
// file stream goes through stdio: every seek drops the buffer and costs a
// system call, every length asks the file system, and a read of an MP3
// file seeks and reads the same few places (the tag at the start, the first
// audio frame, the last frames and the trailing tags) over and over, some
// fifty calls a file. This stream reads with pread into a few cached
// windows: a seek moves a number, the length is taken once at the open,
// and each window of the file is read once.
//
// Writes are refused (nothing happens), as TagLib's stream does for a file
// it could open only for reading; the tag writers use TagWriteStream.
// Only a regular file opens.
//
// Threads: one reader at a time, as any TagLib stream.

#include <taglib/tiostream.h>

#include <cstdint>
#include <string>

class TagReadStream final : public TagLib::IOStream {
public:
    explicit TagReadStream(const std::string& nativePath);
    ~TagReadStream() override;
    TagReadStream(const TagReadStream&) = delete;
    TagReadStream& operator=(const TagReadStream&) = delete;

    TagLib::FileName name() const override { return m_path.c_str(); }
    // Up to `length` bytes from the position, as TagLib's stream reads:
    // fewer at the end, none from beyond it.
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector& data) override;
    void insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) override;
    void removeBlock(unsigned long start, unsigned long length) override;
    bool readOnly() const override { return true; }
    bool isOpen() const override { return m_fd >= 0; }
    // A position before the start is refused (the position stays), one
    // beyond the end is taken, as fseek does.
    void seek(long offset, Position p) override;
    long tell() const override { return m_position; }
    long length() override { return m_length; }
    void truncate(long length) override;

private:
    static constexpr uint32_t kWindowBytes = 8192;
    static constexpr int kWindows = 4;

    struct Window {
        long start = -1;   // file offset, a multiple of kWindowBytes; -1 when empty
        uint32_t size = 0; // bytes held (fewer than kWindowBytes at the end)
        uint64_t used = 0; // when last read from, for the replacement
    };

    // The window holding the offset, read in when missing; null when the
    // read fails.
    const Window* windowAt(long offset, const char*& bytes);
    // pread until `count` bytes or the end; the bytes read.
    size_t readAt(long offset, char* to, size_t count) const;

    std::string m_path;
    int m_fd = -1;
    long m_length = 0;
    long m_position = 0;
    uint64_t m_clock = 0;
    Window m_window[kWindows];
    char m_bytes[kWindows][kWindowBytes];
};
