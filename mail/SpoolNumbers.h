// Chooses spool numbers so that a message name is never taken when the message is saved and an
// archived message is never replaced by a later one: a number is fresh while no file in `Mail` or
// `History` bears its stem ("SMP" + the number in hex), and fresh numbers are handed out first.
#pragma once

#include <bitset>
#include <cstdint>
#include <string_view>

namespace mail {

class SpoolNumbers {
public:
    struct Choice {
        std::uint16_t number;
        // No file bore its stem when the directories were last read; otherwise the caller has to
        // look at the names the number leads to itself.
        bool fresh;
    };
    // The next number to try. Marks it as used. Fresh numbers come first; when none is left,
    // any number, in turn, so that the caller can look for one whose names are free.
    // Cheap per call: the directories are read once, and again only after a full round of numbers.
    Choice Take();

    // A number whose stem turned out to exist already (a file added by hand).
    void MarkUsed(std::uint16_t number) { m_used.set(number); }

    // Forgets what was read, e.g. after the working directory changed.
    void Reset();

    // The number of a stem such as "SMP1F3A" in a file name ("SMP1F3A", "SMP1F3A.sales",
    // "SMP1F3A.TMP"); 0 when the name has no stem of ours.
    static std::uint16_t StemNumber(std::string_view fileName);

private:
    void ReadDirectories();

    std::bitset<65536> m_used;  // index 0 stands for "no stem" and is never handed out
    std::uint32_t m_cursor = 0;  // last number handed out
    bool m_read = false;
    bool m_freshLeft = true;
};

}  // namespace mail
