/*
 * Turns raw inotify events into Added and Removed changes for one directory. Start opens a
 * non-blocking descriptor that m_fd owns, and TakeChanges drains it until the kernel has nothing
 * left. An event in kLostEvents closes the descriptor, so the caller has to call Start again
 * before more changes arrive.
 */
#include "platform/DirectoryWatch.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {

namespace {

// A rename inside the directory comes as IN_MOVED_FROM and IN_MOVED_TO, so it ends up as a Removed
// and an Added change.
constexpr std::uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The watched path no longer leads to the directory we follow, or events were lost.
constexpr std::uint32_t kLostEvents = IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

}  // namespace

Result<void> DirectoryWatch::Start(const std::string& path)
{
    Stop();
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd)
        return Failure::FromErrno();
    if (::inotify_add_watch(fd.Get(), path.c_str(), kEntryEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0)
        return Failure::FromErrno();
    // Stored only once the watch exists, so a failed Start leaves the object inactive.
    m_fd = std::move(fd);
    return {};
}

void DirectoryWatch::Stop()
{
    m_fd.Reset();
}

Result<std::vector<DirectoryChange>> DirectoryWatch::TakeChanges()
{
    std::vector<DirectoryChange> changes;
    alignas(inotify_event) char buffer[16384];
    while (m_fd) {
        const ssize_t got = ::read(m_fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;  // interrupted before any event was taken
        // An empty queue is the normal way out, also when no change was collected.
        if (got < 0 && errno == EAGAIN)
            return changes;
        if (got <= 0) {
            // The descriptor failed: nothing it reports can be trusted any more.
            Failure failure = got < 0 ? Failure::FromErrno() : Failure{"the watch ended"};
            Stop();
            return failure;
        }
        for (ssize_t offset = 0; offset < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof event);
            const char* name = buffer + offset + sizeof event;
            // event.len counts the name with its null padding: a len of 16 after the 16-byte
            // header moves offset by 32.
            offset += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & kLostEvents) {
                Stop();
                return Failure{"the watch lost track of the directory"};
            }
            const bool added = event.mask & (IN_CREATE | IN_MOVED_TO);
            // strnlen cuts the padding off the name.
            changes.push_back({added ? DirectoryChange::Kind::Added : DirectoryChange::Kind::Removed,
                               std::string(name, ::strnlen(name, event.len)),
                               (event.mask & IN_ISDIR) != 0});
        }
    }
    return Failure{"the directory is not watched"};
}

}  // namespace platform
