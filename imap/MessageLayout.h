// Where the parts of a stored message and their header fields lie in its file, from GMime's parse.
#pragma once

#include <gmime/gmime.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Failure.h"

namespace imap {

// One header field of a header block, where its bytes are in the file.
struct HeaderField {
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct MessageLayout;

// A MIME part and where it is: its header from headerStart, its body from bodyStart up to end.
// The body part of a message shares the message's header.
struct PartLayout {
    enum class Kind { Leaf, Multipart, Rfc822 };

    GMimeObject* object = nullptr;  // held by the parsed message
    Kind kind = Kind::Leaf;
    std::vector<HeaderField> fields;
    std::uint64_t headerStart = 0;
    std::uint64_t bodyStart = 0;
    std::uint64_t end = 0;
    std::vector<PartLayout> children;        // Multipart
    std::unique_ptr<MessageLayout> message;  // Rfc822
};

struct MessageLayout {
    GMimeMessage* object = nullptr;
    std::vector<HeaderField> fields;
    std::uint64_t headerStart = 0;
    std::uint64_t bodyStart = 0;
    std::unique_ptr<PartLayout> body;
};

// Lays out `parsed`, GMime's parse of the open file `fd` of `size` bytes. The layout points
// into `parsed`, which must outlive it. Fails when the file cannot be read.
platform::Result<MessageLayout> LayOutMessage(int fd, GMimeMessage* parsed, std::uint64_t size);

}  // namespace imap
