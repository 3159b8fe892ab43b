// The addresses of a From, To, Cc, ... field as ENVELOPE lists them, read from the field's raw
// value: display names stay as the message has them (encoded words are the client's to decode),
// while GMime's address reader would decode them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imap {

struct EnvelopeAddress {
    // A mailbox has a mailbox part (and mostly a host); a group opens with the group's name
    // alone and closes with an entry that has nothing at all.
    std::optional<std::string> name;
    std::optional<std::string> route;
    std::optional<std::string> mailbox;
    std::optional<std::string> host;
};

// The entries of an address list ("A <a@b>, group: c@d;"), comments dropped. What cannot be
// read as an address is skipped up to the next comma.
std::vector<EnvelopeAddress> ReadAddressList(std::string_view value);

// (("name" NIL "mailbox" "host")...) or NIL for an empty list.
std::string FormatAddressList(const std::vector<EnvelopeAddress>& addresses);

}  // namespace imap
