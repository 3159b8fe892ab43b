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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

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
    "one line of standard input. User names ignore letter case; the empty name is a user too.\n"
    "The passwords are kept as hashes in $XDG_CONFIG_HOME/Quillmoor/Mailnook.passwd\n"
    "(~/.config/Quillmoor/Mailnook.passwd by default).\n"
    "fingerprint makes the certificate first when none is named in section Tls of the\n"
    "settings and Mailnook.crt is not there yet, as Mailnook does on its first start with TLS.\n";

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

std::string Quoted(std::string_view user)
{
    return "\"" + std::string(user) + "\"";
}

// The current file; a missing one is an empty one. A file that exists but can't be read is an
// error: writing over it would throw away every other user's password.
std::optional<mail::PasswordFile> Load(const std::string& path, std::string& error)
{
    platform::FileContents contents = platform::ReadSmallFile(path, mail::kMaxPasswordFileSize);
    mail::PasswordFile file;
    switch (contents.outcome) {
    case platform::FileContents::Outcome::Missing:
        return file;
    case platform::FileContents::Outcome::Failed:
        error = "cannot read " + path + ": " + std::strerror(contents.error);
        return std::nullopt;
    case platform::FileContents::Outcome::Read:
        file.Parse(contents.text);
        return file;
    }
    return std::nullopt;
}

bool CheckUserName(const std::string& user, std::string& error)
{
    if (mail::IsPlainName(user))
        return true;
    error = "the user name " + Quoted(user) + " is not allowed: it may not hold \\ / : * ? or a "
            "zero byte, nor be longer than " + std::to_string(mail::kMaxPlainNameLength)
            + " bytes";
    return false;
}

int Set(const std::string& user)
{
    std::string error;
    const std::string path = mail::PasswordFilePath();
    std::optional<mail::PasswordFile> file;
    if (!CheckUserName(user, error) || !(file = Load(path, error)))
        return Fail(error);
    std::optional<std::string> password = tools::ReadNewPassword(error);
    if (!password)
        return Fail(error);
    if (const char* problem = mail::PasswordProblem(*password))
        return Fail(std::string(problem) + "; nothing was changed");
    const std::string hash = mail::HashPassword(*password);
    explicit_bzero(password->data(), password->size());
    if (hash.empty())
        return Fail("cannot hash the password: " + std::string(std::strerror(errno)));
    file->Set(user, hash);
    if (std::optional<std::string> failure = platform::WritePrivateFile(path, file->Serialize()))
        return Fail(*failure);
    return 0;
}

int Remove(const std::string& user)
{
    std::string error;
    const std::string path = mail::PasswordFilePath();
    std::optional<mail::PasswordFile> file;
    if (!CheckUserName(user, error) || !(file = Load(path, error)))
        return Fail(error);
    if (!file->Remove(user))
        return Fail("no password is set for the user " + Quoted(user));
    if (std::optional<std::string> failure = platform::WritePrivateFile(path, file->Serialize()))
        return Fail(*failure);
    return 0;
}

int List()
{
    std::string error;
    std::optional<mail::PasswordFile> file = Load(mail::PasswordFilePath(), error);
    if (!file)
        return Fail(error);
    for (const std::string& user : file->Users())
        std::printf("%s\n", user.c_str());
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
    if (settings.madeCertificate) {
        if (std::optional<std::string> failure = net::EnsureCertificate(settings.files, net::LocalHostName()))
            return Fail(*failure);
    }
    std::string error;
    const std::optional<std::string> fingerprint = net::CertificateFingerprint(settings.files.certificate, error);
    if (!fingerprint)
        return Fail(error);
    std::printf("%s\n", fingerprint->c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return Fail(std::string("cannot write the fingerprint: ") + std::strerror(errno));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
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
    if (command == "set" || command == "remove" || command == "list" || command == "fingerprint")
        return UsageError("wrong number of arguments for " + command);
    return UsageError("unknown command " + Quoted(command));
}
