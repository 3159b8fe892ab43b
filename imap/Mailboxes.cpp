/*
 * Keeps each user's IMAP mailboxes as directories side by side under one user directory, with a
 * small account file holding the last UIDVALIDITY given out and the subscriptions. Every operation
 * first brings the name to its canonical form and then to an escaped path, so the tree a client
 * sees exists only in the names. Open hands all sessions of a user the same Mailbox object through
 * weak pointers, and Delete and Rename refuse while such an object is alive. INBOX and Trash are
 * always there, and a few of them stay loaded between sessions. StoreChanged marks the live
 * mailboxes stale before it calls the listeners.
 */
#include "imap/Mailboxes.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <climits>
#include <ctime>
#include <set>
#include <unistd.h>

#include "imap/MailboxName.h"

#include "mail/AsciiCase.h"
#include "platform/DirectoryListing.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFile.h"

namespace imap {

namespace {

// LoadAccount takes a file for an account only if it starts with this, and reads the last
// UIDVALIDITY from the digits right after it, so the trailing space is part of the format.
constexpr std::string_view kAccountMagic = "IMAPACCOUNT 1 ";
// Its name holds a ".", which no escaped mailbox name does, so no mailbox can take its place.
constexpr const char* kAccountFile = "/account.state";
// Where the account was kept before: a name a mailbox can also have.
constexpr const char* kOldAccountFile = "/account";
// 1 MiB, which leaves each of kMaxSubscriptions lines about 1048 bytes.
constexpr std::size_t kMaxAccountFile = 1 << 20;
// Subscriptions kept at most: with names of the longest kind they still fit kMaxAccountFile.
constexpr std::size_t kMaxSubscriptions = 1000;

// Turns a whole mailbox name into one directory entry: "a/b" becomes "a%2Fb". Since "%", "/" and
// "." are themselves escaped, two names never give the same entry, and no result is "." or ".." or
// holds a separator. An escaped byte takes three, which is why Rename measures the escaped name.
std::string Escape(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

// The reverse of Escape, for entries found on disk. Bytes other than "%" pass through as they are,
// and nullopt means the entry is no escaped name.
std::optional<std::string> Unescape(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned value = 0;
        // Two characters must follow the "%", and from_chars must use both: "%2F" gives "/", while
        // "%2" fails the length test and "%2x" stops one digit short.
        if (i + 2 >= text.size() ||
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr != text.data() + i + 3)
            return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

platform::Failure Refusal(std::string reason, platform::Failure::Kind kind = platform::Failure::Kind::Other)
{
    return platform::Failure{std::move(reason), kind};
}

// Succeeds when the entry exists already, so Open and Create can call it each time without asking
// first. Create does not use it for the mailbox itself, where an existing entry has to be a
// failure.
platform::Result<void> MakeDirectory(const std::string& path)
{
    platform::Result<void> made = platform::CreateDirectory(path);
    if (made.FailedAs(platform::Failure::Kind::Exists))
        return {};
    return made;
}

// True only if the directory can also be read: one that cannot be is no mailbox to Exists, and
// FolderNames passes over it.
bool IsDirectory(const std::string& path)
{
    return platform::EntryExists(path) && !platform::IsRegularFile(path) &&
           static_cast<bool>(platform::ReadDirectory(path));
}

}  // namespace

// The one spelling under which a mailbox is stored, looked up and compared. "inbox" in any case
// becomes kInbox, also as the first level of a longer name, and the rest keeps its case; kTrash
// gets no such treatment and must match exactly.
std::string Mailboxes::Canonical(std::string_view name)
{
    // Trailing delimiters go, so "a/" names "a". The last character is never removed: "/" stays
    // "/", for CheckMailboxName to refuse as an empty level.
    while (name.size() > 1 && name.back() == kHierarchyDelimiter)
        name.remove_suffix(1);
    if (mail::EqualsIgnoringAsciiCase(name, kInbox))
        return std::string(kInbox);
    if (name.size() > kInbox.size() && mail::EqualsIgnoringAsciiCase(name.substr(0, kInbox.size()), kInbox) &&
        name[kInbox.size()] == kHierarchyDelimiter)
        return std::string(kInbox) + std::string(name.substr(kInbox.size()));
    return std::string(name);
}

// The user name is lowered before it is escaped, so "Bob" and "bob" share one directory. The path
// also serves as the key of m_accounts and as the first part of the keys of m_open.
std::string Mailboxes::UserDir(const std::string& user)
{
    return std::string(kImapDir) + "/" + Escape(mail::ToLowerAscii(user));
}

// Mailboxes at every level lie directly in the user's directory: "a/b" is the entry "a%2Fb" and
// not a directory inside "a". Creating, deleting or renaming a parent therefore does not touch its
// children's directories by itself. `name` must be canonical.
std::string Mailboxes::FolderDir(const std::string& user, const std::string& name)
{
    return UserDir(user) + "/" + Escape(name);
}

// Reads the account file on first use and answers from m_accounts afterwards. The reference is to
// the cached account itself, so callers change it in place and must undo the change if SaveAccount
// fails.
Mailboxes::Account& Mailboxes::LoadAccount(const std::string& user)
{
    const std::string key = UserDir(user);
    if (const auto found = m_accounts.find(key); found != m_accounts.end())
        return found->second;
    Account account;
    // An account kept under its old name moves to the new one, freeing that name for a mailbox.
    if (platform::IsRegularFile(key + kOldAccountFile) && !platform::EntryExists(key + kAccountFile))
        if (const platform::Result<void> moved = platform::RenameNoReplace(key + kOldAccountFile, key + kAccountFile);
            !moved)
            std::fprintf(stderr, "IMAP account of %s kept under its old name: %s\n", key.c_str(), moved.Error().reason.c_str());
    platform::Result<platform::FileContents> read = platform::ReadSmallFile(key + kAccountFile, kMaxAccountFile);
    if (read && read->text.starts_with(kAccountMagic)) {
        std::string_view text = read->text;
        text.remove_prefix(kAccountMagic.size());
        std::from_chars(text.data(), text.data() + text.size(), account.lastValidity);
        // The first line taken here is what is left of the header, the digits of the UIDVALIDITY;
        // it does not start with "S " and is skipped. A last line without its newline is dropped
        // as incomplete.
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            if (end == std::string_view::npos)
                break;
            const std::string_view line = text.substr(0, end);
            if (line.starts_with("S "))
                account.subscriptions.emplace_back(line.substr(2));
            text.remove_prefix(end + 1);
        }
    } else {
        // Only an account without a recognised file gets these two. A saved account with no "S "
        // lines stays without subscriptions, so a user who removed them all does not get them
        // back.
        account.subscriptions = {std::string(kInbox), std::string(kTrash)};
    }
    return m_accounts.emplace(key, std::move(account)).first->second;
}

// Writes the whole account anew: the header line, then one line such as "S Work" per subscription.
// Names need no quoting because Subscribe lets in only those that pass CheckMailboxName, which
// refuses newlines.
platform::Result<void> Mailboxes::SaveAccount(const std::string& user)
{
    const Account& account = LoadAccount(user);
    std::string text = std::string(kAccountMagic) + std::to_string(account.lastValidity) + "\n";
    for (const std::string& name : account.subscriptions)
        text += "S " + name + "\n";
    return platform::WritePrivateFile(UserDir(user) + kAccountFile, text);
}

platform::Result<std::uint32_t> Mailboxes::NewValidity(const std::string& user)
{
    Account& account = LoadAccount(user);
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    const std::uint32_t before = account.lastValidity;
    // Always above the last one given, even if two lists are made within one second or the clock
    // was set back: with 1700000000 given before and the same time now, the result is 1700000001.
    // A mailbox deleted and made again thus gets another UIDVALIDITY.
    account.lastValidity = std::max(now, before + 1);
    // The value is saved before anyone gets it. If that fails the old one is put back, so memory
    // and file agree and no mailbox starts with a number that is not on record.
    if (platform::Result<void> saved = SaveAccount(user); !saved) {
        account.lastValidity = before;
        return saved.Error();
    }
    return account.lastValidity;
}

bool Mailboxes::Exists(const std::string& user, const std::string& name)
{
    const std::string canonical = Canonical(name);
    if (canonical == kInbox || canonical == kTrash)
        return true;
    return IsDirectory(FolderDir(user, canonical));
}

// Returns the live object if there is one, else builds the Mailbox and registers it. Sessions own
// it through the shared_ptr; m_open only observes, so the object ends with its last user unless
// KeepLoaded holds it.
platform::Result<std::shared_ptr<Mailbox>> Mailboxes::Open(const std::string& user, const std::string& name)
{
    const std::string canonical = Canonical(name);
    // A newline separates the two parts without doubt, since no escaped directory name contains
    // one. IsOpen builds the same key, and the two must stay alike.
    const std::string key = UserDir(user) + "\n" + canonical;
    // Only INBOX and Trash are kept loaded. A folder held that way would count as open with no
    // session using it, and Delete and Rename would refuse it.
    const bool shared = canonical == kInbox || canonical == kTrash;
    if (const auto found = m_open.find(key); found != m_open.end())
        if (std::shared_ptr<Mailbox> open = found->second.lock()) {
            // Open in another session or kept loaded: looked at again (a stat while its directory
            // is as it was), so a mailbox that cannot be read now is refused as a new one would be.
            if (platform::Result<void> refreshed = open->Refresh(); !refreshed)
                return refreshed.Error();
            if (shared)
                KeepLoaded(open);
            return open;
        }
    if (!Exists(user, canonical))
        return Refusal("no such mailbox", platform::Failure::Kind::Missing);
    if (platform::Result<void> made = MakeDirectory(kImapDir); !made)
        return made.Error();
    // Needed for INBOX and Trash too: their messages lie elsewhere, but their UID lists are kept
    // in the user's directory.
    if (platform::Result<void> made = MakeDirectory(UserDir(user)); !made)
        return made.Error();
    // The lists of INBOX and Trash have a "." in their names, which no escaped mailbox name has. A
    // folder's list lies inside its own directory, so Rename carries it along with the messages
    // and Delete removes it with them.
    std::shared_ptr<Mailbox> mailbox;
    if (canonical == kInbox)
        mailbox = std::make_shared<Mailbox>(m_store, user, canonical, MailboxKind::Inbox, mail::kMailDir,
                                            UserDir(user) + "/INBOX.uids");
    else if (canonical == kTrash)
        mailbox = std::make_shared<Mailbox>(m_store, user, canonical, MailboxKind::Trash, mail::kHistoryDir,
                                            UserDir(user) + "/Trash.uids");
    else
        mailbox = std::make_shared<Mailbox>(m_store, user, canonical, MailboxKind::Folder, FolderDir(user, canonical),
                                            FolderDir(user, canonical) + "/.uids");
    if (platform::Result<void> opened = mailbox->Open([&] { return NewValidity(user); }); !opened)
        return opened.Error();
    // Expired entries are cleared whenever a mailbox is added, which keeps the map from growing
    // with every name ever opened. The new one is entered only after its Open succeeded, so a
    // mailbox that failed to load is never shared.
    std::erase_if(m_open, [](const auto& entry) { return entry.second.expired(); });
    m_open[key] = mailbox;
    if (shared)
        KeepLoaded(mailbox);
    return mailbox;
}

void Mailboxes::KeepLoaded(const std::shared_ptr<Mailbox>& mailbox)
{
    // A handful: each holds its messages' names, flags and files in memory (about 100 bytes a
    // message), and store changes reach it as they reach the open ones.
    constexpr std::size_t kKept = 4;
    // Most recently opened first, across all users. With A, B, C, D kept, opening B gives B, A, C,
    // D, and then E pushes out D. That only drops this reference; sessions using D keep it alive.
    std::erase(m_kept, mailbox);
    m_kept.push_front(mailbox);
    if (m_kept.size() > kKept)
        m_kept.pop_back();
}

// `name` must be canonical already, as it goes into the key unchanged. An entry whose object is
// gone counts as not open.
bool Mailboxes::IsOpen(const std::string& user, const std::string& name)
{
    const auto found = m_open.find(UserDir(user) + "\n" + name);
    return found != m_open.end() && !found->second.expired();
}

platform::Result<std::vector<std::string>> Mailboxes::FolderNames(const std::string& user)
{
    std::vector<std::string> names;
    platform::Result<std::vector<platform::DirEntry>> entries = platform::ReadDirectory(UserDir(user));
    // A user who never made a mailbox has no directory. One that is there and cannot be read
    // hides what is in it: a failure of no Missing kind, whatever made the read fail, so that
    // no caller takes it for a mailbox that is not there.
    if (!entries && entries.FailedAs(platform::Failure::Kind::Missing) && !platform::EntryExists(UserDir(user)))
        return names;
    if (!entries)
        return Refusal("cannot read " + UserDir(user) + ": " + entries.Error().reason);
    for (const platform::DirEntry& entry : *entries) {
        // Passes over the account file and the UID lists, which lie among the mailbox directories.
        // The flag from the listing is tested first, which spares regular files the directory read
        // in IsDirectory.
        if (entry.isRegular || !IsDirectory(UserDir(user) + "/" + entry.name))
            continue;
        if (std::optional<std::string> name = Unescape(entry.name))
            names.push_back(std::move(*name));
    }
    return names;
}

// The mailbox itself, if it exists, and all below it: "a" takes "a" and "a/b" but not "ab",
// because the delimiter is part of the prefix. Empty means that nothing of that name exists, not
// even as a parent.
platform::Result<std::vector<std::string>> Mailboxes::TreeOf(const std::string& user, const std::string& name)
{
    platform::Result<std::vector<std::string>> folders = FolderNames(user);
    if (!folders)
        return folders;
    std::vector<std::string> tree;
    for (std::string& folder : *folders)
        if (folder == name || folder.starts_with(name + kHierarchyDelimiter))
            tree.push_back(std::move(folder));
    return tree;
}

platform::Result<std::vector<MailboxListing>> Mailboxes::List(const std::string& user)
{
    platform::Result<std::vector<std::string>> folders = FolderNames(user);
    if (!folders)
        return folders.Error();
    std::vector<std::string> real = *std::move(folders);
    real.emplace_back(kInbox);
    real.emplace_back(kTrash);
    std::set<std::string> selectable(real.begin(), real.end());
    std::set<std::string> all = selectable;
    // Adds the parents that exist only in names: "a/b/c" brings in "a" and "a/b". Those not in
    // `selectable` are listed as names that cannot be opened.
    for (const std::string& name : real)
        for (std::size_t cut = name.find(kHierarchyDelimiter); cut != std::string::npos;
             cut = name.find(kHierarchyDelimiter, cut + 1))
            all.insert(name.substr(0, cut));
    std::vector<MailboxListing> listing;
    for (const std::string& name : all) {
        MailboxListing entry{name, !selectable.contains(name), false};
        // In the sorted set, names that begin with this one follow it directly, so one look at the
        // next usually settles it. For "a" in the order "a", "a-b", "a/b" the first look fails and
        // the loop below finds "a/b"; it ends at the first name that does not begin with "a".
        const auto next = all.upper_bound(name);
        entry.hasChildren = next != all.end() && next->size() > name.size() && next->starts_with(name) &&
                            (*next)[name.size()] == kHierarchyDelimiter;
        // A sibling such as "a-b" sorts between "a" and "a/b": look further when needed.
        for (auto it = next; !entry.hasChildren && it != all.end() && it->starts_with(name); ++it)
            entry.hasChildren = it->size() > name.size() && (*it)[name.size()] == kHierarchyDelimiter;
        listing.push_back(std::move(entry));
    }
    return listing;
}

// Makes just the one directory. Missing parents are not created: after "a/b" alone, "a" appears in
// List only as a parent, and can still be created later.
platform::Result<void> Mailboxes::Create(const std::string& user, const std::string& name)
{
    const std::string canonical = Canonical(name);
    if (canonical.empty() || Exists(user, canonical))
        return Refusal("mailbox exists", platform::Failure::Kind::Exists);
    if (canonical.starts_with(std::string(kInbox) + kHierarchyDelimiter))
        return Refusal("INBOX has no inferior mailboxes");
    if (platform::Result<void> valid = CheckMailboxName(canonical); !valid)
        return valid;
    for (const std::string& dir : {std::string(kImapDir), UserDir(user)})
        if (platform::Result<void> made = MakeDirectory(dir); !made)
            return made;
    if (platform::Result<void> made = platform::CreateDirectory(FolderDir(user, canonical)); !made)
        return made;
    // The new entry is in the user's directory, so that is the directory to sync before success is
    // reported.
    return platform::SyncDirectory(UserDir(user));
}

// Removes the mailbox's files and then its directory. Mailboxes below it have directories of their
// own and stay, so List may go on showing the name as a parent. Subscriptions are not touched.
platform::Result<void> Mailboxes::Delete(const std::string& user, const std::string& name)
{
    const std::string canonical = Canonical(name);
    if (canonical == kInbox || canonical == kTrash)
        return Refusal("this mailbox cannot be deleted");
    // A name that only leads to others is no mailbox: it goes when they go.
    if (!Exists(user, canonical)) {
        const platform::Result<std::vector<std::string>> tree = TreeOf(user, canonical);
        if (!tree)
            return tree.Error();
        return Refusal(tree->empty() ? "no such mailbox" : "not a mailbox, only the parent of others",
                       platform::Failure::Kind::Missing);
    }
    // A live Mailbox would go on using the files and the UID list in this directory.
    if (IsOpen(user, canonical))
        return Refusal("mailbox in use");
    const std::string dir = FolderDir(user, canonical);
    platform::Result<std::vector<platform::DirEntry>> entries = platform::ReadDirectory(dir);
    if (!entries)
        return entries.Error();
    for (const platform::DirEntry& entry : *entries)
        if (platform::Result<void> deleted = platform::DeleteFile(dir + "/" + entry.name); !deleted)
            return deleted;
    // rmdir succeeds only on an empty directory, hence the files go first, the hidden UID list
    // among them. If one cannot be deleted, the directory stays with whatever is left.
    if (::rmdir(dir.c_str()) != 0)
        return platform::Failure::FromErrno();
    return platform::SyncDirectory(UserDir(user));
}

// A null result means the rename is complete. For INBOX the result is an InboxMove instead, as its
// messages have to be taken to the new mailbox while INBOX itself remains.
platform::Result<std::unique_ptr<InboxMove>> Mailboxes::Rename(const std::string& user, const std::string& from,
                                                              const std::string& to)
{
    const std::string source = Canonical(from);
    const std::string target = Canonical(to);
    if (source == kTrash)
        return Refusal("this mailbox cannot be renamed");
    // The mailbox and every one below it move; a name that only leads to others moves them.
    const platform::Result<std::vector<std::string>> tree =
        source == kInbox ? std::vector<std::string>() : TreeOf(user, source);
    if (!tree)
        return tree.Error();
    const std::vector<std::string>& moving = *tree;
    if (source != kInbox && moving.empty())
        return Refusal("no such mailbox", platform::Failure::Kind::Missing);
    if (target.empty() || Exists(user, target))
        return Refusal("mailbox exists", platform::Failure::Kind::Exists);
    if (target.starts_with(std::string(kInbox) + kHierarchyDelimiter))
        return Refusal("INBOX has no inferior mailboxes");
    if (platform::Result<void> valid = CheckMailboxName(target); !valid)
        return valid.Error();
    if (source == kInbox)
        return MoveInboxTo(user, target);
    // Moving "a" to "a/b" would put the tree inside itself.
    if (target.starts_with(source + kHierarchyDelimiter))
        return Refusal("a mailbox cannot move below itself");
    // Nothing moves unless everything can: none in use, no new name too long or taken.
    for (const std::string& name : moving) {
        if (IsOpen(user, name))
            return Refusal("mailbox in use");
        // Each mailbox keeps its part after the source: with "a" renamed to "x", "a/b/c" becomes
        // "x" plus "/b/c". The limit applies to the escaped form, where each delimiter takes three
        // bytes, since the whole name is one directory entry.
        if (Escape(target + name.substr(source.size())).size() > NAME_MAX)
            return Refusal("the mailbox name is too long");
        // Exists has looked at the target alone. This finds a clash further down, such as "x/b"
        // being there already when "a/b" would become it.
        if (platform::EntryExists(FolderDir(user, target + name.substr(source.size()))))
            return Refusal("mailbox exists: " + target + name.substr(source.size()), platform::Failure::Kind::Exists);
    }
    for (const std::string& name : moving)
        if (platform::Result<void> renamed = platform::RenameNoReplace(
                FolderDir(user, name), FolderDir(user, target + name.substr(source.size())));
            !renamed)
            return renamed.Error();
    if (platform::Result<void> synced = platform::SyncDirectory(UserDir(user)); !synced)
        return synced.Error();
    return std::unique_ptr<InboxMove>();
}

platform::Result<std::unique_ptr<InboxMove>> Mailboxes::MoveInboxTo(const std::string& user, const std::string& target)
{
    if (platform::Result<void> made = Create(user, target); !made)
        return made.Error();
    platform::Result<std::shared_ptr<Mailbox>> inbox = Open(user, std::string(kInbox));
    platform::Result<std::shared_ptr<Mailbox>> folder = inbox ? Open(user, target) : inbox;
    if (!folder)
        return folder.Error();
    // The highest UID given out so far: with a NextUid of 43 it is 42. Mail that arrives later
    // gets higher UIDs, which lets the move tell it from what was there at the rename.
    const std::uint32_t last = (*inbox)->NextUid() - 1;
    return std::make_unique<InboxMove>(*this, *inbox, *folder, last);
}

// The mailbox need not exist, only its name must be valid. Asking for the state already in place
// succeeds without writing the file.
platform::Result<void> Mailboxes::Subscribe(const std::string& user, const std::string& name, bool subscribed)
{
    const std::string canonical = Canonical(name);
    std::vector<std::string>& list = LoadAccount(user).subscriptions;
    const auto found = std::ranges::find(list, canonical);
    if (subscribed == (found != list.end()))
        return {};
    // Only adding is checked, so removing a name works even when the list is full.
    if (subscribed) {
        if (platform::Result<void> valid = CheckMailboxName(canonical); !valid)
            return valid;
        if (list.size() >= kMaxSubscriptions)
            return Refusal("too many subscriptions");
    }
    // Kept to undo the change if the save fails, so that the cached list does not differ from the
    // file.
    const std::vector<std::string> before = list;
    if (subscribed)
        list.push_back(canonical);
    else
        list.erase(found);
    platform::Result<void> saved = SaveAccount(user);
    if (!saved)
        LoadAccount(user).subscriptions = before;
    return saved;
}

std::vector<std::string> Mailboxes::Subscriptions(const std::string& user)
{
    return LoadAccount(user).subscriptions;
}

// Reads no directory itself: each live mailbox is only marked, and reads its directory at its next
// RefreshIfStale. The marking comes first, so a listener that refreshes at once finds the change.
void Mailboxes::StoreChanged()
{
    for (auto& [key, weak] : m_open)
        if (std::shared_ptr<Mailbox> open = weak.lock())
            open->MarkStale();
    // A copy: a listener may add or remove listeners.
    const std::map<int, Listener> listeners = m_listeners;
    // As the loop runs over the copy, a listener removed by another during this round is still
    // called in it, and one added is first called at the next change.
    for (const auto& [id, listener] : listeners)
        listener();
}

// Returns the id to give to RemoveListener. Ids count up and are not reused, so an old id cannot
// remove a newer listener; an unknown id is ignored there.
int Mailboxes::AddListener(Listener listener)
{
    m_listeners.emplace(m_nextListener, std::move(listener));
    return m_nextListener++;
}

void Mailboxes::RemoveListener(int id)
{
    m_listeners.erase(id);
}

}  // namespace imap
