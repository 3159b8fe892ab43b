// The session's commands over mailboxes as a whole: CREATE, DELETE, RENAME, SUBSCRIBE, LIST,
// LSUB, STATUS, APPEND and NAMESPACE.
#include <algorithm>

#include "imap/ImapDate.h"
#include "imap/ImapString.h"
#include "imap/Session.h"
#include "imap/SystemFlags.h"
#include "mail/AsciiCase.h"

namespace imap {

namespace {

// LIST patterns: "*" matches anything, "%" anything but the delimiter.
bool Matches(std::string_view pattern, std::string_view name)
{
    // Recursion ends here: a pattern that is used up matches only if the name is used up too, so a
    // match is of the whole name and not of a prefix.
    if (pattern.empty())
        return name.empty();
    // Each possible length the wildcard could swallow is tried, from nothing up to the whole rest
    // of the name, hence the `<=` in the loop.
    if (pattern.front() == '*' || pattern.front() == '%') {
        for (std::size_t i = 0; i <= name.size(); ++i) {
            if (Matches(pattern.substr(1), name.substr(i)))
                return true;
            // Checked after the match attempt at the same place, so "%" may stop right before a
            // delimiter but not take it in. With "/" as the delimiter, "%/b" matches "a/b": at i =
            // 1 the rest "/b" fits. "%" alone against "a/b" fails: at i = 1 "/b" is left over, and
            // the loop gives up there.
            if (i < name.size() && pattern.front() == '%' && name[i] == kHierarchyDelimiter)
                return false;
        }
        return false;
    }
    // A plain character must equal the name's next one exactly, case included; OnList deals with
    // the case of INBOX itself.
    return !name.empty() && pattern.front() == name.front() && Matches(pattern.substr(1), name.substr(1));
}

// The result carries its own leading space, so OnList can append it straight after the other
// attributes, and is empty for other names. The whole name is compared, case included: "Sent" gets
// an attribute, "sent" and "Sent/2024" do not.
std::string SpecialUse(const std::string& name)
{
    for (const char* use : {"Sent", "Drafts", "Junk", "Archive"})
        if (name == use)
            return std::string(" \\") + use;
    return name == kTrash ? " \\Trash" : "";
}

}  // namespace

void Session::OnCreate(const Command& command, bool)
{
    // The count is tested first, so args[0] is read only when it is there. The other handlers here
    // order their checks the same way.
    if (command.args.size() != 1 || !command.args[0].IsAstring()) {
        Bad(command, "Which mailbox?");
        return;
    }
    const platform::Result<void> made = m_mailboxes.Create(m_user, command.args[0].text);
    // An existing mailbox gets a response code of its own, which lets a client tell "already
    // there" from a name that cannot be created; other failures pass on the reason they came with.
    if (!made)
        No(command, made.FailedAs(platform::Failure::Kind::Exists) ? "[ALREADYEXISTS] Mailbox exists"
                                                                   : "[CANNOT] " + made.Error().reason);
    else
        Complete(command, true, "CREATE completed");
}

void Session::OnDelete(const Command& command, bool)
{
    if (command.args.size() != 1 || !command.args[0].IsAstring()) {
        Bad(command, "Which mailbox?");
        return;
    }
    const platform::Result<void> deleted = m_mailboxes.Delete(m_user, command.args[0].text);
    // Both branches send the reason from the mailbox store; only the code differs, by whether the
    // mailbox was missing or could not be deleted.
    if (!deleted)
        No(command, deleted.FailedAs(platform::Failure::Kind::Missing) ? "[NONEXISTENT] " + deleted.Error().reason
                                                                      : "[CANNOT] " + deleted.Error().reason);
    else
        Complete(command, true, "DELETE completed");
}

// Rename has three outcomes: a failure, a success with a null pointer, which is complete at once,
// and a success with an InboxMove, whose messages still have to be moved. In the last case the
// tagged answer is sent by the job and not by this handler.
void Session::OnRename(const Command& command, bool)
{
    if (command.args.size() != 2 || !command.args[0].IsAstring() || !command.args[1].IsAstring()) {
        Bad(command, "RENAME needs two mailboxes");
        return;
    }
    platform::Result<std::unique_ptr<InboxMove>> renamed =
        m_mailboxes.Rename(m_user, command.args[0].text, command.args[1].text);
    if (!renamed) {
        No(command, renamed.FailedAs(platform::Failure::Kind::Missing)  ? "[NONEXISTENT] No such mailbox"
                    : renamed.FailedAs(platform::Failure::Kind::Exists) ? "[ALREADYEXISTS] Mailbox exists"
                                                                        : "[CANNOT] " + renamed.Error().reason);
        return;
    }
    // The outer Result has succeeded here; the inner pointer says whether work is left. It must be
    // tested before the job below takes it over.
    if (!*renamed) {
        Complete(command, true, "RENAME completed");
        return;
    }
    // INBOX: its messages move a slice a step.
    m_job = [this, command, move = std::shared_ptr<InboxMove>(*std::move(renamed))] {
        // Step gives true when the move is finished, false when there is more to do, or a failure.
        // The job in turn returns false to be run again and true once it has answered the command,
        // so a failure also ends it with true. The command is captured by value because the job
        // outlives this call.
        const platform::Result<bool> done = move->Step(m_config.messagesPerStep, m_config.bytesPerStep);
        if (done && !*done)
            return false;
        if (done)
            Complete(command, true, "RENAME completed");
        else
            Complete(command, true, "[CANNOT] " + done.Error().reason, "NO");
        return true;
    };
}

void Session::OnSubscribe(const Command& command, bool)
{
    if (command.args.size() != 1 || !command.args[0].IsAstring()) {
        Bad(command, "Which mailbox?");
        return;
    }
    // Subscribe serves both directions: true adds the name, and OnUnsubscribe passes false to take
    // it away.
    if (const platform::Result<void> done = m_mailboxes.Subscribe(m_user, command.args[0].text, true); !done)
        No(command, "[CANNOT] " + done.Error().reason);
    else
        Complete(command, true, "SUBSCRIBE completed");
}

void Session::OnUnsubscribe(const Command& command, bool)
{
    if (command.args.size() != 1 || !command.args[0].IsAstring()) {
        Bad(command, "Which mailbox?");
        return;
    }
    // A failure to unsubscribe is reported as the server's own and not as something wrong with the
    // name, unlike in OnSubscribe.
    if (const platform::Result<void> done = m_mailboxes.Subscribe(m_user, command.args[0].text, false); !done)
        No(command, "[SERVERBUG] " + done.Error().reason);
    else
        Complete(command, true, "UNSUBSCRIBE completed");
}

void Session::OnList(const Command& command, bool)
{
    if (command.args.size() != 2 || !command.args[0].IsAstring() || !command.args[1].IsAstring()) {
        Bad(command, "LIST needs a reference and a pattern");
        return;
    }
    // The reference is simply put in front of the pattern, with no delimiter added: "Work/" and
    // "%" give "Work/%", while "Work" and "%" give "Work%".
    const std::string pattern = command.args[0].text + command.args[1].text;
    // The pattern argument alone is tested, not the joined string, so an empty pattern after any
    // reference asks for the delimiter and the root, and the mailboxes are not read.
    if (command.args[1].text.empty()) {
        m_out.Send("* LIST (\\Noselect) \"/\" \"\"\r\n");
    } else {
        const platform::Result<std::vector<MailboxListing>> listing = m_mailboxes.List(m_user);
        // Tested before the first line goes out, so a failed listing gives a NO and no partial
        // list.
        if (!listing) {
            No(command, "[UNAVAILABLE] The mailboxes cannot be listed now: " + listing.Error().reason);
            return;
        }
        for (const MailboxListing& entry : *listing) {
            // INBOX gets a second try with the pattern in upper case, as its name is
            // case-insensitive in IMAP: "inb*" becomes "INB*" and finds it. Other names are held
            // to the case the client sent.
            if (!Matches(pattern, entry.name) &&
                !(entry.name == kInbox && Matches(mail::ToUpperAscii(pattern), entry.name)))
                continue;
            // The attributes are put together in a fixed order: \Noselect if it applies, then the
            // children attribute, then the special use. A selectable "Sent" without children gets
            // (\HasNoChildren \Sent).
            std::string attributes = entry.hasChildren ? "\\HasChildren" : "\\HasNoChildren";
            if (entry.noSelect)
                attributes = "\\Noselect " + attributes;
            std::string line = "* LIST (" + attributes + SpecialUse(entry.name) + ") \"/\" ";
            AppendString(line, entry.name);
            m_out.Send(line + "\r\n");
        }
    }
    Complete(command, true, "LIST completed");
}

void Session::OnLsub(const Command& command, bool)
{
    if (command.args.size() != 2 || !command.args[0].IsAstring() || !command.args[1].IsAstring()) {
        Bad(command, "LSUB needs a reference and a pattern");
        return;
    }
    const std::string pattern = command.args[0].text + command.args[1].text;
    // The names come from the user's subscriptions and not from the mailboxes, so a subscribed
    // name can outlive its mailbox. Such a name is still listed, marked \Noselect.
    for (const std::string& name : m_mailboxes.Subscriptions(m_user)) {
        if (!Matches(pattern, name))
            continue;
        std::string line = std::string("* LSUB (") + (m_mailboxes.Exists(m_user, name) ? "" : "\\Noselect") + ") \"/\" ";
        AppendString(line, name);
        m_out.Send(line + "\r\n");
    }
    Complete(command, true, "LSUB completed");
}

// The values are gathered into one string first and sent only when every item was recognised, so
// an unknown item gives a BAD with no STATUS line before it.
void Session::OnStatus(const Command& command, bool)
{
    if (command.args.size() != 2 || !command.args[0].IsAstring() || !command.args[1].IsList()) {
        Bad(command, "STATUS needs a mailbox and a list");
        return;
    }
    // OpenNamed is handed the command and the refusal text, so a null result needs no further
    // answer here.
    const std::shared_ptr<Mailbox> opened = OpenNamed(command, command.args[0].text, "[NONEXISTENT] No such mailbox");
    if (!opened)
        return;
    const Mailbox& box = *opened;
    std::string items;
    for (const Value& item : command.args[1].items) {
        // Item names are compared in upper case and sent back that way, whatever case the client
        // used.
        const std::string name = mail::ToUpperAscii(item.text);
        std::size_t value = 0;
        if (name == "MESSAGES")
            value = box.Messages().size();
        else if (name == "RECENT")  // in the selected mailbox, this session's \Recent ones too
            value = static_cast<std::size_t>(std::ranges::count_if(box.Messages(), [&](const Message& m) {
                // A message is recent if its UID lies above the mailbox's floor. This session's
                // own set counts only when the mailbox asked about is the very object selected,
                // since m_recent holds UIDs, which mean nothing in another mailbox.
                return m.uid > box.RecentFloor() || (&box == m_box.get() && m_recent.contains(m.uid));
            }));
        else if (name == "UIDNEXT")
            value = box.NextUid();
        else if (name == "UIDVALIDITY")
            value = box.Validity();
        else if (name == "UNSEEN")
            value = static_cast<std::size_t>(
                std::ranges::count_if(box.Messages(), [](const Message& m) { return !(m.flags & kSeen); }));
        else {
            Bad(command, "Unknown STATUS item");
            return;
        }
        // A space goes before each item but the first, as in "MESSAGES 3 UNSEEN 1".
        items += (items.empty() ? "" : " ") + name + " " + std::to_string(value);
    }
    std::string line = "* STATUS ";
    AppendString(line, box.Name());
    m_out.Send(line + " (" + items + ")\r\n");
    Complete(command, true, "STATUS completed");
}

// The arguments are the mailbox, then optional flags and date, then the message. The message
// arrives either already written to m_append, with its argument marked spooled, or as text in the
// argument; both ways end in the same Finish call.
void Session::OnAppend(const Command& command, bool)
{
    const std::vector<Value>& args = command.args;
    const bool spooledLast = !args.empty() && args.back().spooled;
    // The last argument may be spooled but no other: the count of spooled arguments must be 1 if
    // the last one is, and 0 if it is not. The size test comes first and keeps args[0] and
    // args.back() from being the same argument.
    if (args.size() < 2 || !args[0].IsAstring() || !args.back().IsString() ||
        std::ranges::count_if(args, &Value::spooled) != (spooledLast ? 1 : 0)) {
        Bad(command, "APPEND needs a mailbox and a message");
        return;
    }
    std::uint8_t flags = 0;
    std::vector<std::string> keywords;
    // The current time stands unless the client gives a date.
    std::time_t date = std::time(nullptr);
    // Only the arguments between the mailbox and the message are visited. With four arguments i
    // takes 1 and 2; with two the loop does not run.
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i].IsList()) {
            for (const Value& flag : args[i].items) {
                if (!flag.text.starts_with('\\') && !IsKeyword(flag.text)) {
                    Bad(command, "A keyword is an atom of at most " + std::to_string(kMaxKeywordLength) + " bytes");
                    return;
                }
                // System flags go into the bit mask and keywords are kept by name. A name with a
                // backslash that SystemFlag does not know is dropped without an error.
                if (const auto bit = SystemFlag(flag.text))
                    flags |= *bit;
                else if (!flag.text.starts_with('\\'))
                    keywords.push_back(flag.text);
            }
        } else if (const auto when = ParseImapDateTime(args[i].text)) {
            date = *when;
        } else {
            Bad(command, "Bad APPEND argument");
            return;
        }
    }
    // The spool is taken out of the session, so it belongs to this call and goes away when the
    // call returns, whether or not Finish succeeds.
    std::unique_ptr<AppendSpool> spool = std::move(m_append);
    if (!spooledLast) {  // a message small enough to have come as a quoted string
        spool = std::make_unique<AppendSpool>(m_mailboxes, m_user, args[0].text);
        spool->Write(args.back().text);
    }
    const platform::Result<std::uint32_t> uid = spool->Finish(flags, keywords, date);
    if (!uid) {
        // [TRYCREATE] tells the client that creating the mailbox and sending the message again may
        // work, so it is kept for a missing mailbox only.
        No(command, uid.FailedAs(platform::Failure::Kind::Missing) ? "[TRYCREATE] No such mailbox"
                                                                   : "[SERVERBUG] " + uid.Error().reason);
        return;
    }
    // The UIDVALIDITY comes from the mailbox the spool wrote to, because the new UID has meaning
    // only together with it.
    Complete(command, true,
             "[APPENDUID " + std::to_string(spool->Target().Validity()) + " " + std::to_string(*uid) + "] APPEND completed");
}

void Session::OnNamespace(const Command& command, bool)
{
    // One personal namespace with an empty prefix and "/" as its delimiter; the two NILs say there
    // are none for other users or shared mailboxes.
    m_out.Send("* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n");
    Complete(command, true, "NAMESPACE completed");
}

}  // namespace imap
