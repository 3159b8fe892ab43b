/*
 * Turns errno values into Failure objects: strerror supplies the reason, and any value without a
 * kind of its own stays Other.
 */
#include "platform/Failure.h"

#include <cerrno>
#include <cstring>

namespace platform {

Failure Failure::FromErrno(int error)
{
    Kind kind = Kind::Other;
    if (error == EEXIST)
        kind = Kind::Exists;
    else if (error == ENOENT || error == ENOTDIR)
        kind = Kind::Missing;
    return Failure{std::strerror(error), kind};
}

Failure Failure::FromErrno()
{
    return FromErrno(errno);
}

}  // namespace platform
