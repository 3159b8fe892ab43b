// The session's commands over messages: FETCH, STORE, SEARCH, COPY and MOVE, each run over
// several steps, a slice of messages per step.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <sys/stat.h>

#include "imap/ImapString.h"
#include "imap/MessageView.h"
#include "imap/SequenceSet.h"
#include "imap/Session.h"
#include "mail/AsciiCase.h"
#include "platform/FileSystem.h"

namespace imap {

namespace {

std::string Upper(std::string_view text)
{
    std::string out;
    for (const char c : text)
        out += mail::UpperAscii(c);
    return out;
}

constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

std::optional<std::chrono::year_month_day> ParseDay(std::string_view text)
{
    const std::size_t a = text.find('-'), b = text.rfind('-');
    if (a == std::string_view::npos || a == b)
        return std::nullopt;
    const std::string month = Upper(text.substr(a + 1, b - a - 1));
    for (unsigned m = 0; m < 12; ++m)
        if (month == kMonths[m])
            return std::chrono::year_month_day{std::chrono::year{std::atoi(std::string(text.substr(b + 1)).c_str())},
                                               std::chrono::month{m + 1},
                                               std::chrono::day{static_cast<unsigned>(std::atoi(std::string(text.substr(0, a)).c_str()))}};
    return std::nullopt;
}

std::chrono::year_month_day DayOf(std::time_t when)
{
    return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::from_time_t(when))};
}

struct FileFacts {
    std::uint64_t size = 0;
    std::time_t modified = 0;
};

FileFacts Facts(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return {};
    return {static_cast<std::uint64_t>(info.st_size), info.st_mtime};
}

// BODY[], RFC822 and BODY.PEEK[] are the file as it stands: its size is all they need.
bool IsWholeMessage(const SectionSelector& selector)
{
    return selector.part.empty() && selector.kind == SectionSelector::Kind::Body;
}

// The size of a message file that can be sent from, as MessageView::Open would find it.
std::optional<std::uint64_t> SendableSize(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

std::string InternalDate(std::time_t when)
{
    static const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "\"%02d-%s-%04d %02d:%02d:%02d +0000\"", utc.tm_mday, names[utc.tm_mon],
                  utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// One FETCH item as the client named it.
struct FetchItem {
    enum class Kind { Flags, Uid, InternalDate, Size, Envelope, Body, BodyStructure, Section } kind;
    std::string label;  // the name in the response, for sections
    SectionSelector selector;
    bool peek = true;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> partial;
};

std::optional<FetchItem> ParseFetchItem(const std::string& text)
{
    const std::string upper = Upper(text);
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
    std::optional<std::vector<std::uint32_t>> numbers = Numbers(command.args[0], byUid);
    std::vector<std::string> names;
    if (command.args[1].IsList())
        for (const Value& item : command.args[1].items)
            names.push_back(item.text);
    else if (const std::string macro = Upper(command.args[1].text); macro == "ALL")
        names = {"FLAGS", "INTERNALDATE", "RFC822.SIZE", "ENVELOPE"};
    else if (macro == "FAST")
        names = {"FLAGS", "INTERNALDATE", "RFC822.SIZE"};
    else if (macro == "FULL")
        names = {"FLAGS", "INTERNALDATE", "RFC822.SIZE", "ENVELOPE", "BODY"};
    else
        names = {command.args[1].text};
    std::vector<FetchItem> items;
    if (byUid)
        items.push_back({FetchItem::Kind::Uid, {}, {}, true, {}});
    for (const std::string& name : names) {
        std::optional<FetchItem> item = ParseFetchItem(name);
        if (!item || !numbers) {
            Bad(command, "Bad FETCH item or set");
            return;
        }
        if (!(byUid && item->kind == FetchItem::Kind::Uid))
            items.push_back(std::move(*item));
    }
    std::size_t next = 0;
    m_job = [this, command, items, numbers = std::move(*numbers), next]() mutable {
        std::uint64_t parsed = 0;
        for (std::size_t done = 0; next < numbers.size() && done < m_config.messagesPerStep &&
                                   parsed < m_config.bytesPerStep;
             ++next, ++done) {
            const std::uint32_t n = numbers[next];
            const auto index = m_box->Find(m_view[n - 1]);
            if (!index)
                continue;  // expunged by another session, not yet told
            const Message message = m_box->Messages()[*index];
            const std::string path = m_box->PathOf(message);
            std::optional<MessageView> view;
            auto needView = [&]() -> bool {
                if (!view)
                    if (platform::Result<MessageView> opened = MessageView::Open(path)) {
                        view.emplace(*std::move(opened));
                        parsed += view->Size();
                    }
                return view.has_value();
            };
            // ENVELOPE and BODYSTRUCTURE come from the cache when the file is one seen before;
            // otherwise from a view, kept under the identity of the file it opened, whatever the
            // name leads to now.
            bool looked = false;
            const RenderedStructure* cached = nullptr;
            std::optional<RenderedStructure> rendered;
            auto structureItem = [&](RenderedStructure::Item which) -> const std::string* {
                StructureCache& cache = m_mailboxes.Structures();
                if (struct stat status {}; !looked && !view && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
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
                    item = which == RenderedStructure::Item::Envelope ? view->Envelope()
                                                                       : view->BodyStructure(which == RenderedStructure::Item::BodyStructure);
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
                    head += "INTERNALDATE " + InternalDate(Facts(path).modified);
                    break;
                case FetchItem::Kind::Size:
                    sep();
                    head += "RFC822.SIZE " + std::to_string(Facts(path).size);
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
                        const std::optional<std::uint64_t> size = SendableSize(path);
                        if (!size)
                            break;
                        bytes.emplace().AddRange(0, *size);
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
            }
            m_out.Send(head + ")\r\n");
        }
        // Saved as each step ends, so the records of a FETCH over many messages never pile up
        // in memory; a list that cannot be saved ends the command.
        const platform::Result<void> saved = m_box->SaveChanges();
        if (saved && next < numbers.size())
            return false;
        m_seenModseq = m_box->Modseq();  // this session's own \Seen changes were shown already
        if (saved)
            Complete(command, false, "FETCH completed");
        else
            Complete(command, false, "[SERVERBUG] \\Seen could not be saved: " + saved.Error().reason, "NO");
        return true;
    };
}

void Session::OnStore(const Command& command, bool byUid)
{
    if (m_readOnly) {
        No(command, "[READ-ONLY] Mailbox is read-only");
        return;
    }
    std::optional<std::vector<std::uint32_t>> numbers =
        command.args.size() == 3 ? Numbers(command.args[0], byUid) : std::nullopt;
    const std::string action = numbers ? Upper(command.args[1].text) : "";
    const bool silent = action.ends_with(".SILENT");
    const std::string verb = silent ? action.substr(0, action.size() - 7) : action;
    if (!numbers || (verb != "FLAGS" && verb != "+FLAGS" && verb != "-FLAGS")) {
        Bad(command, "Bad STORE");
        return;
    }
    std::vector<Value> given = command.args[2].IsList() ? command.args[2].items : std::vector<Value>{command.args[2]};
    std::uint8_t flags = 0;
    std::uint64_t keywords = 0;
    for (const Value& flag : given) {
        static const char* kNames[] = {"\\SEEN", "\\ANSWERED", "\\FLAGGED", "\\DELETED", "\\DRAFT"};
        const std::string upper = Upper(flag.text);
        const auto known = std::ranges::find(kNames, upper);
        if (known != std::end(kNames))
            flags |= static_cast<std::uint8_t>(1u << (known - std::begin(kNames)));
        else if (flag.text.starts_with('\\'))
            continue;  // \Recent and unknown system flags are not stored
        else if (const auto bit = m_box->KeywordBit(flag.text))
            keywords |= std::uint64_t{1} << *bit;
    }
    std::size_t next = 0;
    m_job = [this, command, byUid, silent, verb, flags, keywords, numbers = std::move(*numbers), next]() mutable {
        for (std::size_t done = 0; next < numbers.size() && done < m_config.messagesPerStep; ++next, ++done) {
            const std::uint32_t n = numbers[next];
            const auto index = m_box->Find(m_view[n - 1]);
            if (!index)
                continue;
            const Message& message = m_box->Messages()[*index];
            std::uint8_t newFlags = flags;
            std::uint64_t newKeywords = keywords;
            if (verb == "+FLAGS") {
                newFlags |= message.flags;
                newKeywords |= message.keywords;
            } else if (verb == "-FLAGS") {
                newFlags = message.flags & ~flags;
                newKeywords = message.keywords & ~keywords;
            }
            m_box->SetFlags(*index, newFlags, newKeywords);
            if (!silent)
                m_out.Send("* " + std::to_string(n) + " FETCH (" +
                           (byUid ? "UID " + std::to_string(message.uid) + " " : std::string()) + "FLAGS " +
                           FlagList(newFlags, newKeywords, m_recent.contains(message.uid)) + ")\r\n");
        }
        const platform::Result<void> saved = m_box->SaveChanges();  // as each step ends
        if (saved && next < numbers.size())
            return false;
        m_seenModseq = m_box->Modseq();
        if (saved)
            Complete(command, false, "STORE completed");
        else
            Complete(command, false, "[SERVERBUG] The flags could not be saved", "NO");
        return true;
    };
}


void Session::OnSearch(const Command& command, bool byUid)
{
    using Test = std::function<bool(const Message&, std::uint32_t, const std::function<MessageView*()>&, const std::string&)>;
    const std::vector<Value>& args = command.args;
    std::size_t pos = 0;
    if (args.size() >= 2 && Upper(args[0].text) == "CHARSET")
        pos = 2;  // US-ASCII and UTF-8 are both compared as bytes
    const std::uint32_t count = static_cast<std::uint32_t>(m_view.size());
    const std::uint32_t largest = m_view.empty() ? 0 : m_view.back();
    std::function<std::optional<Test>(const std::vector<Value>&, std::size_t&)> parseKey;
    auto flagTest = [](std::uint8_t flag, bool set) -> Test {
        return [flag, set](const Message& m, std::uint32_t, const auto&, const std::string&) {
            return ((m.flags & flag) != 0) == set;
        };
    };
    parseKey = [&](const std::vector<Value>& list, std::size_t& i) -> std::optional<Test> {
        if (i >= list.size())
            return std::nullopt;
        const Value& key = list[i++];
        if (key.IsList()) {
            std::vector<Test> all;
            for (std::size_t j = 0; j < key.items.size();) {
                std::optional<Test> t = parseKey(key.items, j);
                if (!t)
                    return std::nullopt;
                all.push_back(std::move(*t));
            }
            return [all](const Message& m, std::uint32_t n, const auto& v, const std::string& p) {
                return std::ranges::all_of(all, [&](const Test& t) { return t(m, n, v, p); });
            };
        }
        const std::string name = Upper(key.text);
        auto argument = [&]() -> const std::string* { return i < list.size() ? &list[i++].text : nullptr; };
        static const std::pair<const char*, std::uint8_t> kFlags[] = {
            {"SEEN", kSeen}, {"ANSWERED", kAnswered}, {"FLAGGED", kFlagged}, {"DELETED", kDeleted}, {"DRAFT", kDraft}};
        for (const auto& [flagName, bit] : kFlags) {
            if (name == flagName)
                return flagTest(bit, true);
            if (name == std::string("UN") + flagName)
                return flagTest(bit, false);
        }
        if (name == "ALL")
            return [](const Message&, std::uint32_t, const auto&, const std::string&) { return true; };
        if (name == "RECENT" || name == "NEW" || name == "OLD") {
            return [this, name](const Message& m, std::uint32_t, const auto&, const std::string&) {
                const bool recent = m_recent.contains(m.uid);
                return name == "OLD" ? !recent : recent && (name == "RECENT" || !(m.flags & kSeen));
            };
        }
        if (name == "NOT") {
            std::optional<Test> inner = parseKey(list, i);
            if (!inner)
                return std::nullopt;
            return [inner = *inner](const Message& m, std::uint32_t n, const auto& v, const std::string& p) {
                return !inner(m, n, v, p);
            };
        }
        if (name == "OR") {
            std::optional<Test> a = parseKey(list, i);
            std::optional<Test> b = a ? parseKey(list, i) : std::nullopt;
            if (!b)
                return std::nullopt;
            return [a = *a, b = *b](const Message& m, std::uint32_t n, const auto& v, const std::string& p) {
                return a(m, n, v, p) || b(m, n, v, p);
            };
        }
        if (name == "UID" || SequenceSet::Parse(key.text)) {
            const std::string* text = name == "UID" ? argument() : &key.text;
            std::optional<SequenceSet> set = text ? SequenceSet::Parse(*text) : std::nullopt;
            if (!set)
                return std::nullopt;
            const bool uid = name == "UID";
            return [set = set->Resolve(uid ? largest : count), uid](const Message& m, std::uint32_t n, const auto&,
                                                                    const std::string&) {
                return set.Contains(uid ? m.uid : n);
            };
        }
        if (name == "KEYWORD" || name == "UNKEYWORD") {
            const std::string* word = argument();
            if (!word)
                return std::nullopt;
            const std::vector<std::string>& known = m_box->Keywords();
            const auto at = std::ranges::find(known, *word);
            const std::uint64_t bit = at == known.end() ? 0 : std::uint64_t{1} << (at - known.begin());
            const bool set = name == "KEYWORD";
            return [bit, set](const Message& m, std::uint32_t, const auto&, const std::string&) {
                return ((m.keywords & bit) != 0) == set;
            };
        }
        if (name == "LARGER" || name == "SMALLER") {
            const std::string* size = argument();
            if (!size)
                return std::nullopt;
            const std::uint64_t limit = std::strtoull(size->c_str(), nullptr, 10);
            const bool larger = name == "LARGER";
            return [limit, larger](const Message&, std::uint32_t, const auto&, const std::string& path) {
                const std::uint64_t s = Facts(path).size;
                return larger ? s > limit : s < limit;
            };
        }
        static const char* kDates[] = {"SINCE", "BEFORE", "ON", "SENTSINCE", "SENTBEFORE", "SENTON"};
        if (std::ranges::find(kDates, name) != std::end(kDates)) {
            const std::string* text = argument();
            const auto day = text ? ParseDay(*text) : std::nullopt;
            if (!day)
                return std::nullopt;
            const bool sent = name.starts_with("SENT");
            const std::string how = sent ? name.substr(4) : name;
            return [day = *day, sent, how](const Message&, std::uint32_t, const auto& view, const std::string& path) {
                std::optional<std::chrono::year_month_day> when;
                if (sent) {
                    if (MessageView* v = view())
                        when = v->SentDate();
                } else {
                    when = DayOf(Facts(path).modified);
                }
                if (!when)
                    return false;
                return how == "ON" ? *when == day : how == "SINCE" ? *when >= day : *when < day;
            };
        }
        static const char* kHeaders[] = {"FROM", "TO", "CC", "BCC", "SUBJECT"};
        if (std::ranges::find(kHeaders, name) != std::end(kHeaders) || name == "HEADER") {
            const std::string* field = name == "HEADER" ? argument() : &name;
            const std::string* needle = field ? argument() : nullptr;
            if (!needle)
                return std::nullopt;
            return [field = *field, needle = *needle](const Message&, std::uint32_t, const auto& view, const std::string&) {
                MessageView* v = view();
                return v && v->HeaderContains(field, needle);
            };
        }
        if (name == "BODY" || name == "TEXT") {
            const std::string* needle = argument();
            if (!needle)
                return std::nullopt;
            const bool body = name == "BODY";
            return [body, needle = *needle](const Message&, std::uint32_t, const auto& view, const std::string&) {
                MessageView* v = view();
                return v && (body ? v->BodyContains(needle) : v->TextContains(needle));
            };
        }
        return std::nullopt;
    };
    std::vector<Test> keys;
    while (pos < args.size()) {
        std::optional<Test> key = parseKey(args, pos);
        if (!key) {
            Bad(command, "Bad SEARCH key");
            return;
        }
        keys.push_back(std::move(*key));
    }
    std::uint32_t next = 1;
    std::string found;
    m_job = [this, command, byUid, keys = std::move(keys), next, found]() mutable {
        std::uint64_t parsed = 0;
        for (std::size_t done = 0;
             next <= m_view.size() && done < m_config.messagesPerStep && parsed < m_config.bytesPerStep;
             ++next, ++done) {
            const auto index = m_box->Find(m_view[next - 1]);
            if (!index)
                continue;
            const Message& message = m_box->Messages()[*index];
            const std::string path = m_box->PathOf(message);
            std::optional<MessageView> opened;
            bool tried = false;
            const std::function<MessageView*()> view = [&]() -> MessageView* {
                if (!tried) {
                    tried = true;
                    if (platform::Result<MessageView> v = MessageView::Open(path)) {
                        opened.emplace(*std::move(v));
                        parsed += opened->Size();
                    }
                }
                return opened ? &*opened : nullptr;
            };
            if (std::ranges::all_of(keys, [&](const Test& t) { return t(message, next, view, path); }))
                found += " " + std::to_string(byUid ? message.uid : next);
        }
        if (next <= m_view.size())
            return false;
        m_out.Send("* SEARCH" + found + "\r\n");
        Complete(command, false, "SEARCH completed");
        return true;
    };
}

void Session::OnCopy(const Command& command, bool byUid)
{
    CopyOrMove(command, byUid, false);
}

void Session::OnMove(const Command& command, bool byUid)
{
    if (m_readOnly) {
        No(command, "[READ-ONLY] Mailbox is read-only");
        return;
    }
    CopyOrMove(command, byUid, true);
}

void Session::CopyOrMove(const Command& command, bool byUid, bool move)
{
    std::optional<std::vector<std::uint32_t>> numbers =
        command.args.size() == 2 && command.args[1].IsAstring() ? Numbers(command.args[0], byUid) : std::nullopt;
    if (!numbers) {
        Bad(command, "Needs a set and a mailbox");
        return;
    }
    platform::Result<std::shared_ptr<Mailbox>> opened = m_mailboxes.Open(m_user, command.args[1].text);
    if (!opened) {
        No(command, "[TRYCREATE] No such mailbox");
        return;
    }
    std::shared_ptr<Mailbox> target = *opened;
    std::size_t next = 0;
    std::string from, to;
    m_job = [this, command, move, target, numbers = std::move(*numbers), next, from, to]() mutable {
        std::uint64_t copied = 0;
        for (std::size_t done = 0;
             next < numbers.size() && done < m_config.messagesPerStep && copied < m_config.bytesPerStep;
             ++next, ++done) {
            const auto index = m_box->Find(m_view[numbers[next] - 1]);
            if (!index)
                continue;
            const Message message = m_box->Messages()[*index];
            copied += Facts(m_box->PathOf(message)).size;
            platform::Result<std::uint32_t> uid = platform::Failure{"same mailbox"};
            if (target.get() == m_box.get() && move)
                continue;
            if (move && m_box->Kind() == MailboxKind::Inbox && target->Kind() == MailboxKind::Trash) {
                uid = m_box->MoveToTrash(*index, *target);  // what POP3's DELE does
            } else {
                std::uint64_t keywords = 0;
                for (std::size_t k = 0; k < m_box->Keywords().size(); ++k)
                    if (message.keywords & (std::uint64_t{1} << k))
                        if (const auto bit = target->KeywordBit(m_box->Keywords()[k]))
                            keywords |= std::uint64_t{1} << *bit;
                uid = target->Add(m_box->PathOf(message), message.flags, keywords, Facts(m_box->PathOf(message)).modified);
                if (uid && move)
                    if (const platform::Result<void> removed = m_box->Remove({message.uid}).outcome; !removed)
                        uid = removed.Error();
            }
            if (!uid) {
                Complete(command, move, "[SERVERBUG] " + uid.Error().reason, "NO");
                return true;
            }
            from += (from.empty() ? "" : ",") + std::to_string(message.uid);
            to += (to.empty() ? "" : ",") + std::to_string(*uid);
        }
        if (const platform::Result<void> saved = m_box->SaveChanges(); !saved) {  // as each step ends
            Complete(command, move, "[SERVERBUG] " + saved.Error().reason, "NO");
            return true;
        }
        if (next < numbers.size())
            return false;
        const std::string code = from.empty() ? std::string()
                                              : "[COPYUID " + std::to_string(target->Validity()) + " " + from + " " + to + "] ";
        if (move) {
            if (!code.empty())
                m_out.Send("* OK " + code + "Moved\r\n");
            Complete(command, true, "MOVE completed");
        } else {
            Complete(command, false, code + "COPY completed");
        }
        return true;
    };
}

}  // namespace imap
