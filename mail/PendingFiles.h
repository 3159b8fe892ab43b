// The files waiting in `Mail`, kept as a set of names that a directory watch keeps in step with
// every change, the store's own and those made by hand, so that counting them after each
// disconnection does not read a directory of thousands of messages again.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>

#include "platform/DirectoryWatch.h"
#include "platform/EventDispatcher.h"
#include "platform/Failure.h"

namespace mail {

class PendingFiles {
public:
    // The number of messages in `Mail`: its regular files but the spool files (symbolic links,
    // FIFOs and directories do not count either); the listing's failure when `Mail` cannot be
    // read (Missing when there is none).
    platform::Result<std::size_t> Count();

    // True once after each count that had to read `Mail` afresh because the watch lost track
    // of it (also when the directory was moved away or replaced).
    bool TakeReread() { return std::exchange(m_reread, false); }

    // Forgets the view, e.g. after the working directory changed.
    void Reset();

    // Called from the loop once the view has taken in messages that came or went in `Mail`, the
    // store's own and those made by hand, whoever counted them first, so that others can follow
    // at once; once for all the changes one turn of the loop takes in, and never for spool
    // files alone. The watch is followed from the first count on; without a loop nobody is
    // called.
    void SetChangeNotice(std::function<void()> notice);
    // The store changed `Mail` itself. The watch tells of that too; where there is none (the
    // inotify limits are reached), the notice is given all the same.
    void StoreChanged();

private:
    platform::Result<std::size_t> Reread();
    void Apply(const platform::DirectoryChange& change);
    void Follow();
    // The view changed: the notice goes out from the loop's next turn.
    void Changed();

    platform::DirectoryWatch m_watch;
    platform::ReadWatch m_readable;
    platform::Timer m_notice;
    std::function<void()> m_changeNotice;
    std::unordered_set<std::string> m_files;
    // Whether m_files is what `Mail` held when last read, or `Mail` could not be read, or
    // nothing was read yet.
    enum class View { None, Read, Unreadable };
    View m_view = View::None;
    bool m_reread = false;
};

}  // namespace mail
