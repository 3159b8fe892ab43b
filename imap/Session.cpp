/*
 * Runs one client's IMAP conversation as a state machine driven from outside through Step. A call
 * either continues a long job or takes one event from the parser, and a command goes through
 * Dispatch and its table to a handler. While a mailbox is selected, m_view holds the UIDs the
 * client has been told of, ascending, and a message number is a place in it counted from 1.
 * Complete runs Sync before the tagged reply, which is how changes in the shared mailbox reach the
 * client and the view.
 */
#include "imap/Session.h"

#include <algorithm>

#include "imap/SequenceSet.h"
#include "imap/SystemFlags.h"
#include "mail/AsciiCase.h"

namespace imap {

// Dispatch takes the entry whose name equals the command's and checks the state before it calls
// the handler. Needs::Authenticated also admits a session with a mailbox selected. Handlers under
// Needs::Selected may use m_box without testing it.
const Session::CommandEntry Session::kCommands[] = {
    {"CAPABILITY", Needs::Any, &Session::OnCapability, true},
    {"NOOP", Needs::Any, &Session::OnNoop, true},
    {"LOGOUT", Needs::Any, &Session::OnLogout, true},
    {"ID", Needs::Any, &Session::OnId, true},
    {"STARTTLS", Needs::NotAuthenticated, &Session::OnStartTls, true},
    {"LOGIN", Needs::NotAuthenticated, &Session::OnLogin, true},
    {"AUTHENTICATE", Needs::NotAuthenticated, &Session::OnAuthenticate, true},
    {"SELECT", Needs::Authenticated, &Session::OnSelect, true},
    {"EXAMINE", Needs::Authenticated, &Session::OnExamine, true},
    {"CREATE", Needs::Authenticated, &Session::OnCreate, true},
    {"DELETE", Needs::Authenticated, &Session::OnDelete, true},
    {"RENAME", Needs::Authenticated, &Session::OnRename, true},
    {"SUBSCRIBE", Needs::Authenticated, &Session::OnSubscribe, true},
    {"UNSUBSCRIBE", Needs::Authenticated, &Session::OnUnsubscribe, true},
    {"LIST", Needs::Authenticated, &Session::OnList, true},
    {"LSUB", Needs::Authenticated, &Session::OnLsub, true},
    {"STATUS", Needs::Authenticated, &Session::OnStatus, true},
    {"APPEND", Needs::Authenticated, &Session::OnAppend, true},
    {"NAMESPACE", Needs::Authenticated, &Session::OnNamespace, true},
    {"ENABLE", Needs::Authenticated, &Session::OnEnable, true},
    {"IDLE", Needs::Authenticated, &Session::OnIdle, true},
    {"CHECK", Needs::Selected, &Session::OnCheck, true},
    {"CLOSE", Needs::Selected, &Session::OnClose, true},
    {"UNSELECT", Needs::Selected, &Session::OnUnselect, true},
    {"EXPUNGE", Needs::Selected, &Session::OnExpunge, true},
    {"SEARCH", Needs::Selected, &Session::OnSearch, false},
    {"FETCH", Needs::Selected, &Session::OnFetch, false},
    {"STORE", Needs::Selected, &Session::OnStore, false},
    {"COPY", Needs::Selected, &Session::OnCopy, false},
    {"MOVE", Needs::Selected, &Session::OnMove, true},
    {"UID", Needs::Selected, &Session::OnUid, false},
};

// MakeParser reads m_config while the members are being set up, so m_config has to be declared
// ahead of m_parser. The parser's callback and the listener both hold `this`, so a session must
// stay at its address.
Session::Session(Mailboxes& mailboxes, mail::PasswordStore& passwords, LoginGate& logins, OutputSink& out,
                 SessionConfig config)
    : m_mailboxes(mailboxes), m_passwords(passwords), m_logins(logins), m_out(out), m_config(config),
      m_parser(MakeParser()), m_tls(config.tlsActive)
{
    // Mailboxes::StoreChanged has marked every open mailbox stale before it tells the sessions,
    // so the first session to look re-reads the shared mailbox and the rest take its changes
    // from the mailbox's log.
    m_listener = m_mailboxes.AddListener([this] {
        if (m_idling)  // the one time a change goes out between commands
            Sync(true);
    });
}

CommandParser Session::MakeParser()
{
    return CommandParser(m_config.limits,
                         [this](const Command& partial, bool topLevel) { return RouteLiteral(partial, topLevel); });
}

// Gives a sink for a literal of APPEND itself once the mailbox, its first argument, has been read.
// A literal before any argument gets none, nor does a second one while m_append is set.
LiteralSink* Session::RouteLiteral(const Command& partial, bool topLevel)
{
    // Only the literal after the mailbox can be the message (flags are a list, the date quoted).
    if (m_state == State::NotAuthenticated || partial.name != "APPEND" || !topLevel || partial.args.empty() ||
        !partial.args[0].IsAstring() || m_append)
        return nullptr;
    m_append = std::make_unique<AppendSpool>(m_mailboxes, m_user, partial.args[0].text);
    return m_append.get();
}

Session::~Session()
{
    m_mailboxes.RemoveListener(m_listener);
}

void Session::Greet()
{
    m_out.Send("* OK [CAPABILITY " + Capabilities() + "] Mailnook ready\r\n");
}

std::string Session::Capabilities() const
{
    std::string caps = "IMAP4rev1 LITERAL+ SASL-IR ID ENABLE IDLE NAMESPACE UIDPLUS MOVE UNSELECT CHILDREN SPECIAL-USE";
    if (m_config.tlsOffered && !m_tls && m_state == State::NotAuthenticated)
        caps += " STARTTLS";
    if (m_state == State::NotAuthenticated)
        caps += LoginAllowed() ? " AUTH=PLAIN" : " LOGINDISABLED";
    return caps;
}

bool Session::WantsInput() const
{
    // While a job runs, a delay is pending or the parser is full, no more input is asked for.
    return !m_job && !m_afterDelay && m_state != State::Logout && !m_parser.Full();
}

// Returns whether another call may find work: false when the parser has no event, when the session
// is over and while a delay is pending. One call handles one event or one step of a job, so long
// work is spread over many calls.
bool Session::Step()
{
    if (m_state == State::Logout || m_afterDelay)
        return false;
    if (m_job) {
        // The job is cleared after it has returned, since clearing it from within would destroy
        // the running function.
        if (m_job())
            m_job = nullptr;
        return true;
    }
    CommandParser::Event event = m_parser.Next();
    using Kind = CommandParser::Event::Kind;
    switch (event.kind) {
    case Kind::None:
        return false;
    case Kind::Continue:
        m_out.Send("+ Ready for literal data\r\n");
        break;
    case Kind::RawLine:
        OnRawLine(event.line);
        break;
    case Kind::Error:
        m_append.reset();  // a message being read for the command is dropped with it
        if (event.fatal) {
            m_out.Send("* BYE " + event.text + "\r\n");
            m_state = State::Logout;
            m_out.Close();
        } else {
            Tagged(event.tag, event.tooBig ? "NO" : "BAD", (event.tooBig ? "[TOOBIG] " : "") + event.text);
        }
        break;
    case Kind::Command:
        Dispatch(std::move(event.command));
        // The spool goes once the handler returns, so a handler has to take what it needs of it
        // first.
        m_append.reset();
        break;
    }
    return m_state != State::Logout;
}

void Session::OnRawLine(const std::string& line)
{
    // The slot is emptied before the call, so that the handler can ask for a further line by
    // filling it again.
    auto handler = std::move(m_awaitingLine);
    m_awaitingLine = nullptr;
    if (handler)
        handler(line);
}

void Session::Dispatch(Command command)
{
    for (const CommandEntry& entry : kCommands) {
        if (command.name != entry.name)
            continue;
        const bool allowed = entry.needs == Needs::Any ||
                             (entry.needs == Needs::NotAuthenticated && m_state == State::NotAuthenticated) ||
                             (entry.needs == Needs::Authenticated && m_state != State::NotAuthenticated) ||
                             (entry.needs == Needs::Selected && m_state == State::Selected);
        if (!allowed) {
            Bad(command, "Not allowed now");
            return;
        }
        (this->*entry.handler)(command, false);
        return;
    }
    Bad(command, "Unknown command");
}

void Session::Tagged(const std::string& tag, const std::string& status, const std::string& text)
{
    m_out.Send(tag + " " + status + " " + text + "\r\n");
}

// Ends a command: with a mailbox selected, its news goes out ahead of the tagged line. With
// `mayExpunge` false, EXPUNGE lines are held back and the client's message numbers do not shift.
void Session::Complete(const Command& command, bool mayExpunge, const std::string& text, const std::string& status)
{
    if (m_state == State::Selected)
        Sync(mayExpunge, status == "OK");  // a refusal tells of the failed save already
    Tagged(command.tag, status, text);
}

// Brings the client's view up to date in a fixed order: EXPUNGE lines, then EXISTS and RECENT,
// then changed flags. The numbers in the FETCH lines are places in the view after the removals, so
// the client must have heard of those first. `last`, taken before anything is removed, separates
// messages told of from new ones. `warn` decides whether a failed save is told; the save is tried
// either way.
void Session::Sync(bool mayExpunge, bool warn)
{
    if (!m_box)
        return;
    if (const platform::Result<void> refreshed = m_box->RefreshIfStale(); !refreshed)
        m_out.Send("* NO [UNAVAILABLE] The mailbox cannot be read now: " + refreshed.Error().reason + "\r\n");
    const std::vector<Message>& messages = m_box->Messages();
    const std::uint32_t last = m_view.empty() ? 0 : m_view.back();
    // The UIDs to look at, ascending: those the mailbox logged as changed since the last pass,
    // or every message told of and every one after them once the log no longer reaches back.
    std::vector<std::uint32_t> changed;
    if (const std::optional<Mailbox::ChangeRange> log = m_box->ChangesSince(m_cursor)) {
        for (const Change& change : *log)
            changed.push_back(change.uid);
        std::ranges::sort(changed);
        // A repeated UID would enter the view twice below.
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    } else {
        changed = m_view;
        for (auto it = std::ranges::upper_bound(messages, last, {}, &Message::uid); it != messages.end(); ++it)
            changed.push_back(it->uid);
    }
    // The old cursor is kept for the flag test at the end; the new one marks where the next pass
    // begins.
    const std::uint64_t lookedAt = m_cursor;
    m_cursor = m_box->Modseq();
    // A message the client knows and the mailbox has lost stays in m_gone until a pass may send
    // EXPUNGE. Until then it keeps its place in the view, so later numbers hold.
    for (const std::uint32_t uid : changed)
        if (uid <= last && !m_box->Find(uid) && std::ranges::binary_search(m_view, uid))
            m_gone.push_back(uid);
    if (mayExpunge && !m_gone.empty()) {
        std::ranges::sort(m_gone);
        // One pass from the first gone closes the gaps; each EXPUNGE is numbered after the ones
        // before it.
        std::size_t kept = static_cast<std::size_t>(std::ranges::lower_bound(m_view, m_gone.front()) - m_view.begin());
        // With view {3, 5, 8, 9} and gone {5, 8}, `kept` starts at 1, both 5 and 8 are sent as "2
        // EXPUNGE", and 9 moves to the second place. A UID listed twice in m_gone is passed over
        // by the inner loop.
        for (std::size_t i = kept, g = 0; i < m_view.size(); ++i) {
            while (g < m_gone.size() && m_gone[g] < m_view[i])
                ++g;
            if (g < m_gone.size() && m_gone[g] == m_view[i]) {
                m_out.Send("* " + std::to_string(kept + 1) + " EXPUNGE\r\n");
                m_recent.erase(m_view[i]);
            } else {
                m_view[kept++] = m_view[i];
            }
        }
        m_view.resize(kept);
        m_gone.clear();
    }
    const std::size_t before = m_view.size();
    // A read-only session reads the recent floor without claiming it, and adds no message to
    // m_recent below.
    const std::uint32_t floor = m_readOnly ? m_box->RecentFloor() : m_box->ClaimRecent();
    for (auto uid = std::ranges::upper_bound(changed, last); uid != changed.end(); ++uid) {
        if (!m_box->Find(*uid))
            continue;  // came and went before it was told
        m_view.push_back(*uid);
        if (*uid > floor && !m_readOnly)
            m_recent.insert(*uid);
    }
    if (m_view.size() != before) {
        m_out.Send("* " + std::to_string(m_view.size()) + " EXISTS\r\n");
        m_out.Send("* " + std::to_string(m_recent.size()) + " RECENT\r\n");
    }
    // Taken after the additions, which may have moved the vector. New messages lie beyond `told`
    // and get no FETCH line.
    const auto told = m_view.begin() + static_cast<std::ptrdiff_t>(before);
    for (auto uid = changed.begin(); uid != changed.end() && *uid <= last; ++uid) {
        const auto at = std::ranges::lower_bound(m_view.begin(), told, *uid);
        const auto index = at != told && *at == *uid ? m_box->Find(*uid) : std::nullopt;
        // When `changed` holds the whole view, the modseq test picks out the messages that did
        // change. Changes noted through Known are left out.
        if (index && messages[*index].modseq > lookedAt && !IsKnown(messages[*index]))
            m_out.Send("* " + std::to_string(at - m_view.begin() + 1) + " FETCH (FLAGS " +
                       FlagList(messages[*index].flags, messages[*index].keywords, m_recent.contains(*uid)) + ")\r\n");
    }
    m_known.clear();
    // The recent floor; flags were saved by the commands that set them.
    if (const platform::Result<void> saved = m_box->SaveChanges(); warn)
        Warn(saved);
}

void Session::Warn(const platform::Result<void>& saved)
{
    if (!saved)
        m_out.Send("* NO [SERVERBUG] " + saved.Error().reason + "\r\n");
}

void Session::Known(const Message& message)
{
    if (message.modseq > m_cursor)  // older changes were told already
        m_known[message.uid] = message.modseq;
}

bool Session::IsKnown(const Message& message) const
{
    const auto found = m_known.find(message.uid);
    // If the message has changed again since it was noted, the modseqs differ and Sync tells the
    // change.
    return found != m_known.end() && found->second == message.modseq;
}

std::string Session::FlagList(std::uint8_t flags, std::uint64_t keywords, bool recent) const
{
    std::string text = "(";
    auto add = [&](std::string_view flag) {
        if (text.size() > 1)
            text += ' ';
        text += flag;
    };
    // Bit i stands for the name at i, here and in the mailbox's keyword list: flags 5 gives the
    // names at 0 and 2. The keyword mask has 64 bits, so that list must not grow past 64.
    for (std::size_t i = 0; i < std::size(kSystemFlagNames); ++i)
        if (flags & (1u << i))
            add(kSystemFlagNames[i]);
    if (m_box)
        for (std::size_t i = 0; i < m_box->Keywords().size(); ++i)
            if (keywords & (std::uint64_t{1} << i))
                add(m_box->Keywords()[i]);
    if (recent)
        add("\\Recent");
    return text + ")";
}

// Turns a set into message numbers, also when it is given in UIDs. UIDs not in the view are passed
// over, while a message number out of range fails the whole set. With view {3, 5, 9}, the UID set
// "4:*" gives 2 and 3.
platform::Result<std::vector<std::uint32_t>> Session::Numbers(const Value& value, bool byUid) const
{
    const std::optional<SequenceSet> set = value.IsAtom() ? SequenceSet::Parse(value.text) : std::nullopt;
    if (!set)
        return platform::Failure{"Bad sequence set"};
    std::vector<std::uint32_t> numbers;
    const std::uint32_t count = static_cast<std::uint32_t>(m_view.size());
    // With an empty view "*" becomes 0, which finds no UID and is refused as a message number.
    const std::uint32_t largest = byUid ? (m_view.empty() ? 0 : m_view.back()) : count;
    // Each range is found in the view (UIDs ascend in it), so the cost follows the ranges and
    // the messages they hold, not their product.
    const ResolvedSet resolved = set->Resolve(largest);
    for (const auto& [first, last] : resolved.Ranges()) {
        if (byUid) {
            auto it = std::ranges::lower_bound(m_view, first);
            for (; it != m_view.end() && *it <= last; ++it)
                numbers.push_back(static_cast<std::uint32_t>(it - m_view.begin()) + 1);
        } else if (first == 0 || last > count) {
            // A client names only the numbers it was told of; "*" in an empty mailbox names none.
            return platform::Failure{count == 0 ? "The mailbox is empty: no message number is valid"
                                                : "Message numbers go from 1 to " + std::to_string(count)};
        } else {
            for (std::uint64_t n = first; n <= last; ++n)
                numbers.push_back(static_cast<std::uint32_t>(n));
        }
    }
    return numbers;
}

// --- any state ---

void Session::OnCapability(const Command& command, bool)
{
    m_out.Send("* CAPABILITY " + Capabilities() + "\r\n");
    Complete(command, true, "CAPABILITY completed");
}

void Session::OnNoop(const Command& command, bool)
{
    if (m_box)
        m_box->MarkStale();  // a client's way to ask for news
    Complete(command, true, "NOOP completed");
}

void Session::OnLogout(const Command& command, bool)
{
    // Both lines have to be sent before Close. Complete is not used, so no mailbox news comes
    // between BYE and the reply.
    m_out.Send("* BYE Logging out\r\n");
    Tagged(command.tag, "OK", "LOGOUT completed");
    Leave();
    m_state = State::Logout;
    m_out.Close();
}

void Session::OnId(const Command& command, bool)
{
    m_out.Send("* ID (\"name\" \"Mailnook\")\r\n");
    Complete(command, true, "ID completed");
}

// --- authenticated ---

void Session::Leave()
{
    // The mailbox and all that was counted against it go together. m_cursor and m_readOnly may
    // keep old values, since Select sets both anew.
    m_box.reset();
    m_view.clear();
    m_recent.clear();
    m_gone.clear();
    m_known.clear();
    if (m_state == State::Selected)
        m_state = State::Authenticated;
}

std::shared_ptr<Mailbox> Session::OpenNamed(const Command& command, const std::string& name, const std::string& missing)
{
    // A failure is answered here, so a caller that gets nullptr just returns. `missing` is the
    // text for a mailbox that does not exist; other failures are told as unavailable.
    platform::Result<std::shared_ptr<Mailbox>> opened = m_mailboxes.Open(m_user, name);
    if (!opened) {
        No(command, opened.FailedAs(platform::Failure::Kind::Missing) ? missing : "[UNAVAILABLE] " + opened.Error().reason);
        return nullptr;
    }
    return *std::move(opened);
}

void Session::Select(const Command& command, bool readOnly)
{
    // Leaving comes first, so a SELECT that fails leaves no mailbox selected.
    Leave();
    if (command.args.size() != 1 || !command.args[0].IsAstring()) {
        Bad(command, "Which mailbox?");
        return;
    }
    m_box = OpenNamed(command, command.args[0].text, "[NONEXISTENT] No such mailbox");
    if (!m_box)
        return;
    m_readOnly = readOnly;
    m_state = State::Selected;
    const std::uint32_t floor = readOnly ? m_box->RecentFloor() : m_box->ClaimRecent();
    std::optional<std::size_t> firstUnseen;
    for (const Message& message : m_box->Messages()) {
        m_view.push_back(message.uid);
        if (message.uid > floor)
            m_recent.insert(message.uid);
        // The size after push_back is the message's number: with two seen messages before it, the
        // first unseen one is 3.
        if (!firstUnseen && !(message.flags & kSeen))
            firstUnseen = m_view.size();
    }
    m_cursor = m_box->Modseq();
    Warn(m_box->SaveChanges());  // the recent floor just claimed
    std::string keywords;
    for (const std::string& keyword : m_box->Keywords())
        keywords += " " + keyword;
    m_out.Send("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft" + keywords + ")\r\n");
    // A read-only mailbox gives an empty list; otherwise the closing \* tells the client that it
    // may make new keywords.
    m_out.Send("* OK [PERMANENTFLAGS (" +
               std::string(readOnly ? "" : "\\Answered \\Flagged \\Deleted \\Seen \\Draft" + keywords + " \\*") +
               ")] Flags permitted\r\n");
    m_out.Send("* " + std::to_string(m_view.size()) + " EXISTS\r\n");
    m_out.Send("* " + std::to_string(m_recent.size()) + " RECENT\r\n");
    if (firstUnseen)
        m_out.Send("* OK [UNSEEN " + std::to_string(*firstUnseen) + "] First unseen\r\n");
    m_out.Send("* OK [UIDVALIDITY " + std::to_string(m_box->Validity()) + "] UIDs valid\r\n");
    m_out.Send("* OK [UIDNEXT " + std::to_string(m_box->NextUid()) + "] Predicted next UID\r\n");
    Tagged(command.tag, "OK", std::string(readOnly ? "[READ-ONLY] EXAMINE" : "[READ-WRITE] SELECT") + " completed");
}

void Session::OnSelect(const Command& command, bool)
{
    Select(command, false);
}

void Session::OnExamine(const Command& command, bool)
{
    Select(command, true);
}

void Session::OnEnable(const Command& command, bool)
{
    // The table lets ENABLE through with a mailbox selected too, so that case is refused here.
    if (m_state != State::Authenticated) {
        Bad(command, "ENABLE comes before a mailbox is selected");
        return;
    }
    if (command.args.empty() || !std::ranges::all_of(command.args, &Value::IsAtom)) {
        Bad(command, "ENABLE needs the extensions to enable");
        return;
    }
    // None of the extensions ENABLE can turn on (CONDSTORE, QRESYNC, UTF8=ACCEPT, ...) is
    // served, so the list of those enabled stays empty whatever is asked for.
    m_out.Send("* ENABLED\r\n");
    Complete(command, true, "ENABLE completed");
}

void Session::OnIdle(const Command& command, bool)
{
    m_out.Send("+ idling\r\n");
    // From here on the listener sends news as it comes. The Sync below tells what has gathered so
    // far, and does nothing without a mailbox.
    m_idling = true;
    if (m_box)
        m_box->MarkStale();
    Sync(true);
    // The tag is copied, since `command` may be gone when the client's line arrives. Whatever that
    // line is, it ends the idling.
    const std::string tag = command.tag;
    m_parser.ExpectRawLine();
    m_awaitingLine = [this, tag](const std::string& line) {
        m_idling = false;
        if (mail::ToUpperAscii(line) != "DONE")
            Tagged(tag, "BAD", "Expected DONE");
        else
            Tagged(tag, "OK", "IDLE terminated");
    };
}

// --- selected ---

void Session::OnCheck(const Command& command, bool)
{
    m_box->MarkStale();
    Complete(command, true, "CHECK completed");
}

// Removes the messages that are flagged \Deleted and that `chosen` accepts, as a job that looks at
// up to messagesPerStep messages at a time. The job outlives this call, so `chosen` and `finish`
// must hold copies of what they use. `tell` decides whether EXPUNGE lines are sent; `finish` gets
// the outcome at the end.
void Session::ExpungeWhere(std::function<bool(std::uint32_t uid)> chosen, bool tell,
                           std::function<void(const platform::Result<void>&)> finish)
{
    // The view is closed up as the job goes: its first `kept` are the messages kept so far, and
    // those from `next` on are still to be looked at.
    std::size_t next = 0;
    std::size_t kept = 0;
    m_job = [this, chosen = std::move(chosen), tell, finish = std::move(finish), next, kept]() mutable {
        const std::size_t end = std::min(m_view.size(), next + m_config.messagesPerStep);
        std::vector<std::uint32_t> batch;
        for (std::size_t i = next; i < end; ++i) {
            const auto index = m_box->Find(m_view[i]);
            if (index && (m_box->Messages()[*index].flags & kDeleted) && chosen(m_view[i]))
                batch.push_back(m_view[i]);
        }
        // Remove may stop early: its count says how many of the batch, from the front, are gone.
        const Removal removed = m_box->Remove(batch);
        // Batch and view are in the same order, so one walk matches them. With view {3, 5, 8, 9},
        // steps of 2, and 5 and 8 deleted, the first step sends "2 EXPUNGE" for 5 and the second
        // sends it again for 8, as `kept` is still 1; the view ends as {3, 9}.
        for (std::size_t b = 0; next < end; ++next) {
            const std::uint32_t uid = m_view[next];
            if (b < removed.count && batch[b] == uid) {
                ++b;
                m_recent.erase(uid);
                if (tell)
                    m_out.Send("* " + std::to_string(kept + 1) + " EXPUNGE\r\n");
            } else {
                m_view[kept++] = uid;
            }
        }
        // What was removed before a failure is saved all the same.
        const platform::Result<void> saved = m_box->SaveChanges();
        if (removed.outcome && saved && next < m_view.size())
            return false;
        // After a failure the messages not yet looked at stay in the view, moved down to close the
        // gap.
        for (; next < m_view.size(); ++next)
            m_view[kept++] = m_view[next];
        // The view must be whole before `finish`: Complete runs Sync on it, and CLOSE clears it
        // through Leave.
        m_view.resize(kept);
        finish(removed.outcome ? saved : removed.outcome);
        return true;
    };
}

void Session::OnClose(const Command& command, bool)
{
    if (m_readOnly) {
        Leave();
        Tagged(command.tag, "OK", "CLOSE completed");
        return;
    }
    // CLOSE expunges without telling; a failure leaves the mailbox selected.
    ExpungeWhere([](std::uint32_t) { return true; }, false, [this, command](const platform::Result<void>& done) {
        if (!done) {
            No(command, "[SERVERBUG] " + done.Error().reason);
            return;
        }
        Leave();
        Tagged(command.tag, "OK", "CLOSE completed");
    });
}

void Session::OnUnselect(const Command& command, bool)
{
    // Unlike CLOSE, this keeps the messages flagged \Deleted.
    Leave();
    Tagged(command.tag, "OK", "UNSELECT completed");
}

void Session::OnExpunge(const Command& command, bool byUid)
{
    if (m_readOnly) {
        No(command, "[READ-ONLY] Mailbox is read-only");
        return;
    }
    std::optional<ResolvedSet> set;
    if (byUid) {
        const std::optional<SequenceSet> given =
            command.args.size() == 1 ? SequenceSet::Parse(command.args[0].text) : std::nullopt;
        if (!given) {
            Bad(command, "UID EXPUNGE needs a UID set");
            return;
        }
        // "*" takes its value now, from the view the client knows, and not from what arrives while
        // the job runs.
        set = given->Resolve(m_view.empty() ? 0 : m_view.back());
    }
    // An empty `set`, from plain EXPUNGE, chooses every deleted message.
    ExpungeWhere([set = std::move(set)](std::uint32_t uid) { return !set || set->Contains(uid); }, true,
                 [this, command](const platform::Result<void>& done) {
                     if (done)
                         Complete(command, true, "EXPUNGE completed");
                     else
                         Complete(command, true, "[SERVERBUG] " + done.Error().reason, "NO");
                 });
}

void Session::OnUid(const Command& command, bool)
{
    if (command.args.empty() || !command.args[0].IsAtom()) {
        Bad(command, "UID needs a command");
        return;
    }
    // "UID FETCH 1:3 FLAGS" becomes FETCH with the arguments 1:3 and FLAGS under the same tag.
    // `inner` ends with this call, so a handler that starts a job has to copy it.
    Command inner{command.tag, mail::ToUpperAscii(command.args[0].text), {command.args.begin() + 1, command.args.end()}};
    static const std::pair<const char*, Handler> kUidCommands[] = {
        {"FETCH", &Session::OnFetch}, {"STORE", &Session::OnStore},     {"SEARCH", &Session::OnSearch},
        {"COPY", &Session::OnCopy},   {"MOVE", &Session::OnMove},       {"EXPUNGE", &Session::OnExpunge},
    };
    // The state is not tested again: UID itself needs a selected mailbox, as do the commands
    // listed here.
    for (const auto& [name, handler] : kUidCommands)
        if (inner.name == name) {
            (this->*handler)(inner, true);
            return;
        }
    Bad(command, "Unknown UID command");
}

}  // namespace imap
