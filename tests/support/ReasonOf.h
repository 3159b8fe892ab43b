// What a result failed with, in words, or nothing when it worked: an assertion on it shows the
// reason when it fails.
#pragma once

#include <string>

#include "platform/Failure.h"

namespace testsupport {

template <class T>
std::string ReasonOf(const platform::Result<T>& result)
{
    return result ? std::string() : result.Error().reason;
}

}  // namespace testsupport
