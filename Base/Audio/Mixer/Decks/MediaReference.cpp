#include "Base/Audio/Mixer/Decks/MediaReference.h"

MediaReference::MediaReference(SmartPtr<ContentEntry> record) { m_record.assign(record.get()); }

// The exchange to empty comes before the release, so the entry is released
// once even if another thread reads the field meanwhile.
MediaReference::~MediaReference() { m_record.reset(); }
