// Every user's IMAP mailboxes, shared by all sessions: INBOX (the user's files in `Mail`), Trash
// (the user's files in `History`) and the mailboxes a user creates, which live apart under
// `Imap` where neither POP3 nor the pending count looks.
//
// Where the state lives, under the working directory beside `Mail` and `History`:
//     Imap/<user>/account.state     the last UIDVALIDITY handed out, and the subscriptions
//     Imap/<user>/INBOX.uids        the UID list of INBOX (imap/UidList.h), with its journal
//                                   INBOX.uids.log beside it, as every list has
//     Imap/<user>/Trash.uids        the UID list of Trash
//     Imap/<user>/<mailbox>/        a mailbox of the user's own: its message files,
//     Imap/<user>/<mailbox>/.uids   and its UID list
// <user> is the login name in lower case and <mailbox> the mailbox's name, each with every byte
// but letters, digits, '-' and '_' written as "%XX", so "Archive/2024" is the one directory
// "Archive%2F2024" and no name leads anywhere else. The account file's lines:
//     IMAPACCOUNT 1 <last uidvalidity>
//     S <mailbox name>              one per subscribed mailbox
// A new UID list gets a UIDVALIDITY above the last one given (the current time when that is
// higher), so a mailbox deleted and made again never gets its old UIDVALIDITY back.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imap/InboxMove.h"
#include "imap/Mailbox.h"
#include "imap/StructureCache.h"
#include "mail/MailStore.h"
#include "platform/Failure.h"

namespace imap {

constexpr const char* kImapDir = "Imap";
constexpr std::string_view kInbox = "INBOX";
constexpr std::string_view kTrash = "Trash";
constexpr char kHierarchyDelimiter = '/';

struct MailboxListing {
    std::string name;
    bool noSelect = false;  // only a parent of others: "a" when just "a/b" exists
    bool hasChildren = false;
};

class Mailboxes {
public:
    // `store` must outlive this object.
    explicit Mailboxes(mail::MailStore& store, StructureCache::Limits structureLimits = {})
        : m_store(store), m_structures(structureLimits)
    {
    }

    // "INBOX" in any letter case is INBOX; a trailing delimiter is dropped.
    static std::string Canonical(std::string_view name);

    // The mailbox, read from disk unless a session has it open already or it is kept loaded, and
    // in either case brought up to date with its directory just now (so callers need not
    // refresh it again); Missing when there is no such mailbox.
    platform::Result<std::shared_ptr<Mailbox>> Open(const std::string& user, const std::string& name);
    // Fails when the user's directory is there but cannot be read.
    platform::Result<std::vector<MailboxListing>> List(const std::string& user);
    bool Exists(const std::string& user, const std::string& name);

    platform::Result<void> Create(const std::string& user, const std::string& name);
    // Missing also for a name that is only the parent of others (listed \Noselect): RFC 3501
    // lets no such name be deleted.
    platform::Result<void> Delete(const std::string& user, const std::string& name);
    // A mailbox of the user's own is renamed at once, with those below it (no move is returned);
    // a name that is only the parent of others moves them. Nothing moves when one of the new
    // names is taken.
    // Renaming INBOX makes a new mailbox of that name and returns the move of its messages into
    // it, for the caller to run to its end, which leaves INBOX empty.
    platform::Result<std::unique_ptr<InboxMove>> Rename(const std::string& user, const std::string& from,
                                                        const std::string& to);

    platform::Result<void> Subscribe(const std::string& user, const std::string& name, bool subscribed);
    std::vector<std::string> Subscriptions(const std::string& user);

    // The store changed (a message arrived, one was deleted or archived, a file was put in or
    // taken out by hand): every open mailbox reads its directory again at its next refresh, and
    // every listener hears of it.
    void StoreChanged();
    using Listener = std::function<void()>;
    int AddListener(Listener listener);
    void RemoveListener(int id);

    // The rendered structure of the message files every session has fetched.
    StructureCache& Structures() { return m_structures; }

private:
    struct Account {
        std::uint32_t lastValidity = 0;
        std::vector<std::string> subscriptions;
    };

    static std::string UserDir(const std::string& user);
    static std::string FolderDir(const std::string& user, const std::string& name);
    Account& LoadAccount(const std::string& user);
    platform::Result<void> SaveAccount(const std::string& user);
    platform::Result<std::uint32_t> NewValidity(const std::string& user);
    bool IsOpen(const std::string& user, const std::string& name);
    // Keeps an INBOX or Trash loaded after its last session leaves, so that the next login finds
    // it as it was and only looks whether its directory changed; the least recently opened go.
    void KeepLoaded(const std::shared_ptr<Mailbox>& mailbox);
    platform::Result<std::unique_ptr<InboxMove>> MoveInboxTo(const std::string& user, const std::string& target);
    // The names of the user's own mailboxes; none when the user has no directory yet.
    platform::Result<std::vector<std::string>> FolderNames(const std::string& user);
    // The user's own mailboxes named `name` or below it.
    platform::Result<std::vector<std::string>> TreeOf(const std::string& user, const std::string& name);

    mail::MailStore& m_store;
    std::map<std::string, std::weak_ptr<Mailbox>> m_open;  // by user directory and name
    std::deque<std::shared_ptr<Mailbox>> m_kept;           // most recently opened first
    std::map<std::string, Account> m_accounts;             // by user directory
    std::map<int, Listener> m_listeners;
    int m_nextListener = 0;
    StructureCache m_structures;
};

}  // namespace imap
