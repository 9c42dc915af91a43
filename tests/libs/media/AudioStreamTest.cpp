/*
 * Checks what a plain AudioStream holds: an attached storage with its two flags, and a format
 * record. One test attaches a borrowed storage and then an owned one, and a flag set by the
 * storage's destructor tells whether detaching deleted it. The other copies a filled format in and
 * reads it back.
 */
#include "libs/media/AudioStream.h"

#include "libs/gp/MemoryStorage.h"

#include <gtest/gtest.h>

namespace {

// A storage that reports its own deletion.
class TrackedStorage : public Hcy::GP::MemoryStorage {
public:
    // The flag must outlive the storage, because the destructor writes to it through the
    // reference.
    explicit TrackedStorage(bool& deleted) : m_deleted(deleted) {}
    ~TrackedStorage() override { m_deleted = true; }

private:
    bool& m_deleted;
};

} // namespace

TEST(MediaAudioStream, AttachKeepsTheFlagsAndDetachDeletesOnlyAnOwnedStorage)
{
    Hcy::MEDIA::AudioStream stream;
    bool deleted = false;
    TrackedStorage borrowed(deleted);
    EXPECT_TRUE(stream.attachStorage(&borrowed, true, false));
    EXPECT_EQ(stream.storage(), &borrowed);
    EXPECT_TRUE(stream.isAttached());
    EXPECT_FALSE(stream.ownsStorage());
    stream.detachStorage();
    EXPECT_FALSE(deleted);
    EXPECT_EQ(stream.storage(), nullptr);
    EXPECT_FALSE(stream.isAttached());

    bool ownedDeleted = false;
    // Ownership is separate from the attached flag: this storage is deleted on detach although
    // isAttached() is false.
    EXPECT_TRUE(stream.attachStorage(new TrackedStorage(ownedDeleted), false, true));
    EXPECT_FALSE(stream.isAttached());
    stream.detachStorage();
    EXPECT_TRUE(ownedDeleted);
    EXPECT_FALSE(stream.ownsStorage());
}

TEST(MediaAudioStream, SetFormatCopiesTheWholeRecordAndTheBaseCannotSeek)
{
    Hcy::MEDIA::AudioStream stream;
    EXPECT_FALSE(stream.format().known);
    Hcy::MEDIA::AudioFormat format;
    format.known = true;
    // The values agree: 48000 * 2 * 24 = 2304000 bits per second, and 123456 frames need 108
    // packets of 1152.
    format.sampleRate = 48000;
    format.totalFrames = 123456;
    format.channels = 2;
    format.bitsPerSample = 24;
    format.bitrate = 2304000;
    format.variableBitrate = true;
    format.framesPerPacket = 1152;
    format.packetCount = 108;
    format.seekable = true;
    stream.setFormat(format);
    EXPECT_EQ(stream.format().sampleRate, 48000u);
    EXPECT_EQ(stream.format().totalFrames, 123456u);
    EXPECT_EQ(stream.format().bitsPerSample, 24u);
    EXPECT_EQ(stream.format().bitrate, 2304000u);
    EXPECT_TRUE(stream.format().variableBitrate);
    EXPECT_EQ(stream.format().framesPerPacket, 1152u);
    EXPECT_EQ(stream.format().packetCount, 108u);
    EXPECT_TRUE(stream.format().seekable);
    // The base refuses even though the format just set says seekable.
    EXPECT_FALSE(stream.seek(10));
    stream.properties().set("Hcy-TrackName", "x");
    EXPECT_EQ(stream.properties().size(), 1u);
}
