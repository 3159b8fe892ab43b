// Chooses spool numbers so that a message name is never taken when the message is saved and an
// archived message is never replaced by a later one: a number is fresh while no file in `Mail` or
// `History` bears its stem ("SMP" + the number in hex), and fresh numbers are handed out first.
// When none is left, a number is chosen whose names in `Mail` are free, looked up in a view of
// `Mail`'s names kept in memory, so that the choice costs little whatever the store holds.
// A directory that is there but cannot be read gives no number at all: which stems it holds
// cannot be told, and one given out again would have its archive replace an archived message.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Failure.h"

namespace mail {

class SpoolNumbers {
public:
    // The next number for a message whose names in `Mail` end in `endings` (what follows the
    // stem: ".sales", "" for the empty recipient, ".TMP" for the spool file); marks it as used.
    // Fresh numbers come first; when none is left, any number none of whose names is in the
    // view, in turn; Exists when every number has one of them. The directories are read once,
    // and again only after a full round of numbers has been handed out (a search that finds
    // none counts as a 64th of a round), or after Reset; a missing one holds no stems, one that
    // cannot be read fails the call with the reason, and is read again at the next.
    platform::Result<std::uint16_t> Take(const std::vector<std::string>& endings);

    // How a search that finds no number whose names are free fails (Exists).
    static platform::Failure NoneFree();

    // A name that came into `Mail` (saved there, or found there made by hand) and one that left
    // it. What leaves keeps its stem used: it may be archived, and an archived stem is never fresh.
    void AddName(std::uint16_t number, std::string_view ending);
    void RemoveName(std::uint16_t number, std::string_view ending);

    // Forgets what was read, e.g. after the working directory changed or the view proved stale.
    void Reset();

    // The number of a stem such as "SMP1F3A" in a file name ("SMP1F3A", "SMP1F3A.sales",
    // "SMP1F3A.TMP"); 0 when the name has no stem of ours.
    static std::uint16_t StemNumber(std::string_view fileName);
    // What follows the stem in a name with one: ".sales" for "SMP1F3A.sales", "" for "SMP1F3A".
    static std::string_view Ending(std::string_view fileName);

private:
    platform::Result<void> ReadDirectories();
    bool NamesAreFree(std::uint16_t number, const std::vector<const std::unordered_set<std::uint16_t>*>& taken) const;

    std::bitset<65536> m_used;  // index 0 stands for "no stem" and is never handed out
    // The numbers of the names in `Mail`, by what follows the stem.
    std::unordered_map<std::string, std::unordered_set<std::uint16_t>> m_mailNames;
    std::uint32_t m_cursor = 0;  // last number handed out
    std::uint32_t m_nTaken = 0;  // numbers handed out since the directories were read
    bool m_read = false;
    bool m_freshLeft = true;
};

}  // namespace mail
