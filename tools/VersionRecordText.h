// The text form of the version record kept in the source tree (res/version-record.txt).
#pragma once

#include "platform/VersionRecord.h"

#include <string>
#include <string_view>
#include <variant>

namespace tools {

struct VersionTextError {
    int line = 0;  // 1-based; 0 for a fault of the whole text
    std::string message;
};

// Every fixed-part key must appear once, and at least one string table must follow.
std::variant<platform::VersionRecordContent, VersionTextError> ParseVersionRecordText(std::string_view text);

}  // namespace tools
