#pragma once
// A read-write TagLib stream over a file for the tag writers, which save
// into a copy of the user's file (saveTagFile). TagLib's own file stream
// never looks at what a write answered: a disk that filled while a save
// moved the audio left a cut file the save called good. This stream writes
// with pwrite, moves with pread and pwrite, and remembers the first call
// that failed; the save asks for it before the copy may replace anything.
//
// After a failure the stream goes on answering TagLib (reads still read,
// positions still move), but the file is no longer what TagLib believes.
// Only a regular file opens, for reading and writing.
//
// Threads: one user at a time, as any TagLib stream.

#include <taglib/tiostream.h>

#include <string>

class TagWriteStream final : public TagLib::IOStream {
public:
    explicit TagWriteStream(const std::string& nativePath);
    ~TagWriteStream() override;
    TagWriteStream(const TagWriteStream&) = delete;
    TagWriteStream& operator=(const TagWriteStream&) = delete;

    TagLib::FileName name() const override { return m_path.c_str(); }
    // Up to `length` bytes from the position: fewer at the end, none beyond.
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector& data) override;
    // `replace` bytes at `start` become `data`, the bytes after them move;
    // the position then stands after `data`.
    void insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) override;
    // The bytes after the block move down over it and the file shrinks; the
    // position stays.
    void removeBlock(unsigned long start, unsigned long length) override;
    bool readOnly() const override { return false; }
    bool isOpen() const override { return m_fd >= 0; }
    // A position before the start is refused (the position stays), one
    // beyond the end is taken, as fseek does.
    void seek(long offset, Position p = Beginning) override;
    long tell() const override { return m_position; }
    long length() override { return m_length; }
    void truncate(long length) override;

    // Closes the file; true when it was open and every read, write, move and
    // truncation went through (errno tells the first failure otherwise).
    bool finish();

private:
    // Records the first failure (errno) and answers false.
    bool fail();
    bool writeAt(long offset, const char* data, size_t count);
    // Moves the bytes [from, m_length) to `to`, back to front when they move
    // up so that nothing is overwritten before it was read.
    bool moveTail(long from, long to);

    std::string m_path;
    int m_fd = -1;
    int m_error = 0;
    long m_length = 0;
    long m_position = 0;
};
