// What MailStore::Archive did, as one text a test compares: "moved", "deleted", or the reason
// it failed.
#pragma once

#include <string>

#include "mail/MailStore.h"

namespace storetest {

inline std::string ArchiveOutcome(const platform::Result<mail::MailStore::Archived>& archived)
{
    if (!archived)
        return archived.Error().reason;
    return *archived == mail::MailStore::Archived::Moved ? "moved" : "deleted";
}

}  // namespace storetest
