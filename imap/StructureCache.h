// The rendered ENVELOPE and BODYSTRUCTURE of message files, so that a FETCH of them needs no MIME
// parse once a message has been seen. A stored file is never rewritten, but one may be replaced
// by hand under the same name, so an entry is found by the file's identity (device, inode, size,
// modification time) and never by its name: a replaced file is another key and is parsed afresh.
// Bounded in entries and in bytes; the least recently used entry goes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>

#include "imap/FileIdentity.h"

namespace imap {

// The three structure items of FETCH as MessageView renders them, each once a FETCH asked for it.
struct RenderedStructure {
    enum class Item { Envelope, Body, BodyStructure };  // BODY is BODYSTRUCTURE without extensions
    std::optional<std::string> items[3];

    std::optional<std::string>& operator[](Item item) { return items[static_cast<int>(item)]; }
};

class StructureCache {
public:
    struct Limits {
        std::size_t entries = 10'000;
        std::size_t bytes = 16u << 20;
    };
    explicit StructureCache(Limits limits) : m_limits(limits) {}

    // The entry of that file, now the most recently used; nothing when there is none.
    const RenderedStructure* Find(const FileIdentity& file);
    // Keeps `rendered` for `file` in place of what was kept for it, dropping the least recently used entries beyond the limits.
    // An entry larger than the byte limit on its own is not kept.
    void Add(const FileIdentity& file, RenderedStructure rendered);

    std::size_t Entries() const { return m_entries.size(); }
    std::size_t Bytes() const { return m_bytes; }
    std::uint64_t Hits() const { return m_hits; }
    std::uint64_t Misses() const { return m_misses; }

private:
    struct Entry {
        FileIdentity file;
        RenderedStructure rendered;
        std::size_t bytes;
    };
    void Drop(std::list<Entry>::iterator entry);

    Limits m_limits;
    std::list<Entry> m_recency;  // most recently used first
    std::map<FileIdentity, std::list<Entry>::iterator> m_entries;
    std::size_t m_bytes = 0;
    std::uint64_t m_hits = 0;
    std::uint64_t m_misses = 0;
};

}  // namespace imap
