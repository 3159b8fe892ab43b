// Owns one file descriptor and closes it when it goes out of scope.
#pragma once

#include <utility>

#include "platform/Failure.h"

namespace platform {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

    // Closes the descriptor now; fails when close() reported an error (for a written file that
    // can be the first sign that data did not reach the disk).
    Result<void> Close();
    // Closes the descriptor now, for one whose close has nothing to report: nothing was written
    // through it (a directory, a file read, an inotify or a listening descriptor).
    void Reset() { (void)Close(); }

private:
    int m_fd = -1;
};

}  // namespace platform
