// The reason the store gives for a failed file operation: what it was doing, on which path, and
// the platform's words, the kind kept for the callers that act on it
// ("cannot write Mail/SMP1F3A.TMP: No space left on device").
#pragma once

#include <string>
#include <string_view>

#include "platform/Failure.h"

namespace mail {

inline platform::Failure StoreFailure(std::string_view doing, std::string_view path, const platform::Failure& failure)
{
    return platform::Failure{"cannot " + std::string(doing) + " " + std::string(path) + ": " + failure.reason, failure.kind};
}

}  // namespace mail
