// The session's SEARCH: the keys parsed into tests, then a slice of messages a step.
#include <algorithm>

#include "imap/ImapDate.h"
#include "imap/MessageFile.h"
#include "imap/MessageView.h"
#include "imap/SequenceSet.h"
#include "imap/Session.h"
#include "imap/SystemFlags.h"
#include "mail/AsciiCase.h"

namespace imap {

namespace {

// NOT, OR and parenthesised keys nest at most this deep. Both the parsing of the keys and the
// test of each message recurse through the nesting, so it must stay far from the stack's end
// whatever a command of the largest size holds; a client's own searches nest a few levels, and
// a chain of ORs over a thousand terms still fits.
constexpr std::size_t kMaxSearchDepth = 1000;

}  // namespace

// The whole command is parsed before a message is looked at, so a bad key is answered at once and
// leaves no job behind. What remains is m_job, which returns false while messages are left and
// true once the reply is sent.
void Session::OnSearch(const Command& command, bool byUid)
{
    using Test = std::function<bool(const Message&, std::uint32_t, const std::function<MessageView*()>&, const std::string&)>;
    // A reference into `command`, good only during this call. The tests run later from the job, so
    // they must copy out of it whatever they need.
    const std::vector<Value>& args = command.args;
    std::size_t pos = 0;
    if (args.size() >= 2 && mail::ToUpperAscii(args[0].text) == "CHARSET")
        pos = 2;  // US-ASCII and UTF-8 are both compared as bytes
    // The upper ends of the two numberings, taken once here: sequence numbers run from 1 to
    // `count`, and the last UID of the view is `largest`, 0 for an empty view.
    const std::uint32_t count = static_cast<std::uint32_t>(m_view.size());
    const std::uint32_t largest = m_view.empty() ? 0 : m_view.back();
    // Declared apart from its body so that the lambda can call itself by name. It captures this
    // frame by reference and must not outlive the call; the tests it returns capture by value.
    std::function<std::optional<Test>(const std::vector<Value>&, std::size_t&, std::size_t)> parseKey;
    // One test serves both forms of a flag key. With m.flags 5 and flag 4 the bit is present, so
    // FLAGGED (set = true) holds and UNFLAGGED (set = false) does not.
    auto flagTest = [](std::uint8_t flag, bool set) -> Test {
        return [flag, set](const Message& m, std::uint32_t, const auto&, const std::string&) {
            return ((m.flags & flag) != 0) == set;
        };
    };
    // `depth`: the keys this one is nested in.
    parseKey = [&](const std::vector<Value>& list, std::size_t& i, std::size_t depth) -> std::optional<Test> {
        // Running out of keys is an error here, which is how a NOT or OR without its operands is
        // refused. A key at depth 1000 is still read, one at 1001 is not.
        if (i >= list.size() || depth > kMaxSearchDepth)
            return std::nullopt;
        // `i` is the caller's own index: it moves past the key here and past arguments and
        // operands below, so the caller goes on at the next key.
        const Value& key = list[i++];
        if (key.IsList()) {
            std::vector<Test> all;
            // The keys in parentheses have an index of their own, since `i` already stands after
            // the whole list. All of them must hold; an empty list holds for every message.
            for (std::size_t j = 0; j < key.items.size();) {
                std::optional<Test> t = parseKey(key.items, j, depth + 1);
                if (!t)
                    return std::nullopt;
                all.push_back(std::move(*t));
            }
            return [all = std::move(all)](const Message& m, std::uint32_t n, const auto& v, const std::string& p) {
                return std::ranges::all_of(all, [&](const Test& t) { return t(m, n, v, p); });
            };
        }
        const std::string name = mail::ToUpperAscii(key.text);
        // Takes the next value as an argument and moves `i` past it, or gives null at the end of
        // the list. The pointer leads into the command, hence the copies in the captures below.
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
                // NEW is recent and not \Seen. m_recent is consulted when the message is tested,
                // not when the key is parsed.
                return name == "OLD" ? !recent : recent && (name == "RECENT" || !(m.flags & kSeen));
            };
        }
        if (name == "NOT") {
            // The operand is the one key that follows, with all it takes in turn: in NOT OR SEEN
            // DRAFT FLAGGED the NOT covers the OR of SEEN and DRAFT, and FLAGGED is left to the
            // caller.
            std::optional<Test> inner = parseKey(list, i, depth + 1);
            if (!inner)
                return std::nullopt;
            return [inner = std::move(*inner)](const Message& m, std::uint32_t n, const auto& v, const std::string& p) {
                return !inner(m, n, v, p);
            };
        }
        if (name == "OR") {
            std::optional<Test> a = parseKey(list, i, depth + 1);
            // The second operand starts where the first one ended, so it is parsed only if the
            // first was good. An empty `b` thus stands for a failure of either.
            std::optional<Test> b = a ? parseKey(list, i, depth + 1) : std::nullopt;
            if (!b)
                return std::nullopt;
            return [a = std::move(*a), b = std::move(*b)](const Message& m, std::uint32_t n, const auto& v, const std::string& p) {
                return a(m, n, v, p) || b(m, n, v, p);
            };
        }
        // A key that reads as a sequence set is its own argument, while UID takes the value after
        // it.
        if (name == "UID" || SequenceSet::Parse(key.text)) {
            const std::string* text = name == "UID" ? argument() : &key.text;
            std::optional<SequenceSet> set = text ? SequenceSet::Parse(*text) : std::nullopt;
            if (!set)
                return std::nullopt;
            const bool uid = name == "UID";
            // The set is resolved once, against the numbering it is compared with: UIDs by m.uid,
            // the others by the message's place in the view.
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
            // The keyword at index 2 has bit 4. One the mailbox does not know gets 0, which no
            // message matches, so KEYWORD finds nothing and UNKEYWORD everything.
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
            // Both comparisons are strict, so a message of exactly the limit is neither LARGER nor
            // SMALLER. The size comes from the file's facts, without opening a view.
            return [limit, larger](const Message&, std::uint32_t, const auto&, const std::string& path) {
                const std::uint64_t s = ReadFileFacts(path).size;
                return larger ? s > limit : s < limit;
            };
        }
        static const char* kDates[] = {"SINCE", "BEFORE", "ON", "SENTSINCE", "SENTBEFORE", "SENTON"};
        if (std::ranges::find(kDates, name) != std::end(kDates)) {
            const std::string* text = argument();
            const auto day = text ? ParseImapDay(*text) : std::nullopt;
            if (!day)
                return std::nullopt;
            const bool sent = name.starts_with("SENT");
            // SENTBEFORE becomes BEFORE, so three comparisons serve six keys and `sent` alone
            // chooses the date.
            const std::string how = sent ? name.substr(4) : name;
            return [day = *day, sent, how](const Message&, std::uint32_t, const auto& view, const std::string& path) {
                std::optional<std::chrono::year_month_day> when;
                if (sent) {
                    if (MessageView* v = view())
                        when = v->SentDate();
                } else {
                    when = DayOf(ReadFileFacts(path).modified);
                }
                // A message without a usable date fails all of these keys, SENTBEFORE too, and so
                // passes a NOT around one.
                if (!when)
                    return false;
                // The day itself counts for SINCE and not for BEFORE: for 5 March, a message of
                // that day matches ON and SINCE only.
                return how == "ON" ? *when == day : how == "SINCE" ? *when >= day : *when < day;
            };
        }
        static const char* kHeaders[] = {"FROM", "TO", "CC", "BCC", "SUBJECT"};
        if (std::ranges::find(kHeaders, name) != std::end(kHeaders) || name == "HEADER") {
            // HEADER takes two arguments, the field before the text, and each call of argument()
            // moves on, so the order of these two lines matters. The other keys are themselves the
            // field name.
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
                // Null when the message could not be opened; it then matches neither BODY nor
                // TEXT.
                MessageView* v = view();
                return v && (body ? v->BodyContains(needle) : v->TextContains(needle));
            };
        }
        return std::nullopt;
    };
    std::vector<Test> keys;
    while (pos < args.size()) {
        std::optional<Test> key = parseKey(args, pos, 0);
        if (!key) {
            Bad(command, "Bad SEARCH key");
            return;
        }
        keys.push_back(std::move(*key));
    }
    std::uint32_t next = 1;
    std::string found;
    // `next` and `found` live in the closure and carry the search from one step to the next, which
    // is why it is mutable.
    m_job = [this, command, byUid, keys = std::move(keys), next, found]() mutable {
        std::uint64_t parsed = 0;
        // The limits are checked before each message, so the last one may overshoot. With
        // 1,000,000 bytes a step, two BODY keys tested on a message of 600,000 count 1,200,000 and
        // end the step after it.
        for (std::size_t done = 0;
             next <= m_view.size() && done < m_config.messagesPerStep && parsed < m_config.bytesPerStep;
             ++next, ++done) {
            // A UID of the view may have left the mailbox by now. It is passed over but keeps its
            // sequence number, and counts as done for the step.
            const auto index = m_box->Find(m_view[next - 1]);
            if (!index)
                continue;
            const Message& message = m_box->Messages()[*index];
            const std::string path = m_box->PathOf(message);
            std::optional<MessageView> opened;
            bool tried = false;
            // Each key that looks into the message costs the step the message's size, so a
            // search of many such keys takes fewer messages a step.
            const std::function<MessageView*()> view = [&]() -> MessageView* {
                // Opened at the first key that asks and then shared by the rest; `tried` also
                // remembers a failure, so the file is not opened again for each key.
                if (!tried) {
                    tried = true;
                    if (platform::Result<MessageView> v = MessageView::Open(path))
                        opened.emplace(*std::move(v));
                }
                if (opened)
                    parsed += opened->Size();
                return opened ? &*opened : nullptr;
            };
            // Keys are tested in the client's order up to the first that fails, so a flag key that
            // fails early spares opening the file.
            if (std::ranges::all_of(keys, [&](const Test& t) { return t(message, next, view, path); }))
                found += " " + std::to_string(byUid ? message.uid : next);
        }
        if (next <= m_view.size())
            return false;
        // Sent once, after the last message: " 2 5" gives "* SEARCH 2 5", and no match gives the
        // bare "* SEARCH".
        m_out.Send("* SEARCH" + found + "\r\n");
        Complete(command, false, "SEARCH completed");
        return true;
    };
}

}  // namespace imap
