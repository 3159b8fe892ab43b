// FETCH BODYSTRUCTURE and BODY of a laid-out message body, sizes and line counts from its file.
#pragma once

#include <string>

#include "imap/MessageLayout.h"

namespace imap {

// `body` is the body part of a message of the open file `fd`.
std::string RenderBodyStructure(int fd, const PartLayout& body, bool extended);

}  // namespace imap
