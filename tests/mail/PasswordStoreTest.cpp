/*
 * Tests password hashing, the text format of the password file, the store that answers login
 * checks from that file, and the writer that keeps files owner-only. They climb from the plain
 * functions to the store: hashes from HashPassword are written into a file, and
 * PasswordStore::Check has to find the user there and verify the password. The hashes are shared
 * by a whole suite through static strings, so the tests only read them. Changes to the file reach
 * an existing store through the file system alone, with no call to reload it.
 */
#include "mail/PasswordFile.h"
#include "mail/PasswordHash.h"
#include "mail/PasswordStore.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFile.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

void WriteText(const fs::path& path, const std::string& text)
{
    // Binary mode keeps CR LF and bytes such as 0xff as given. The unnamed stream is closed at the
    // end of this statement, so the text is in the file before the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadText(const fs::path& path)
{
    // A file that cannot be opened reads as the empty string, so compare with a text that is not
    // empty.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives the permission bits without the file type, so the result compares directly with 0600.
// After a failed stat the zeroed struct yields 0, next to the reported failure.
unsigned ModeOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The hash, or after saying why there is none the empty string, which matches no password.
std::string HashOf(const std::string& password)
{
    platform::Result<std::string> hash = mail::HashPassword(password);
    if (!hash) {
        ADD_FAILURE() << hash.Error().reason;
        return {};
    }
    return *std::move(hash);
}

// Hashing is slow on purpose, so the suite makes its few hashes once.
class PasswordHashes : public ::testing::Test {
protected:
    // GoogleTest runs this once for each suite, and PasswordStoreTest inherits it as a suite of
    // its own. The hashes are therefore made again there, after the teardown of the earlier suite
    // has deleted the first set.
    static void SetUpTestSuite()
    {
        // The first two come from the same password on purpose: only a fresh salt can make them
        // differ. The third password holds a control byte and a byte that is not ASCII.
        s_first = new std::string(HashOf("pw one"));
        s_second = new std::string(HashOf("pw one"));
        s_other = new std::string(HashOf("other\x01\xff pw"));
    }
    static void TearDownTestSuite()
    {
        delete s_first;
        delete s_second;
        delete s_other;
    }
    static std::string* s_first;
    static std::string* s_second;
    static std::string* s_other;
};
std::string* PasswordHashes::s_first = nullptr;
std::string* PasswordHashes::s_second = nullptr;
std::string* PasswordHashes::s_other = nullptr;

TEST_F(PasswordHashes, AreYescryptWithAFreshSaltEachTime)
{
    // With start position 0, rfind can match at index 0 only, so this asks whether the hash begins
    // with the yescrypt prefix.
    EXPECT_EQ(s_first->rfind("$y$", 0), 0u) << *s_first;
    EXPECT_NE(*s_first, *s_second) << "two hashes of one password share a salt";
    EXPECT_TRUE(mail::VerifyPassword("pw one", *s_first));
    EXPECT_TRUE(mail::VerifyPassword("pw one", *s_second));
    EXPECT_TRUE(mail::VerifyPassword("other\x01\xff pw", *s_other));
}

TEST_F(PasswordHashes, MatchOnlyTheExactPassword)
{
    const std::string hash = *s_first;
    // The right password against its hash with one character of the hash part (after the salt)
    // changed: every character of the result counts, not just the last.
    const std::size_t hashPart = hash.rfind('$') + 1;
    const auto changedAt = [&hash](std::size_t index) {
        std::string changed = hash;
        // Both characters belong to the crypt alphabet, so the string stays well formed and only
        // its value is wrong. A '.' becomes '/', and anything else becomes '.', so the result
        // differs from the hash whatever stood there.
        changed[index] = changed[index] == '.' ? '/' : '.';
        return changed;
    };
    // The row with the zero byte gives its length, 8, because a plain literal would end at the
    // zero and turn into the right password. "Salt only" stops before the last '$', and
    // "truncated" lacks just the final character.
    const struct {
        const char* name;
        std::string password;
        std::string hash;
    } rows[] = {
        {"trailing space", "pw one ", hash},
        {"other case", "PW ONE", hash},
        {"prefix", "pw on", hash},
        {"zero byte cuts nothing short", std::string("pw one\0x", 8), hash},
        {"empty password", "", hash},
        {"empty hash", "pw one", ""},
        {"failure token", "pw one", "*0"},
        {"locked", "pw one", "!" + hash},
        {"not a crypt string", "pw one", "garbage"},
        {"salt only", "pw one", hash.substr(0, hash.rfind('$'))},
        {"truncated", "pw one", hash.substr(0, hash.size() - 1)},
        {"extended", "pw one", hash + "x"},
        {"changed just after the salt", "pw one", changedAt(hashPart)},
        {"changed in the middle", "pw one", changedAt((hashPart + hash.size()) / 2)},
        {"changed at the end", "pw one", changedAt(hash.size() - 1)},
    };
    for (const auto& row : rows)
        EXPECT_FALSE(mail::VerifyPassword(row.password, row.hash)) << row.name;
}

TEST(StorablePassword, RefusesWhatCanNeverBeSentOrChecked)
{
    // The length limit lies between the last two long rows: 511 bytes pass and 512 do not. CR, LF
    // and the zero byte are refused, while blanks and tabs are kept as part of the password.
    const struct {
        std::string password;
        bool acceptable;
    } rows[] = {
        {"", false},
        {"a\rb", false},
        {"a\nb", false},
        {std::string("a\0b", 3), false},
        {std::string(512, 'x'), false},
        {std::string(511, 'x'), true},
        {" ", true},
        {"tab\tand trailing space ", true},
    };
    // Failures name the row by its index, since the passwords themselves may be empty, very long
    // or hold control characters.
    for (std::size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(static_cast<bool>(mail::CheckStorablePassword(rows[i].password)), rows[i].acceptable)
            << "row " << i;
}

TEST(PasswordFile, ParsesEntriesAndIgnoresTheRest)
{
    // Lines without a colon, with nothing after it, or with '*' or '/' in the name give no user,
    // yet the entries around them still count. An empty name is an entry like the others here; it
    // is the store that refuses it at login.
    const struct {
        const char* name;
        const char* text;
        std::vector<std::string> users;
    } rows[] = {
        {"empty", "", {}},
        {"one entry", "sales:$y$h\n", {"sales"}},
        {"no final newline", "a:$y$1\nb:$y$2", {"a", "b"}},
        {"CR LF lines", "a:$y$1\r\nb:$y$2\r\n", {"a", "b"}},
        {"empty user name", ":$y$1\n", {""}},
        {"garbage between", "a:$y$1\nno colon\n\nc*d:$y$3\ne/f:$y$4\nnohash:\nb:$y$2\n",
         {"a", "b"}},
        {"only the first colon ends the name", "a:b:c\n", {"a"}},
    };
    for (const auto& row : rows) {
        mail::PasswordFile file;
        file.Parse(row.text);
        EXPECT_EQ(file.Users(), row.users) << row.name;
    }
}

TEST(PasswordFile, FindsUsersInAnyCaseFirstEntryFirst)
{
    mail::PasswordFile file;
    // The CR after "first" must not become part of the hash, or the comparison below would fail.
    // The second entry for the same name, in other case, is never the one found.
    file.Parse("x:1\nSales:first\r\nsales:second\n:empty\n");
    const struct {
        const char* user;
        const char* hash;  // nullptr: no entry
    } rows[] = {
        {"sales", "first"}, {"SALES", "first"}, {"Sales", "first"}, {"", "empty"},
        {"sale", nullptr},  {"salesx", nullptr}, {"X", "1"},
    };
    for (const auto& row : rows) {
        const std::string* hash = file.FindHash(row.user);
        // A missing entry is a null pointer, which differs from an entry whose hash is wrong, so
        // the two cases are tested apart.
        if (row.hash == nullptr)
            EXPECT_EQ(hash, nullptr) << row.user;
        else
            EXPECT_TRUE(hash != nullptr && *hash == row.hash) << row.user;
    }
}

TEST(PasswordFile, SetAndRemoveKeepOtherLines)
{
    mail::PasswordFile file;
    file.Parse("# kept\nSales:old1\nbob:b\nsales:old2\nbroken line");

    // The new entry takes the place and the spelling of the call, at the position of the first
    // match, and the later duplicate "sales:old2" goes. Otherwise an old password could come back
    // once the first line was removed. The last line also gains its missing newline.
    file.Set("SALES", "new");
    EXPECT_EQ(file.Serialize(), "# kept\nSALES:new\nbob:b\nbroken line\n");
    // A name without an entry is added at the end.
    file.Set("carol", "c");
    EXPECT_EQ(file.Serialize(), "# kept\nSALES:new\nbob:b\nbroken line\ncarol:c\n");

    EXPECT_TRUE(file.Remove("Bob"));
    // The first call has already removed the entry, so there is nothing left to remove, and the
    // text below stays as it was.
    EXPECT_FALSE(file.Remove("bob"));
    EXPECT_EQ(file.Serialize(), "# kept\nSALES:new\nbroken line\ncarol:c\n");
}

// Adds a fresh temporary directory for each test to the shared hashes. The file does not exist
// until a test writes it, which lets tests begin with a missing one.
class PasswordStoreTest : public PasswordHashes {
protected:
    fs::path FilePath() const { return m_dir.Path() / "Mailnook.passwd"; }
    void WriteFile(const std::string& text)
    {
        WriteText(FilePath(), text);
        // Sets the mode to exactly 0600 whatever the umask is, so that the status is Private
        // unless a test loosens it.
        fs::permissions(FilePath(), fs::perms::owner_read | fs::perms::owner_write);
    }

    TempDir m_dir;
};

TEST_F(PasswordStoreTest, ChecksUserAndPassword)
{
    WriteFile("garbage\nSales:" + *s_first + "\n:" + *s_other);  // no final newline
    mail::PasswordStore store(FilePath());
    // Every check of a password costs one hash, whether the user has an entry or not: the
    // time of the answer must not tell which user names exist.
    const struct {
        std::string user;
        std::string password;
        bool matches;
        // How far HashesComputed must move during this one check. An empty password is turned away
        // before any hashing, hence the single 0; an unknown user costs the same 1 as a wrong
        // password.
        std::uint64_t hashes;
    } rows[] = {
        {"Sales", "pw one", true, 1},
        {"sales", "pw one", true, 1},
        {"SALES", "pw one", true, 1},
        {"sales", "pw one ", false, 1},
        {"sales", "other\x01\xff pw", false, 1},
        {"sales", "", false, 0},
        {"", "other\x01\xff pw", false, 1},  // the empty name never logs in, even with an entry
        {"", "pw one", false, 1},
        {"bob", "pw one", false, 1},
        {"garbage", "pw one", false, 1},
        {"sa/les", "pw one", false, 1},
    };
    for (const auto& row : rows) {
        const std::uint64_t before = mail::HashesComputed();
        EXPECT_EQ(store.Check(row.user, row.password), row.matches)
            << "user \"" << row.user << "\" password \"" << row.password << "\"";
        EXPECT_EQ(mail::HashesComputed() - before, row.hashes) << "user \"" << row.user << "\"";
    }
    // All eleven rows were answered from the single read made for them.
    EXPECT_EQ(store.ReadCount(), 1u) << "an unchanged file was read again";
    EXPECT_EQ(store.Status(), mail::PasswordFileStatus::Private);
}

TEST_F(PasswordStoreTest, NobodyLogsInWithoutAReadableFile)
{
    mail::PasswordStore store(FilePath());
    const std::uint64_t before = mail::HashesComputed();
    EXPECT_FALSE(store.Check("sales", "pw one"));
    EXPECT_EQ(mail::HashesComputed() - before, 1u) << "no entry to stand in: the fixed hash does";
    EXPECT_EQ(store.Status(), mail::PasswordFileStatus::Missing);

    mail::PasswordStore inMissingDirectory(m_dir.Path() / "absent" / "Mailnook.passwd");
    EXPECT_FALSE(inMissingDirectory.Check("sales", "pw one"));
    EXPECT_EQ(inMissingDirectory.Status(), mail::PasswordFileStatus::Missing);

    // Something that exists but is no regular file counts as Unreadable, not Missing. The same
    // store object is used throughout, so its status has to follow each change at the path.
    fs::create_directory(FilePath());
    EXPECT_FALSE(store.Check("sales", "pw one"));
    EXPECT_EQ(store.Status(), mail::PasswordFileStatus::Unreadable);
    fs::remove(FilePath());

    // The comment line alone fills the permitted size, so the newline and the valid entry lie
    // beyond it. The file has to be refused as a whole rather than cut at the limit.
    WriteFile(std::string(mail::kMaxPasswordFileSize, '#') + "\nsales:" + *s_first + "\n");
    EXPECT_FALSE(store.Check("sales", "pw one")) << "an oversized file was taken in part";
    EXPECT_EQ(store.Status(), mail::PasswordFileStatus::Unreadable);
}

TEST_F(PasswordStoreTest, NobodyLogsInWhenTheFileCannotBeOpened)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their mode";
    WriteFile("sales:" + *s_first + "\n");
    // The entry inside is valid, so the refusal can come only from the failure to open the file.
    fs::permissions(FilePath(), fs::perms::none);
    mail::PasswordStore store(FilePath());
    EXPECT_FALSE(store.Check("sales", "pw one"));
    EXPECT_EQ(store.Status(), mail::PasswordFileStatus::Unreadable);
}

TEST_F(PasswordStoreTest, ReadsTheFileAgainOnlyWhenItChanged)
{
    WriteFile("sales:" + *s_first + "\n");
    mail::PasswordStore store(FilePath());
    ASSERT_TRUE(store.Check("sales", "pw one"));

    // Same size and inode as before: only the times tell the new contents apart. The clock
    // behind file times is coarse, so the modification time is moved on explicitly.
    ASSERT_EQ(s_first->size(), s_other->size());
    const fs::file_time_type firstWrite = fs::last_write_time(FilePath());
    // Writing truncates the existing file instead of replacing it, which is what keeps the inode.
    WriteFile("sales:" + *s_other + "\n");
    fs::last_write_time(FilePath(), firstWrite + std::chrono::seconds(1));
    EXPECT_TRUE(store.Check("sales", "other\x01\xff pw")) << "the new password does not work";
    EXPECT_FALSE(store.Check("sales", "pw one")) << "the old password still works";
    // One read for the first check and one after the change; the check of the old password used
    // the entries already read.
    EXPECT_EQ(store.ReadCount(), 2u);

    // Replaced by rename, as the tool does it.
    const fs::path replacement = m_dir.Path() / "replacement";
    WriteText(replacement, "bob:" + *s_first + "\n");
    fs::rename(replacement, FilePath());
    EXPECT_TRUE(store.Check("bob", "pw one"));
    // The new file replaces the old entries entirely, so a user it does not list is gone.
    EXPECT_FALSE(store.Check("sales", "other\x01\xff pw"));

    fs::remove(FilePath());
    EXPECT_FALSE(store.Check("bob", "pw one")) << "a removed file still lets users in";
}

TEST_F(PasswordStoreTest, NoticesAFileOthersCanReadOrWrite)
{
    WriteFile("sales:" + *s_first + "\n");
    mail::PasswordStore store(FilePath());
    const struct {
        unsigned mode;
        mail::PasswordFileStatus status;
    } rows[] = {
        {0600, mail::PasswordFileStatus::Private},
        {0640, mail::PasswordFileStatus::Exposed},
        {0602, mail::PasswordFileStatus::Exposed},
        {0400, mail::PasswordFileStatus::Private},
        {0604, mail::PasswordFileStatus::Exposed},
    };
    for (const auto& row : rows) {
        // No Check comes between the rows: Status alone has to notice a new mode, though the
        // contents stay the same. 0602 shows that write access for others is enough to expose the
        // file.
        ASSERT_EQ(::chmod(FilePath().c_str(), row.mode), 0);
        EXPECT_EQ(store.Status(), row.status) << std::oct << row.mode;
    }
    // The last row left the mode at 0604, so this login uses an exposed file.
    EXPECT_TRUE(store.Check("sales", "pw one")) << "an exposed file is still the password file";
}

TEST_F(PasswordStoreTest, TheFileFollowsTheConfigurationHomeAndMayComeLater)
{
    // Set before the path is first asked for, so that the file lands in the temporary directory
    // and not in the configuration of whoever runs the tests.
    const testsupport::ScopedEnv configHome("XDG_CONFIG_HOME", m_dir.Path().string());

    EXPECT_EQ(mail::PasswordFilePath(), (m_dir.Path() / "Quillmoor" / "Mailnook.passwd").string());
    mail::PasswordStore store(mail::PasswordFilePath());
    EXPECT_FALSE(store.Check("sales", "pw one"));
    EXPECT_EQ(store.Status(), mail::PasswordFileStatus::Missing);
    // The Quillmoor directory does not exist yet either; the writer creates it along with the
    // file.
    ASSERT_TRUE(platform::WritePrivateFile(mail::PasswordFilePath(), "sales:" + *s_first + "\n"));
    EXPECT_TRUE(store.Check("Sales", "pw one")) << "a new file needs a restart";
}

TEST(WritePrivateFile, CreatesOwnerOnlyFileAndDirectories)
{
    TempDir dir;
    const fs::path path = dir.Path() / "Quillmoor" / "Mailnook.passwd";
    const mode_t savedMask = ::umask(0);  // the file must not follow a permissive umask

    ASSERT_TRUE(platform::WritePrivateFile(path, "one\n"));
    EXPECT_EQ(ReadText(path), "one\n");
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(path.parent_path()), 0700u);

    // Loosens the mode so that the second write has to bring back 0600 instead of taking over the
    // mode of the file it replaces.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(platform::WritePrivateFile(path, "two\n"));
    ::umask(savedMask);
    EXPECT_EQ(ReadText(path), "two\n");
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), {}), 1)
        << "a temporary file was left behind";
}

TEST(WritePrivateFile, ReportsFailureAndLeavesNothingBehind)
{
    TempDir dir;
    // A regular file where a directory is needed makes creating the parent directory fail, and the
    // reason must name that path.
    WriteText(dir.Path() / "plain", "x");
    const platform::Result<void> underAFile =
        platform::WritePrivateFile(dir.Path() / "plain" / "Mailnook.passwd", "text\n");
    ASSERT_FALSE(underAFile);
    EXPECT_NE(underAFile.Error().reason.find("plain"), std::string::npos) << underAFile.Error().reason;

    // Renaming over a directory fails after the temporary file was written.
    fs::create_directory(dir.Path() / "taken");
    fs::create_directory(dir.Path() / "taken" / "inside");
    EXPECT_FALSE(platform::WritePrivateFile(dir.Path() / "taken", "text\n"));
    // The two entries are "plain" and "taken"; the iterator does not descend, so "inside" is not
    // counted.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 2)
        << "the temporary file was not removed";
}

TEST(WritePrivateFile, AFullDiskKeepsTheOldContents)
{
    TempDir dir;
    const fs::path path = dir.Path() / "Mailnook.conf";
    ASSERT_TRUE(platform::WritePrivateFile(path, "old\n"));

    // While this hook returns true, writing fails as on a full disk, and the error carries the
    // text for ENOSPC.
    platform::SetWriteFaultHook([] { return true; });
    const platform::Result<void> written = platform::WritePrivateFile(path, "new\n");
    // Cleared before the assertions, since a failed ASSERT leaves the test at once and the hook
    // would go on to break later writes.
    platform::SetWriteFaultHook({});
    ASSERT_FALSE(written);
    EXPECT_NE(written.Error().reason.find(std::strerror(ENOSPC)), std::string::npos) << written.Error().reason;
    EXPECT_EQ(ReadText(path), "old\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1)
        << "the temporary file was not removed";
}

}  // namespace
