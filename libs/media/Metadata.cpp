/*
 * Stores text entries in a vector searched linearly; replacing or emptying them raises a change
 * flag under the same lock. The Ogg encoder takes that flag, then looks up the values for a new
 * comment header.
 */
#include "libs/media/Metadata.h"

#include <algorithm>

namespace Hcy::MEDIA {

namespace {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only a to z fold, so "Title" matches "TITLE", while UTF-8 bytes beyond ASCII must be
        // identical.
        if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

} // namespace

void Metadata::set(std::string_view key, std::string_view text)
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    // Keys differing only in case stay separate entries, and get returns the one nearer the front.
    std::erase_if(m_entries, [&](const Entry& e) { return e.key == key; });
    m_entries.push_back(Entry{std::string(key), MetadataKind::Text, std::string(text)});
    // Raised even for an unchanged text, which makes the encoder start another logical stream.
    m_changed = true;
}

bool Metadata::get(std::string_view key, std::string& text) const
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    for (const Entry& e : m_entries) {
        if (e.kind == MetadataKind::Text && equalsIgnoringAsciiCase(e.key, key)) {
            text = e.value;
            return true;
        }
    }
    return false;
}

void Metadata::clear()
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    m_entries.clear();
    m_changed = true;
}

size_t Metadata::size() const
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    return m_entries.size();
}

bool Metadata::isChanged() const
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    return m_changed;
}

void Metadata::setChanged(bool changed)
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    m_changed = changed;
}

bool Metadata::takeChanged()
{
    Hcy::GP::CriticalSectionGuard hold(m_lock);
    const bool changed = m_changed;
    m_changed = false;
    return changed;
}

} // namespace Hcy::MEDIA
