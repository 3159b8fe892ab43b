/*
 * Opens a message file once, has GMime parse it, and answers questions from the parse and from
 * byte ranges of the open file. Open fills the private Impl with the descriptor, the size, the
 * parsed message and the layout made from them; the other methods read that state and leave it as
 * it is. Bytes travel in two steps: Section finds the pieces a selector names, and Read fetches
 * them through the descriptor and hands them to the caller's sink.
 */
#include "imap/MessageView.h"

#include <gmime/gmime.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "imap/FetchBodyStructure.h"
#include "imap/FetchEnvelope.h"
#include "imap/FileBytes.h"
#include "imap/GObjectPtr.h"
#include "imap/MessageLayout.h"
#include "imap/MessageSearch.h"
#include "imap/MessageSections.h"
#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"

namespace imap {

namespace {

void InitGMime()
{
    // A static local is initialised once even when threads meet here, so Open can call this for
    // each message.
    static const bool done = [] {
        g_mime_init();
        return true;
    }();
    (void)done;
}

}  // namespace

struct MessageView::Impl {
    platform::UniqueFd fd;
    std::uint64_t size = 0;
    FileIdentity identity;
    GPtr<GMimeParser> parser;
    GPtr<GMimeMessage> parsed;
    MessageLayout top;
};

// These members are defined here because unique_ptr needs the complete Impl to delete it.
MessageView::MessageView(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
MessageView::MessageView(MessageView&&) noexcept = default;
MessageView& MessageView::operator=(MessageView&&) noexcept = default;
MessageView::~MessageView() = default;

platform::Result<MessageView> MessageView::Open(const std::string& path)
{
    InitGMime();
    platform::Result<platform::UniqueFd> file = platform::OpenForReading(path);
    if (!file)
        return file.Error();
    auto impl = std::make_unique<Impl>();
    impl->fd = std::move(*file);
    // Size and identity come from the open descriptor, so they belong to the file that is read
    // even if the path now leads to another.
    struct stat status {};
    if (fstat(impl->fd.Get(), &status) != 0)
        return platform::Failure::FromErrno();
    impl->size = static_cast<std::uint64_t>(status.st_size);
    impl->identity = FileIdentity::Of(status);
    // GMime reads a descriptor of its own, so that the view's reads never move its position.
    const int own = dup(impl->fd.Get());
    if (own < 0)
        return platform::Failure::FromErrno();
    // The stream closes its descriptor when it is freed; given the number held in `fd`, it would
    // have that one closed twice.
    GPtr<GMimeStream> stream(g_mime_stream_fs_new(own));
    impl->parser.reset(g_mime_parser_new_with_stream(stream.get()));
    // The parts' contents stay ranges of the file instead of copies.
    g_mime_parser_set_persist_stream(impl->parser.get(), TRUE);
    impl->parsed.reset(g_mime_parser_construct_message(impl->parser.get(), nullptr));
    // An empty file is a message too (POP3 serves it): one without a header or a body.
    if (!impl->parsed)
        impl->parsed.reset(g_mime_message_new(FALSE));
    platform::Result<MessageLayout> layout = LayOutMessage(impl->fd.Get(), impl->parsed.get(), impl->size);
    if (!layout)
        return layout.Error();
    impl->top = *std::move(layout);
    return MessageView(std::move(impl));
}

std::uint64_t MessageView::Size() const
{
    return m_impl->size;
}

FileIdentity MessageView::Identity() const
{
    return m_impl->identity;
}

std::string MessageView::Envelope() const
{
    return RenderEnvelope(m_impl->top.object);
}

platform::Result<std::string> MessageView::BodyStructure(bool extended) const
{
    return RenderBodyStructure(m_impl->fd.Get(), *m_impl->top.body, extended);
}

std::optional<SectionBytes> MessageView::Section(const SectionSelector& selector) const
{
    return SectionOf(m_impl->top, m_impl->size, selector);
}

platform::Result<void> MessageView::Read(const SectionBytes& bytes, const std::function<void(std::string_view)>& sink) const
{
    // Text made in memory goes out whole, a range in blocks: with a block of 65536, a range of
    // 150000 bytes takes reads of 65536, 65536 and 18928. On a failure the sink already has the
    // blocks before it.
    for (const SectionBytes::Piece& piece : bytes.Pieces()) {
        if (const auto* text = std::get_if<std::string>(&piece)) {
            sink(*text);
            continue;
        }
        const ByteRange range = std::get<ByteRange>(piece);
        for (std::uint64_t done = 0; done < range.length;) {
            const platform::Result<std::string> block = ReadAt(
                m_impl->fd.Get(), range.offset + done, static_cast<std::size_t>(std::min<std::uint64_t>(kFileBlock, range.length - done)));
            if (!block)
                return block.Error();
            // An empty block means the end of the file; without this test `done` would stand still
            // and the loop would not end.
            if (block->empty())
                return platform::Failure{"the message file is shorter than when it was opened", platform::Failure::Kind::Other};
            sink(*block);
            done += block->size();
        }
    }
    return {};
}

bool MessageView::HeaderContains(std::string_view field, std::string_view needle) const
{
    // The `imap::` is needed: inside the class the bare name finds this method, which hides the
    // free function.
    return imap::HeaderContains(m_impl->top, field, needle);
}

bool MessageView::BodyContains(std::string_view needle) const
{
    return imap::BodyContains(m_impl->top, needle);
}

bool MessageView::TextContains(std::string_view needle) const
{
    return imap::TextContains(m_impl->top, needle);
}

std::chrono::year_month_day MessageView::SentDate() const
{
    return imap::SentDate(m_impl->top);
}

}  // namespace imap
