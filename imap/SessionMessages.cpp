// The session's commands that change messages: STORE, COPY and MOVE, a slice of messages a step.
#include <algorithm>

#include "imap/MessageFile.h"
#include "imap/Session.h"
#include "imap/SystemFlags.h"
#include "mail/AsciiCase.h"

namespace imap {

// The arguments are checked and turned into bit masks here, before any message is touched; the job
// then applies the masks a slice at a time and sends the tagged answer after the last one.
void Session::OnStore(const Command& command, bool byUid)
{
    if (m_readOnly) {
        No(command, "[READ-ONLY] Mailbox is read-only");
        return;
    }
    // A wrong number of arguments leaves the action empty, which the verb test below refuses. Past
    // that test args[0] to args[2] are known to exist.
    const std::string action = command.args.size() == 3 ? mail::ToUpperAscii(command.args[1].text) : "";
    const bool silent = action.ends_with(".SILENT");
    // 7 is the length of ".SILENT": "+FLAGS.SILENT" has 13 characters and leaves the first 6,
    // "+FLAGS".
    const std::string verb = silent ? action.substr(0, action.size() - 7) : action;
    if (verb != "FLAGS" && verb != "+FLAGS" && verb != "-FLAGS") {
        Bad(command, "Bad STORE");
        return;
    }
    platform::Result<std::vector<std::uint32_t>> numbers = Numbers(command.args[0], byUid);
    if (!numbers) {
        Bad(command, numbers.Error().reason);
        return;
    }
    // The flags may come as a list or as one bare flag; both become a list. An empty list passes
    // the check below, and with FLAGS it clears what the message had.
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
    // The job keeps `next` between its runs, which is why it is mutable, and returns false until
    // every number has been dealt with.
    m_job = [this, command, byUid, silent, verb, flags, keywords, numbers = std::move(*numbers), next]() mutable {
        // Skipped messages count towards the slice too. With messagesPerStep at 100, 250 numbers
        // take three runs of 100, 100 and 50.
        for (std::size_t done = 0; next < numbers.size() && done < m_config.messagesPerStep; ++next, ++done) {
            const std::uint32_t n = numbers[next];
            // Numbers are 1-based places in m_view, which gives the UID this session knows there.
            // The mailbox is then searched by that UID, and a message no longer in it is passed
            // over.
            const auto index = m_box->Find(m_view[n - 1]);
            if (!index)
                continue;
            const Message& message = m_box->Messages()[*index];
            // Flags replaced whole are known whatever they were; added or taken away, only
            // when the client knew those they were added to.
            const bool knew = verb == "FLAGS" || message.modseq <= m_cursor || IsKnown(message);
            // As they stand the masks replace everything, which is plain FLAGS. For a message with
            // bits 0101 and a given mask of 0100, FLAGS leaves 0100, +FLAGS leaves 0101 and -FLAGS
            // leaves 0001.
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
            // Without .SILENT the FETCH below tells the client the full result. With it, the
            // message is marked known only if the client could work out the result itself.
            if (!silent || knew)
                Known(message);
            if (!silent)
                m_out.Send("* " + std::to_string(n) + " FETCH (" +
                           (byUid ? "UID " + std::to_string(message.uid) + " " : std::string()) + "FLAGS " +
                           FlagList(newFlags, newKeywords, m_recent.contains(message.uid)) + ")\r\n");
        }
        const platform::Result<void> saved = m_box->SaveChanges();  // as each step ends
        // A failed save ends the job at once with a NO, even if numbers are left.
        if (saved && next < numbers.size())
            return false;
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
    // A move takes messages out of the selected mailbox, so it is refused when that is read-only;
    // OnCopy leaves the messages there and has no such test.
    if (m_readOnly) {
        No(command, "[READ-ONLY] Mailbox is read-only");
        return;
    }
    CopyOrMove(command, byUid, true);
}

// Both commands share one job. Each run collects a slice, adds it to the target, removes the
// originals if it is a move, and saves. The UIDs gathered over all runs make up the COPYUID
// answer.
void Session::CopyOrMove(const Command& command, bool byUid, bool move)
{
    if (command.args.size() != 2 || !command.args[1].IsAstring()) {
        Bad(command, "Needs a set and a mailbox");
        return;
    }
    platform::Result<std::vector<std::uint32_t>> numbers = Numbers(command.args[0], byUid);
    if (!numbers) {
        Bad(command, numbers.Error().reason);
        return;
    }
    const std::shared_ptr<Mailbox> target = OpenNamed(command, command.args[1].text, "[TRYCREATE] No such mailbox");
    if (!target)
        return;
    std::size_t next = 0;
    std::string from, to;              // the UID sets of COPYUID
    std::vector<std::uint32_t> copies;  // the UIDs of the copies made, taken back if a COPY fails
    m_job = [this, command, move, target, numbers = std::move(*numbers), next, from, to, copies]() mutable {
        // A slice is moved or copied at once: one directory sync and one list save for it all.
        std::vector<std::uint32_t> slice;
        std::vector<Incoming> incoming;
        std::uint64_t bytes = 0;
        // The byte limit is tested before a message is added, so one larger than the limit still
        // goes through: with a limit of 1000, two messages of 600 are taken and a third waits.
        // Both limits must be above zero, or `next` would never advance.
        for (std::size_t done = 0;
             next < numbers.size() && done < m_config.messagesPerStep && bytes < m_config.bytesPerStep;
             ++next, ++done) {
            const auto index = m_box->Find(m_view[numbers[next] - 1]);
            // Moving into the mailbox the messages are already in skips every one of them, so the
            // command completes with nothing changed.
            if (!index || (move && target.get() == m_box.get()))
                continue;
            const Message& message = m_box->Messages()[*index];
            const FileFacts facts = ReadFileFacts(m_box->PathOf(message));
            bytes += facts.size;
            // `slice` and `incoming` grow together, one entry each per message. Keywords are
            // translated by KeywordsFrom, as a keyword's bit belongs to its mailbox.
            slice.push_back(message.uid);
            incoming.push_back({m_box->PathOf(message), message.flags, target->KeywordsFrom(*m_box, message.keywords),
                                facts.modified});
        }
        TrashMove done;
        // MoveToTrash fills the same structure as the general path below, so what follows need not
        // know which one ran.
        if (move && m_box->Kind() == MailboxKind::Inbox && target->Kind() == MailboxKind::Trash) {
            done = m_box->MoveToTrash(slice, *target);  // what POP3's DELE does
        } else if (!slice.empty()) {
            // Copies are added before the originals are removed, so a failure to add leaves the
            // originals where they were.
            platform::Result<std::vector<std::uint32_t>> added = target->AddCopies(incoming);
            if (added) {
                done.from = std::move(slice);
                done.to = *std::move(added);
                if (move)
                    done.outcome = m_box->Remove(done.from).outcome;  // those left behind are copies
            } else {
                done.outcome = added.Error();
            }
        }
        // The two lists run in parallel: "4,7" and "12,13" say that 4 became 12 and 7 became 13.
        for (std::size_t i = 0; i < done.from.size(); ++i) {
            from += (from.empty() ? "" : ",") + std::to_string(done.from[i]);
            to += (to.empty() ? "" : ",") + std::to_string(done.to[i]);
        }
        copies.insert(copies.end(), done.to.begin(), done.to.end());
        // The save runs even after a failure, but its own error is kept only if there was none
        // before, so the first cause is the one reported.
        if (const platform::Result<void> saved = m_box->SaveChanges(); !saved && done.outcome)  // as each step ends
            done.outcome = saved;
        // Stays empty if no message was copied or moved, and then no COPYUID is sent.
        const std::string code = from.empty() ? std::string()
                                              : "[COPYUID " + std::to_string(target->Validity()) + " " + from + " " + to + "] ";
        if (!done.outcome) {
            std::string reason = "[SERVERBUG] " + done.outcome.Error().reason;
            if (move) {
                // What moved before the failure is told, so that no message is where nobody said.
                if (!code.empty())
                    m_out.Send("* OK " + code + "Moved\r\n");
            } else if (!copies.empty()) {
                // A COPY that fails leaves the target as it was.
                const Removal removed = target->Remove(copies, false);
                // The target is saved whether or not the removal succeeded; if both failed, the
                // removal's error is the one told.
                const platform::Result<void> saved = target->SaveChanges();
                const platform::Result<void> undone = removed.outcome ? saved : removed.outcome;
                if (!undone)
                    reason += "; copies made could not all be taken back: " + undone.Error().reason;
            }
            Complete(command, move, reason, "NO");
            return true;
        }
        if (next < numbers.size())
            return false;
        // A MOVE sends its COPYUID in an untagged OK before the tagged answer, while a COPY
        // carries it in the tagged OK itself.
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
