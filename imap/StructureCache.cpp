/*
 * Keeps entries in a list ordered by use, with a map from file identity to list position, so that
 * lookup, renewal and eviction need no scan of the list.
 */
#include "imap/StructureCache.h"

namespace imap {

const RenderedStructure* StructureCache::Find(const FileIdentity& file)
{
    const auto found = m_entries.find(file);
    if (found == m_entries.end()) {
        ++m_misses;
        return nullptr;
    }
    ++m_hits;
    // splice relinks the node without moving it, so the iterator in the map stays valid.
    m_recency.splice(m_recency.begin(), m_recency, found->second);
    return &found->second->rendered;
}

void StructureCache::Add(const FileIdentity& file, RenderedStructure rendered)
{
    if (const auto old = m_entries.find(file); old != m_entries.end())
        Drop(old->second);
    // The strings and the bookkeeping of the entry, roughly.
    std::size_t bytes = sizeof(Entry) + 4 * sizeof(void*);
    for (const std::optional<std::string>& item : rendered.items)
        bytes += item ? item->size() : 0;
    // The old entry is already dropped, so a result too large leaves none for the file.
    if (bytes > m_limits.bytes || m_limits.entries == 0)
        return;
    while (!m_recency.empty() && (m_entries.size() >= m_limits.entries || m_bytes + bytes > m_limits.bytes))
        Drop(std::prev(m_recency.end()));
    m_recency.push_front({file, std::move(rendered), bytes});
    m_entries.emplace(file, m_recency.begin());
    m_bytes += bytes;
}

void StructureCache::Drop(std::list<Entry>::iterator entry)
{
    m_bytes -= entry->bytes;
    // The key is read from the list node, which must therefore be erased last.
    m_entries.erase(entry->file);
    m_recency.erase(entry);
}

}  // namespace imap
