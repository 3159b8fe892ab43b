// The plain name rule and what is built on it: a plain recipient always gives a message name
// that stays inside `Mail`, and a unique-id is always printable and short.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/FuzzCheck.h"
#include "mail/MailStore.h"
#include "mail/PlainName.h"
#include "mail/Pop3Socket.h"
#include "mail/SmtpSocket.h"

namespace {

// States the rule a second time, apart from the code under test, so that the two can be compared.
// The empty name is plain, 247 bytes are accepted and 248 are not.
bool IsPlainByDefinition(std::string_view name)
{
    if (name.size() > 247)
        return false;
    for (const char c : name)
        if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '\0')
            return false;
    return true;
}

// Bytes from 0x80 up fail whether char is signed or not: as negative values they are below 0x21,
// otherwise they are above 0x7E. A space and the empty text fail too.
bool IsPrintableWord(std::string_view text)
{
    for (const char c : text)
        if (c < 0x21 || c > 0x7E)
            return false;
    return !text.empty();
}

}  // namespace

// The same bytes serve in turn as a recipient name, as a line to take a recipient from and as a
// message name to make a unique-id of.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool plain = mail::IsPlainName(input);
    FUZZ_CHECK(plain == IsPlainByDefinition(input), "the plain name rule");

    if (plain) {
        // The longest spool name: four hex digits.
        const std::string name = mail::MailStore::MessageNameFor("Mail/SMPFFFF.TMP", input);
        FUZZ_CHECK(name.starts_with("Mail/SMPFFFF"), "a message name keeps its stem");
        // Skips "Mail/", whose slash would fail the next check.
        const std::string_view entry = std::string_view(name).substr(5);
        FUZZ_CHECK(entry.find('/') == std::string_view::npos, "a message name names an entry of Mail");
        // The limit is met exactly by the longest plain name: 7 bytes of "SMPFFFF", a dot and 247
        // bytes make 255.
        FUZZ_CHECK(entry.size() <= 255, "a message name fits a file name");
        FUZZ_CHECK(!name.ends_with(".") && !name.ends_with(" "), "trailing dots and spaces are dropped");
    }

    if (const auto recipient = CSmtpSocket::ExtractRecipient(input)) {
        FUZZ_CHECK(recipient->data() >= input.data() && recipient->data() + recipient->size() <= input.data() + input.size(),
                   "the recipient is part of the line");
        FUZZ_CHECK(recipient->find('@') == std::string_view::npos, "the recipient ends before the first @");
    } else {
        // Refusal is accepted for "ab" and "a@b<c", but "<a@b>" and "a@b" must both give a
        // recipient.
        const std::size_t at = input.find('@');
        const std::size_t open = input.find('<');
        FUZZ_CHECK(at == std::string_view::npos || (open != std::string_view::npos && at < open),
                   "a recipient is found unless there is no @ or it comes before the first <");
    }

    // Any input is allowed here, even an empty one, which must still give at least one character.
    const std::string id = CPop3Socket::UniqueId(input);
    FUZZ_CHECK(IsPrintableWord(id) && id.size() <= 70, "a unique-id is 1 to 70 printable characters");
    FUZZ_CHECK(id == CPop3Socket::UniqueId(input), "a unique-id is stable");
    // "SMP1.alice" must come back unchanged; "SMP5.x y.alice" has a space, so only the two checks
    // above apply to it.
    if (IsPrintableWord(input) && input.size() <= 70)
        FUZZ_CHECK(id == input, "a printable name is its own unique-id");
    return 0;
}
