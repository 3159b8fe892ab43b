// The session's FETCH: items parsed once, then a slice of messages a step, bodies sent from the
// files as the connection drains.
#include <set>
#include <sys/stat.h>

#include "imap/ImapDate.h"
#include "imap/ImapString.h"
#include "imap/MessageFile.h"
#include "imap/MessageView.h"
#include "imap/Session.h"
#include "mail/AsciiCase.h"

namespace imap {

namespace {

// BODY[], RFC822 and BODY.PEEK[] are the file as it stands: its size is all they need.
bool IsWholeMessage(const SectionSelector& selector)
{
    return selector.part.empty() && selector.kind == SectionSelector::Kind::Body;
}

// The message file that can be sent from, as MessageView::Open would find it.
std::optional<FileIdentity> SendableFile(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileIdentity::Of(info);
}

// One FETCH item as the client named it.
struct FetchItem {
    enum class Kind { Flags, Uid, InternalDate, Size, Envelope, Body, BodyStructure, Section } kind;
    std::string label;  // the name in the response, for sections
    SectionSelector selector;
    bool peek = true;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> partial;

    // Equal for the same item asked for again, which is answered once.
    std::string Key() const
    {
        std::string key = std::to_string(static_cast<int>(kind)) + (peek ? "P" : "") + label;
        if (partial)
            key += "." + std::to_string(partial->second);
        return key;
    }
};

// What a section in an answer costs the step beyond its head: about the memory of the entry that
// waits for its bytes to go out.
constexpr std::uint64_t kSectionCost = 256;

std::optional<FetchItem> ParseFetchItem(const std::string& text)
{
    const std::string upper = mail::ToUpperAscii(text);
    using K = FetchItem::Kind;
    static const std::pair<const char*, K> kPlain[] = {
        {"FLAGS", K::Flags},       {"UID", K::Uid},           {"INTERNALDATE", K::InternalDate},
        {"RFC822.SIZE", K::Size},  {"ENVELOPE", K::Envelope}, {"BODY", K::Body},
        {"BODYSTRUCTURE", K::BodyStructure},
    };
    for (const auto& [name, kind] : kPlain)
        if (upper == name)
            return FetchItem{kind, {}, {}, true, {}};
    static const std::pair<const char*, const char*> kRfc822[] = {
        {"RFC822", ""}, {"RFC822.HEADER", "HEADER"}, {"RFC822.TEXT", "TEXT"}};
    for (const auto& [name, section] : kRfc822)
        if (upper == name)
            return FetchItem{K::Section, name, *ParseSectionSelector(section), upper == "RFC822.HEADER", {}};
    const bool peek = upper.starts_with("BODY.PEEK[");
    if (!peek && !upper.starts_with("BODY["))
        return std::nullopt;
    const std::size_t open = text.find('['), close = text.rfind(']');
    if (close == std::string::npos || close < open)
        return std::nullopt;
    const std::optional<SectionSelector> selector = ParseSectionSelector(std::string_view(text).substr(open + 1, close - open - 1));
    if (!selector)
        return std::nullopt;
    FetchItem item{K::Section, "BODY" + text.substr(open, close - open + 1), *selector, peek, {}};
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
        unsigned long long origin = 0, count = 0;
        if (std::sscanf(rest.c_str(), "<%llu.%llu>", &origin, &count) != 2 || count == 0)
            return std::nullopt;
        item.partial = {origin, count};
        item.label += "<" + std::to_string(origin) + ">";
    }
    return item;
}

}  // namespace

void Session::OnFetch(const Command& command, bool byUid)
{
    if (command.args.size() != 2) {
        Bad(command, "FETCH needs a set and items");
        return;
    }
    platform::Result<std::vector<std::uint32_t>> numbers = Numbers(command.args[0], byUid);
    if (!numbers) {
        Bad(command, numbers.Error().reason);
        return;
    }
    std::vector<std::string> names;
    if (command.args[1].IsList())
        for (const Value& item : command.args[1].items)
            names.push_back(item.text);
    else if (const std::string macro = mail::ToUpperAscii(command.args[1].text); macro == "ALL")
        names = {"FLAGS", "INTERNALDATE", "RFC822.SIZE", "ENVELOPE"};
    else if (macro == "FAST")
        names = {"FLAGS", "INTERNALDATE", "RFC822.SIZE"};
    else if (macro == "FULL")
        names = {"FLAGS", "INTERNALDATE", "RFC822.SIZE", "ENVELOPE", "BODY"};
    else
        names = {command.args[1].text};
    std::vector<FetchItem> items;
    std::set<std::string> asked;
    if (byUid) {
        items.push_back({FetchItem::Kind::Uid, {}, {}, true, {}});
        asked.insert(items.back().Key());
    }
    for (const std::string& name : names) {
        std::optional<FetchItem> item = ParseFetchItem(name);
        if (!item) {
            Bad(command, "Bad FETCH item");
            return;
        }
        if (asked.insert(item->Key()).second)
            items.push_back(std::move(*item));
    }
    std::size_t next = 0;
    // The first failure to read a message that is there: its items are left out, the others
    // answered, and the FETCH ends NO with it.
    std::optional<platform::Failure> unreadable;
    m_job = [this, command, items, numbers = std::move(*numbers), next, unreadable]() mutable {
        std::uint64_t parsed = 0;
        std::uint64_t answered = 0;
        for (std::size_t done = 0; next < numbers.size() && done < m_config.messagesPerStep &&
                                   parsed < m_config.bytesPerStep && answered < m_config.answerBytesPerStep;
             ++next, ++done) {
            const std::uint32_t n = numbers[next];
            const auto index = m_box->Find(m_view[n - 1]);
            if (!index)
                continue;  // expunged by another session, not yet told
            const Message message = m_box->Messages()[*index];
            const std::string path = m_box->PathOf(message);
            // Another file under the message's name since the last update is another message:
            // this one is answered as one whose file is gone, and the next update expunges it.
            // A message whose file is not known yet takes the one it finds.
            bool gone = false;
            auto isItsFile = [&](const FileIdentity& found) {
                if (found.Known() && message.file.Known() && !found.SameFile(message.file))
                    gone = true;
                return !gone;
            };
            auto cannotRead = [&](const platform::Failure& failure) {
                if (!unreadable)
                    unreadable = failure;
            };
            std::optional<MessageView> view;
            auto needView = [&]() -> bool {
                if (!view && !gone) {
                    if (platform::Result<MessageView> opened = MessageView::Open(path)) {
                        parsed += opened->Size();
                        if (isItsFile(opened->Identity()))
                            view.emplace(*std::move(opened));
                    } else if (!opened.FailedAs(platform::Failure::Kind::Missing)) {
                        cannotRead(opened.Error());
                    }
                }
                return view.has_value();
            };
            auto facts = [&] {
                const FileFacts found = ReadFileFacts(path);
                return isItsFile(found.file) ? found : FileFacts{};
            };
            // ENVELOPE and BODYSTRUCTURE come from the cache when the file is one seen before;
            // otherwise from a view, kept under the identity of the file it opened, whatever the
            // name leads to now.
            bool looked = false;
            const RenderedStructure* cached = nullptr;
            std::optional<RenderedStructure> rendered;
            auto structureItem = [&](RenderedStructure::Item which) -> const std::string* {
                StructureCache& cache = m_mailboxes.Structures();
                if (struct stat status {}; !looked && !view && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
                                          isItsFile(FileIdentity::Of(status)))
                    cached = cache.Find(FileIdentity::Of(status));
                looked = true;
                if (!rendered && cached && cached->items[static_cast<int>(which)])
                    return &*cached->items[static_cast<int>(which)];
                if (!needView())
                    return nullptr;
                if (!rendered)
                    rendered = cached ? *cached : RenderedStructure{};
                std::optional<std::string>& item = (*rendered)[which];
                if (!item) {
                    if (which == RenderedStructure::Item::Envelope) {
                        item = view->Envelope();
                    } else if (platform::Result<std::string> body = view->BodyStructure(which == RenderedStructure::Item::BodyStructure)) {
                        item = *std::move(body);
                    } else {
                        cannotRead(body.Error());
                        return nullptr;
                    }
                    cached = nullptr;  // the entry is replaced
                    cache.Add(view->Identity(), *rendered);
                }
                return &*item;
            };
            bool setSeen = false;
            std::string head = "* " + std::to_string(n) + " FETCH (";
            bool first = true;
            auto sep = [&] {
                if (!first)
                    head += ' ';
                first = false;
            };
            for (const FetchItem& item : items) {
                switch (item.kind) {
                case FetchItem::Kind::Flags:
                    break;  // last, after \Seen may have been set
                case FetchItem::Kind::Uid:
                    sep();
                    head += "UID " + std::to_string(message.uid);
                    break;
                case FetchItem::Kind::InternalDate:
                    sep();
                    head += "INTERNALDATE " + FormatInternalDate(facts().modified);
                    break;
                case FetchItem::Kind::Size:
                    sep();
                    head += "RFC822.SIZE " + std::to_string(facts().size);
                    break;
                case FetchItem::Kind::Envelope:
                    if (const std::string* envelope = structureItem(RenderedStructure::Item::Envelope)) {
                        sep();
                        head += "ENVELOPE " + *envelope;
                    }
                    break;
                case FetchItem::Kind::Body:
                case FetchItem::Kind::BodyStructure:
                {
                    const bool extended = item.kind == FetchItem::Kind::BodyStructure;
                    using R = RenderedStructure::Item;
                    if (const std::string* body = structureItem(extended ? R::BodyStructure : R::Body)) {
                        sep();
                        head += std::string(extended ? "BODYSTRUCTURE " : "BODY ") + *body;
                    }
                }
                    break;
                case FetchItem::Kind::Section: {
                    std::optional<SectionBytes> bytes;
                    if (IsWholeMessage(item.selector)) {
                        const std::optional<FileIdentity> file = SendableFile(path);
                        if (!file || !isItsFile(*file))
                            break;
                        bytes.emplace().AddRange(0, file->size);
                    } else {
                        if (!needView())
                            break;
                        bytes = view->Section(item.selector);
                    }
                    SectionBytes sent = bytes ? *bytes : SectionBytes{};
                    if (item.partial)
                        sent = sent.Slice(item.partial->first, item.partial->second);
                    sep();
                    head += item.label + " {" + std::to_string(sent.Size()) + "}\r\n";
                    answered += head.size() + kSectionCost;
                    m_out.Send(head);
                    head.clear();
                    m_out.SendSection(path, sent);
                    setSeen = setSeen || (!item.peek && !m_readOnly);
                    break;
                }
                }
            }
            std::uint8_t flags = message.flags;
            if (setSeen && !(flags & kSeen)) {
                flags |= kSeen;
                m_box->SetFlags(*index, flags, message.keywords);
            }
            const bool wantsFlags = std::ranges::any_of(items, [](const FetchItem& i) { return i.kind == FetchItem::Kind::Flags; });
            if (wantsFlags || (setSeen && flags != message.flags)) {
                sep();
                head += "FLAGS " + FlagList(flags, message.keywords, m_recent.contains(message.uid));
                Known(m_box->Messages()[*index]);
            }
            answered += head.size();
            m_out.Send(head + ")\r\n");
        }
        // Saved as each step ends, so the records of a FETCH over many messages never pile up
        // in memory; a list that cannot be saved ends the command.
        const platform::Result<void> saved = m_box->SaveChanges();
        if (saved && next < numbers.size())
            return false;
        if (!saved)
            Complete(command, false, "[SERVERBUG] \\Seen could not be saved: " + saved.Error().reason, "NO");
        else if (unreadable)
            Complete(command, false, "[UNAVAILABLE] A message cannot be read now: " + unreadable->reason, "NO");
        else
            Complete(command, false, "FETCH completed");
        return true;
    };
}

}  // namespace imap
