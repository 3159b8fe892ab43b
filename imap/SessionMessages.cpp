// The session's commands that change messages: STORE, COPY and MOVE, a slice of messages a step.
#include <algorithm>

#include "imap/MessageFile.h"
#include "imap/Session.h"
#include "imap/SystemFlags.h"
#include "mail/AsciiCase.h"

namespace imap {

void Session::OnStore(const Command& command, bool byUid)
{
    if (m_readOnly) {
        No(command, "[READ-ONLY] Mailbox is read-only");
        return;
    }
    std::optional<std::vector<std::uint32_t>> numbers =
        command.args.size() == 3 ? Numbers(command.args[0], byUid) : std::nullopt;
    const std::string action = numbers ? mail::ToUpperAscii(command.args[1].text) : "";
    const bool silent = action.ends_with(".SILENT");
    const std::string verb = silent ? action.substr(0, action.size() - 7) : action;
    if (!numbers || (verb != "FLAGS" && verb != "+FLAGS" && verb != "-FLAGS")) {
        Bad(command, "Bad STORE");
        return;
    }
    std::vector<Value> given = command.args[2].IsList() ? command.args[2].items : std::vector<Value>{command.args[2]};
    if (!std::ranges::all_of(given, [](const Value& flag) { return flag.text.starts_with('\\') || IsKeyword(flag.text); })) {
        Bad(command, "A keyword is an atom of at most " + std::to_string(kMaxKeywordLength) + " bytes");
        return;
    }
    std::uint8_t flags = 0;
    std::uint64_t keywords = 0;
    for (const Value& flag : given) {
        if (const auto bit = SystemFlag(flag.text))
            flags |= *bit;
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
            copied += ReadFileFacts(m_box->PathOf(message)).size;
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
                uid = target->Add(m_box->PathOf(message), message.flags, keywords, ReadFileFacts(m_box->PathOf(message)).modified);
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
