// Header field values as a message writes them, folds undone and encoded words kept.
#pragma once

#include <gmime/gmime.h>

#include <optional>
#include <string>

namespace imap {

// The header list of `object`; none for no object.
GMimeHeaderList* HeadersOf(GMimeObject* object);

// The first field called `name`, unfolded: the blanks around it go, and each fold (a line end
// and the blank after it) becomes one space. Nothing when there is no such field.
std::optional<std::string> RawValue(GMimeHeaderList* list, const char* name);

}  // namespace imap
