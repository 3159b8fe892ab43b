// One IMAP4rev1 conversation: the states (not authenticated, authenticated, selected, logged
// out), a table of commands, and the view of the selected mailbox by message numbers. Input comes
// in as bytes through Feed; each Step does a bounded amount of work (one command, or one slice of
// a FETCH, SEARCH, STORE or COPY over many messages), so the connection can serve others between
// steps. Changes to the store (a message delivered, one deleted over POP3) reach a session through
// Mailboxes::StoreChanged: while it idles they are sent at once, otherwise with the next command's
// answer, and EXPUNGE never while a FETCH, STORE or SEARCH runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "imap/AppendSpool.h"
#include "imap/CommandParser.h"
#include "imap/Mailboxes.h"
#include "imap/SessionIo.h"
#include "mail/PasswordStore.h"

namespace imap {

struct SessionConfig {
    bool tlsOffered = false;        // STARTTLS can be given
    bool tlsActive = false;         // the connection is encrypted from the start
    bool loginRequiresTls = false;  // LOGINDISABLED and no AUTH=PLAIN until then
    ParserLimits limits;
    std::size_t messagesPerStep = 256;  // messages a FETCH, SEARCH, STORE or COPY handles per step
    // Bytes of messages a FETCH or SEARCH parses or reads per step: a step ends after the message
    // that reaches it, so a slice of large messages is shorter than one of small ones.
    std::uint64_t bytesPerStep = 8u << 20;
    // Bytes of answers a FETCH makes per step, which wait in memory until the client takes them
    // (a section counts as the entry that waits for it, not as its bytes, read as they go out).
    std::uint64_t answerBytesPerStep = 1u << 20;
};

class Session {
public:
    // Everything handed in must outlive the session.
    Session(Mailboxes& mailboxes, mail::PasswordStore& passwords, LoginGate& logins, OutputSink& out,
            SessionConfig config);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Greet();
    void Feed(std::string_view bytes) { m_parser.Feed(bytes); }
    // Does the next piece of work; true when more can be done without further input.
    bool Step();
    // False while a command is running or waiting, or enough input is buffered.
    bool WantsInput() const;
    void TlsStarted();
    void Resume();
    bool IsClosed() const { return m_state == State::Logout; }

private:
    enum class State { NotAuthenticated, Authenticated, Selected, Logout };
    enum class Needs { Any, NotAuthenticated, Authenticated, Selected };
    using Handler = void (Session::*)(const Command& command, bool byUid);
    struct CommandEntry {
        const char* name;
        Needs needs;
        Handler handler;
        bool mayExpunge;  // untagged EXPUNGE may follow its work
    };
    static const CommandEntry kCommands[];
    // A command that runs over several steps: each call does a slice, true when it is done.
    using Job = std::function<bool()>;

    void Dispatch(Command command);
    void Tagged(const std::string& tag, const std::string& status, const std::string& text);
    void Bad(const Command& command, const std::string& text) { Tagged(command.tag, "BAD", text); }
    void No(const Command& command, const std::string& text) { Tagged(command.tag, "NO", text); }
    // Finishes a command: the store's changes, then the tagged line.
    void Complete(const Command& command, bool mayExpunge, const std::string& text, const std::string& status = "OK");
    void Sync(bool mayExpunge, bool warn = true);
    // A failed save outside a command's own work, told as an untagged warning.
    void Warn(const platform::Result<void>& saved);
    std::string Capabilities() const;
    bool LoginAllowed() const { return !m_config.loginRequiresTls || m_tls; }
    void TryLogin(const std::string& tag, const std::string& user, const std::string& password);
    std::string FlagList(std::uint8_t flags, std::uint64_t keywords, bool recent) const;
    // The client now knows the message's flags as they stand.
    void Known(const Message& message);
    bool IsKnown(const Message& message) const;
    // The message numbers of a set, ascending (UIDs when `byUid`, where UIDs not there are passed
    // over). A message number beyond the view is a failure: the client was never told of it.
    platform::Result<std::vector<std::uint32_t>> Numbers(const Value& value, bool byUid) const;
    void Leave();
    void Select(const Command& command, bool readOnly);
    // The mailbox a command names; when it cannot be opened, the command is answered NO with
    // `missing` for one that does not exist, otherwise UNAVAILABLE and the reason, and it is null.
    std::shared_ptr<Mailbox> OpenNamed(const Command& command, const std::string& name, const std::string& missing);

    void OnCapability(const Command& command, bool byUid);
    void OnNoop(const Command& command, bool byUid);
    void OnLogout(const Command& command, bool byUid);
    void OnStartTls(const Command& command, bool byUid);
    void OnLogin(const Command& command, bool byUid);
    void OnAuthenticate(const Command& command, bool byUid);
    void OnSelect(const Command& command, bool byUid);
    void OnExamine(const Command& command, bool byUid);
    void OnCreate(const Command& command, bool byUid);
    void OnDelete(const Command& command, bool byUid);
    void OnRename(const Command& command, bool byUid);
    void OnSubscribe(const Command& command, bool byUid);
    void OnUnsubscribe(const Command& command, bool byUid);
    void OnList(const Command& command, bool byUid);
    void OnLsub(const Command& command, bool byUid);
    void OnStatus(const Command& command, bool byUid);
    void OnAppend(const Command& command, bool byUid);
    void OnCheck(const Command& command, bool byUid);
    void OnClose(const Command& command, bool byUid);
    void OnUnselect(const Command& command, bool byUid);
    void OnExpunge(const Command& command, bool byUid);
    void OnSearch(const Command& command, bool byUid);
    void OnFetch(const Command& command, bool byUid);
    void OnStore(const Command& command, bool byUid);
    void OnCopy(const Command& command, bool byUid);
    void OnMove(const Command& command, bool byUid);
    void OnUid(const Command& command, bool byUid);
    void OnIdle(const Command& command, bool byUid);
    void OnNamespace(const Command& command, bool byUid);
    void OnId(const Command& command, bool byUid);
    void OnEnable(const Command& command, bool byUid);

    void CopyOrMove(const Command& command, bool byUid, bool move);
    // Starts the job that removes the \Deleted messages `chosen` picks, a slice of the view a
    // step, telling of each when `tell`. It stops at the first that cannot be removed, or a list
    // that cannot be saved, and ends by handing `finish` the outcome.
    void ExpungeWhere(std::function<bool(std::uint32_t uid)> chosen, bool tell,
                      std::function<void(const platform::Result<void>&)> finish);
    void OnRawLine(const std::string& line);
    CommandParser MakeParser();
    // The message literal of an APPEND goes into a spool file of its mailbox as it arrives.
    LiteralSink* RouteLiteral(const Command& partial, bool topLevel);

    Mailboxes& m_mailboxes;
    mail::PasswordStore& m_passwords;
    LoginGate& m_logins;
    OutputSink& m_out;
    SessionConfig m_config;
    CommandParser m_parser;
    int m_listener = -1;
    State m_state = State::NotAuthenticated;
    bool m_tls = false;
    std::string m_user;

    // The selected mailbox as this session has told the client of it: message n is m_view[n-1].
    std::shared_ptr<Mailbox> m_box;
    bool m_readOnly = false;
    std::vector<std::uint32_t> m_view;
    std::unordered_set<std::uint32_t> m_recent;
    std::uint64_t m_cursor = 0;  // the mailbox's changes up to it were looked at, and told
    // Flags changed since the last look that the client knows as they are now: shown in a FETCH
    // response, or set by this session over flags it knew. By UID, the modseq of what it knows;
    // the next Sync tells every other change, and forgets these.
    std::unordered_map<std::uint32_t, std::uint64_t> m_known;
    std::vector<std::uint32_t> m_gone;  // gone from the mailbox; told at the next command that may

    Job m_job;                                 // the command running over several steps
    std::function<void(const std::string&)> m_awaitingLine;  // IDLE's DONE, AUTHENTICATE's response
    std::function<void()> m_afterDelay;        // the answer to a failed login
    std::unique_ptr<AppendSpool> m_append;     // the message of the APPEND being read
    bool m_idling = false;
};

}  // namespace imap
