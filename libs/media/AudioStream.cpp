/*
 * Default behaviour for media streams: seeking is refused, the format is copied, and the storage
 * pointer is kept with its flags until detach.
 */
#include "libs/media/AudioStream.h"

#include "libs/gp/Storage.h"

namespace Hcy::MEDIA {

AudioStream::~AudioStream() = default;

bool AudioStream::seek(uint32_t)
{
    return false;
}

void AudioStream::setFormat(const AudioFormat& format)
{
    m_format = format;
}

bool AudioStream::attachStorage(Hcy::GP::IStorage* storage, bool attached, bool owns)
{
    m_storage = storage;
    m_attached = attached;
    m_ownsStorage = owns;
    return true;
}

void AudioStream::detachStorage()
{
    // Nulling the pointer afterwards lets a second detach pass without deleting twice.
    if (m_ownsStorage) delete m_storage;
    m_storage = nullptr;
    m_attached = false;
    m_ownsStorage = false;
}

} // namespace Hcy::MEDIA
