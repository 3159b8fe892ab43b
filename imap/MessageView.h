// One stored message as IMAP sees it: its ENVELOPE and BODYSTRUCTURE, the bytes of its sections,
// and the tests SEARCH makes of its headers, text and date. Made from a message file exactly as
// POP3 serves it: every size and byte range is one of the stored file. GMime parses the MIME
// structure once when the view is opened; sections are then ranges of the open file, so a view of
// a large message costs little memory, and each call concerns this one message (a session works
// through many messages one view at a time).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "imap/Section.h"
#include "imap/StructureCache.h"
#include "platform/Failure.h"

namespace imap {

class MessageView {
public:
    // Fails when the file cannot be opened, or read for its layout.
    static platform::Result<MessageView> Open(const std::string& path);

    MessageView(MessageView&&) noexcept;
    MessageView& operator=(MessageView&&) noexcept;
    ~MessageView();

    // RFC822.SIZE: the size of the file.
    std::uint64_t Size() const;
    // The identity of the open file, which its name may no longer lead to.
    FileIdentity Identity() const;

    // The parenthesised lists of FETCH ENVELOPE and BODYSTRUCTURE (BODY without `extended`);
    // the second counts lines in the file, and fails when it cannot be read.
    std::string Envelope() const;
    platform::Result<std::string> BodyStructure(bool extended) const;

    // The bytes of a section; nothing when the message has no such part.
    std::optional<SectionBytes> Section(const SectionSelector& selector) const;

    // Hands the bytes of `bytes` to `sink` in blocks of at most 64 KiB, read from the file.
    platform::Result<void> Read(const SectionBytes& bytes, const std::function<void(std::string_view)>& sink) const;

    // SEARCH HEADER (FROM, TO, CC, BCC, SUBJECT are the header of that name): some field of that
    // name holds `needle`, encoded words decoded, letter case ignored. An empty needle matches
    // every message that has the field.
    bool HeaderContains(std::string_view field, std::string_view needle) const;
    // SEARCH BODY: the text of some text part holds `needle`, its transfer encoding undone and
    // its charset converted to UTF-8, letter case ignored.
    bool BodyContains(std::string_view needle) const;
    // SEARCH TEXT: the header or the body.
    bool TextContains(std::string_view needle) const;

    // The day of the Date field in the field's own time zone (SENTBEFORE, SENTON, SENTSINCE).
    // A message without a readable Date counts as sent on 1 January 1970, so that SENTBEFORE
    // finds it, as Dovecot does.
    std::chrono::year_month_day SentDate() const;

private:
    struct Impl;
    explicit MessageView(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace imap
