// mailnook-passwd: sets, removes and lists the POP3 passwords of Mailnook, and shows the
// fingerprint of its TLS certificate.
#include "mail/PasswordFile.h"
#include "mail/PasswordHash.h"
#include "mail/PasswordStore.h"
#include "mail/PlainName.h"
#include "net/TlsCertificate.h"
#include "net/TlsSettings.h"
#include "platform/IniFile.h"
#include "platform/PrivateFile.h"
#include "platform/XdgPaths.h"
#include "tools/PasswordPrompt.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Scripts can tell the two apart: 1 means that the command was understood but could not be carried
// out, 2 that the command line itself was wrong.
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

constexpr const char* kUsage =
    "Usage: mailnook-passwd set USER      set the POP3 password of USER\n"
    "       mailnook-passwd remove USER   remove the password of USER\n"
    "       mailnook-passwd list          print the users that have a password\n"
    "       mailnook-passwd fingerprint   print the SHA-256 fingerprint of the TLS certificate\n"
    "       mailnook-passwd --help        print this help\n"
    "\n"
    "set asks for the password twice when standard input is a terminal; otherwise it reads\n"
    "one line of standard input. A password may not start or end with a blank. User names\n"
    "ignore the case of ASCII letters and are not normalised otherwise (UTF-8 names are\n"
    "taken byte for byte); they may not be empty nor hold blanks, control characters or : \\ / * ?.\n"
    "The passwords are kept as hashes in $XDG_CONFIG_HOME/Quillmoor/Mailnook.passwd\n"
    "(~/.config/Quillmoor/Mailnook.passwd by default).\n"
    "fingerprint makes the certificate first when none is named in section Tls of the\n"
    "settings and Mailnook.crt is not there yet, as Mailnook does on its first start with TLS.\n";

// Returns the exit status, so that a command can report and leave in one statement.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "mailnook-passwd: %s\n", message.c_str());
    return kFailure;
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "mailnook-passwd: %s\n%s", message.c_str(), kUsage);
    return kUsageError;
}

// The name in quotes, control characters written as \xNN so that a message stays one line.
std::string Quoted(std::string_view user)
{
    std::string text = "\"";
    for (const char c : user) {
        // Where char is signed, the bytes of a UTF-8 name are negative and would pass for control
        // characters below 0x20. Unsigned, the two bytes of an é, C3 and A9, go through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            // Room for the backslash, the x, two hex digits and the closing zero: a tab becomes
            // \x09.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text + "\"";
}

// PASS drops white space in front of a password, and mail clients and the files they keep
// passwords in tend to drop it at either end, where nobody sees it.
constexpr std::string_view kBlanks = " \t\v\f";

// The current file; a missing one is an empty one. A file that exists but can't be read is an
// error: writing over it would throw away every other user's password.
platform::Result<mail::PasswordFile> Load(const std::string& path)
{
    // The size limit keeps a file that is far too large from being read into memory.
    const platform::Result<platform::FileContents> contents = platform::ReadSmallFile(path, mail::kMaxPasswordFileSize);
    mail::PasswordFile file;
    if (contents)
        file.Parse(contents->text);
    else if (!contents.FailedAs(platform::Failure::Kind::Missing))
        return platform::Failure{"cannot read " + path + ": " + contents.Error().reason};
    return file;
}

// This is the only name check Remove makes, whereas Set goes through the stricter CheckNewUserName
// first. An entry whose name could not be set today can so still be removed if it passes here.
platform::Result<void> CheckUserName(const std::string& user)
{
    if (mail::IsPlainName(user))
        return {};
    return platform::Failure{"the user name " + Quoted(user) + " is not allowed: it may not hold \\ / : * ? or a "
                             "zero byte, nor be longer than " + std::to_string(mail::kMaxPlainNameLength) + " bytes"};
}

// A name that gets a password must also come through a USER command and stay one entry of the
// password file: a line break would start another entry, a blank is cut off or splits the
// command, and the empty name never logs in.
platform::Result<void> CheckNewUserName(const std::string& user)
{
    const auto isControl = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    // The first rule broken decides the message; a name that breaks none still has to pass
    // CheckUserName.
    const char* problem = nullptr;
    if (user.empty())
        problem = "the user name is empty";
    else if (std::any_of(user.begin(), user.end(), isControl))
        problem = "it may not hold control characters such as a line break or a tab";
    else if (user.find(' ') != std::string::npos)
        problem = "it may not hold blanks";
    if (problem == nullptr)
        return CheckUserName(user);
    // The empty name has nothing to quote, so its message stands alone.
    return platform::Failure{user.empty() ? std::string(problem) : "the user name " + Quoted(user) + " is not allowed: " + problem};
}

// What the store takes, and no blank at either end.
platform::Result<void> CheckNewPassword(const std::string& password)
{
    // This has to come first: front() and back() below need at least one character, so an empty
    // password must have been refused by then.
    if (platform::Result<void> storable = mail::CheckStorablePassword(password); !storable)
        return storable;
    // Only the two ends count: "two words" passes, while "secret" followed by a tab does not.
    if (kBlanks.find(password.front()) != std::string_view::npos || kBlanks.find(password.back()) != std::string_view::npos)
        return platform::Failure{"the password starts or ends with a blank, which mail clients may drop"};
    return {};
}

// The name is checked and the file read before the password is asked for, so nobody types a
// password twice only to learn that it could not be stored. The file on disk changes only in the
// last step; every earlier failure leaves it as it was.
int Set(const std::string& user)
{
    if (const platform::Result<void> allowed = CheckNewUserName(user); !allowed)
        return Fail(allowed.Error().reason);
    const std::string path = mail::PasswordFilePath();
    platform::Result<mail::PasswordFile> file = Load(path);
    if (!file)
        return Fail(file.Error().reason);
    platform::Result<std::string> password = tools::ReadNewPassword();
    if (!password)
        return Fail(password.Error().reason);
    if (const platform::Result<void> allowed = CheckNewPassword(*password); !allowed) {
        // explicit_bzero is used because the compiler may drop an ordinary memset on memory that
        // is not read again.
        explicit_bzero(password->data(), password->size());
        return Fail(allowed.Error().reason + "; nothing was changed");
    }
    const platform::Result<std::string> hash = mail::HashPassword(*password);
    // The clear text is wiped before the hash is looked at, so that it goes on the failure path as
    // well. For this reason the password is not const.
    explicit_bzero(password->data(), password->size());
    if (!hash)
        return Fail(hash.Error().reason);
    // This changes the copy in memory; the other users' entries come along from Load and are
    // written back with it.
    file->Set(user, *hash);
    if (const platform::Result<void> written = platform::WritePrivateFile(path, file->Serialize()); !written)
        return Fail(written.Error().reason);
    return 0;
}

int Remove(const std::string& user)
{
    if (const platform::Result<void> allowed = CheckUserName(user); !allowed)
        return Fail(allowed.Error().reason);
    const std::string path = mail::PasswordFilePath();
    platform::Result<mail::PasswordFile> file = Load(path);
    if (!file)
        return Fail(file.Error().reason);
    // Without an entry for the user nothing is written, and the exit status tells a script that
    // there was nothing to remove.
    if (!file->Remove(user))
        return Fail("no password is set for the user " + Quoted(user));
    if (const platform::Result<void> written = platform::WritePrivateFile(path, file->Serialize()); !written)
        return Fail(written.Error().reason);
    return 0;
}

int List()
{
    const platform::Result<mail::PasswordFile> file = Load(mail::PasswordFilePath());
    if (!file)
        return Fail(file.Error().reason);
    for (const std::string& user : file->Users())
        std::printf("%s\n", user.c_str());
    // Output to a file or pipe is buffered, so a full disk may show only at the flush. Without
    // this check a list cut short would still end with status 0.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return Fail(std::string("cannot write the list: ") + std::strerror(errno));
    return 0;
}

int Fingerprint()
{
    const std::string settingsDir = platform::MakerConfigDir();
    platform::IniFile store;
    store.Load(settingsDir + "/Mailnook.conf");
    const net::TlsSettings settings = net::ReadTlsSettings(store, settingsDir);
    // A certificate is made only where the settings leave it to the program; one that the settings
    // name is just read, and its absence is reported below.
    if (settings.madeCertificate) {
        if (const platform::Result<void> made = net::EnsureCertificate(settings.files, net::LocalHostName()); !made)
            return Fail(made.Error().reason);
    }
    // The fingerprint is taken from the certificate file itself, after any making of it, so it
    // belongs to what is on disk now.
    const platform::Result<std::string> fingerprint = net::CertificateFingerprint(settings.files.certificate);
    if (!fingerprint)
        return Fail(fingerprint.Error().reason);
    std::printf("%s\n", fingerprint->c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return Fail(std::string("cannot write the fingerprint: ") + std::strerror(errno));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Without arguments the command is the empty string, and the argc < 2 test further down
    // reports that.
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc == 2 && (command == "--help" || command == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 3 && command == "set")
        return Set(argv[2]);
    if (argc == 3 && command == "remove")
        return Remove(argv[2]);
    if (argc == 2 && command == "list")
        return List();
    if (argc == 2 && command == "fingerprint")
        return Fingerprint();
    if (argc < 2)
        return UsageError("no command given");
    // A known command gets this far only with the wrong number of arguments: "list bob" ends here,
    // while a misspelt "lsit" goes on to the last line.
    if (command == "set" || command == "remove" || command == "list" || command == "fingerprint")
        return UsageError("wrong number of arguments for " + command);
    return UsageError("unknown command " + Quoted(command));
}
