/*
 * Takes another process's memory figures from the text of its /proc status file and resets its
 * recorded peak through clear_refs.
 */
#include "bench/ProcessMemory.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace bench {

MemoryFigures ReadMemory(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::ifstream status(path);
    if (!status)
        throw std::runtime_error("cannot read " + path);
    MemoryFigures figures;
    bool sawRss = false;
    bool sawHwm = false;
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        std::uint64_t value = 0;
        // A line "VmRSS:   5120 kB" gives key "VmRSS:" and value 5120; the unit stays unread.
        fields >> key >> value;
        if (key == "VmRSS:") {
            figures.rssKiB = value;
            sawRss = true;
        } else if (key == "VmHWM:") {
            figures.hwmKiB = value;
            sawHwm = true;
        }
    }
    // A zombie still has a status file, but without these lines.
    if (!sawRss || !sawHwm)
        throw std::runtime_error(path + " has no VmRSS/VmHWM");
    return figures;
}

bool ResetPeak(pid_t pid)
{
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5\n";
    // The write is buffered, so a refusal by the kernel shows in the stream state only after this
    // flush.
    clear.flush();
    return static_cast<bool>(clear);
}

}  // namespace bench
