#include "mail/PasswordStore.h"

#include "mail/PasswordHash.h"
#include "mail/PlainName.h"
#include "platform/XdgPaths.h"

namespace mail {

std::string PasswordFilePath()
{
    return platform::MakerConfigDir() + "/Mailnook.passwd";
}

PasswordStore::PasswordStore(std::string path) : m_path(std::move(path)) {}

void PasswordStore::Refresh()
{
    const platform::Result<platform::FileIdentity> current = platform::IdentifyFile(m_path);
    if (current && m_loaded && *current == *m_loaded)
        return;

    m_file.Parse({});
    m_loaded.reset();
    if (!current) {
        m_status = current.FailedAs(platform::Failure::Kind::Missing) ? PasswordFileStatus::Missing
                                                                      : PasswordFileStatus::Unreadable;
        return;
    }
    ++m_readCount;
    platform::Result<platform::FileContents> contents = platform::ReadSmallFile(m_path, kMaxPasswordFileSize);
    if (contents.FailedAs(platform::Failure::Kind::Missing)) {  // removed between the stat and the open
        m_status = PasswordFileStatus::Missing;
        return;
    }
    if (!contents) {
        m_status = PasswordFileStatus::Unreadable;
        // Remember what could not be read, so it is retried only once it has changed.
        m_loaded = *current;
        return;
    }
    m_file.Parse(contents->text);
    m_loaded = contents->identity;
    m_status = (contents->identity.mode & 077) != 0 ? PasswordFileStatus::Exposed : PasswordFileStatus::Private;
}

bool PasswordStore::Check(const std::string& user, const std::string& password)
{
    if (password.empty())
        return false;
    Refresh();
    const std::string* hash = user.empty() || !IsPlainName(user) ? nullptr : m_file.FindHash(user);
    // Without an entry, another user's hash stands in: it costs what the real entries cost. The
    // fixed one (yescrypt with the default cost, as the tool writes) serves an empty file.
    static const std::string kStandIn = "$y$j9T$tMGWPQrg92y7n6kL38mKJ0$8Ay7vkNn2/BIt2nObvuv/RBxud79kjueZKq03uq0BIA";
    const std::string* standIn = m_file.FirstHash();
    const bool matches = VerifyPassword(password, hash ? *hash : standIn ? *standIn : kStandIn);
    return hash != nullptr && matches;
}

PasswordFileStatus PasswordStore::Status()
{
    Refresh();
    return m_status;
}

}  // namespace mail
