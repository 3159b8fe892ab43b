#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/XdgPaths.h"

namespace platform {

SingleInstanceLock::~SingleInstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::string SingleInstanceLock::LockDirectory()
{
    const std::string runtime = RuntimeDir();
    return runtime.empty() ? MakerConfigDir() : runtime;
}

Result<void> SingleInstanceLock::Acquire(const std::string& name)
{
    const std::string dir = LockDirectory();
    if (Result<void> made = MakeDirectories(dir); !made)
        return made;
    const std::string path = dir + "/" + name + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Failure::FromErrno();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        Failure failure = Failure::FromErrno();
        ::close(fd);
        return failure;
    }
    m_fd = fd;
    return {};
}

}  // namespace platform
