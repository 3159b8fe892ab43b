// The structure cache's bounds: entries and bytes both hold, the least recently used goes first,
// and an entry too large for the whole cache is not kept.
#include <gtest/gtest.h>

#include <string>

#include "imap/StructureCache.h"

namespace {

// Fills small caches with rendered structures, then checks which keys still find an entry after a
// limit is passed or one key field changes. File varies only the inode, so each number is a
// separate key.
imap::FileIdentity File(std::uint64_t inode) { return {1, inode, 100, 5}; }

TEST(StructureCacheTest, TheLeastRecentlyUsedGoesWhenEitherBoundIsReached)
{
    const imap::RenderedStructure small{"(env)", "(body)", "(bs)"};
    // Measures what one entry costs, so the byte limits below follow the cache's own accounting.
    imap::StructureCache probe({10, 1u << 20});
    probe.Add(File(0), small);
    const std::size_t entryBytes = probe.Bytes();

    // Each row leaves the other limit too wide to matter: 3.5 entries' worth of bytes holds three,
    // and a fourth exceeds it.
    const struct {
        const char* name;
        imap::StructureCache::Limits limits;
    } cases[] = {
        {"by entries", {3, 1u << 20}},
        {"by bytes", {100, 3 * entryBytes + entryBytes / 2}},
    };
    for (const auto& c : cases) {
        imap::StructureCache cache(c.limits);
        for (std::uint64_t inode = 1; inode <= 3; ++inode)
            cache.Add(File(inode), small);
        ASSERT_NE(cache.Find(File(1)), nullptr) << c.name;  // 1 is now the most recently used
        cache.Add(File(4), small);
        EXPECT_EQ(cache.Entries(), 3u) << c.name;
        EXPECT_LE(cache.Bytes(), c.limits.bytes) << c.name;
        // The lookup of 1 left the order, oldest first, as 2, 3, 1, so adding 4 drops 2.
        EXPECT_EQ(cache.Find(File(2)), nullptr) << c.name;
        for (std::uint64_t kept : {1, 3, 4})
            EXPECT_NE(cache.Find(File(kept)), nullptr) << c.name << " " << kept;
    }

    imap::StructureCache tight({10, entryBytes * 2});
    tight.Add(File(1), small);
    // The first string alone takes up the whole byte limit.
    tight.Add(File(2), {std::string(entryBytes * 2, 'x'), "", ""});
    EXPECT_EQ(tight.Find(File(2)), nullptr);
    EXPECT_NE(tight.Find(File(1)), nullptr);  // the oversized one pushed nothing out
}

TEST(StructureCacheTest, EveryPartOfTheIdentityTellsFilesApart)
{
    imap::StructureCache cache({10, 1u << 20});
    const imap::FileIdentity file{1, 2, 3, 4};
    cache.Add(file, {"(env)", "", ""});
    // Each key differs in one field, so a comparison that skipped it would find the entry.
    for (const imap::FileIdentity other : {imap::FileIdentity{9, 2, 3, 4}, imap::FileIdentity{1, 9, 3, 4},
                                          imap::FileIdentity{1, 2, 9, 4}, imap::FileIdentity{1, 2, 3, 9}})
        EXPECT_EQ(cache.Find(other), nullptr);
    ASSERT_NE(cache.Find(file), nullptr);
    EXPECT_EQ(cache.Find(file)->items[0], "(env)");
}

}  // namespace
