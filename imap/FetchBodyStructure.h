// FETCH BODYSTRUCTURE and BODY of a laid-out message body, sizes and line counts from its file.
#pragma once

#include <string>

#include "imap/MessageLayout.h"
#include "platform/Failure.h"

namespace imap {

// `body` is the body part of a message of the open file `fd`. Fails when the file cannot be
// read for a line count.
platform::Result<std::string> RenderBodyStructure(int fd, const PartLayout& body, bool extended);

}  // namespace imap
