// The version record from its text to the About box's reader: the generator, the stored form,
// the ELF section it travels in and CVersionInfo.

#include "platform/ElfSection.h"
#include "platform/MessageBox.h"
#include "platform/VersionRecord.h"
#include "support/TempDir.h"
#include "tools/VersionRecordText.h"
#include "ui/VersionInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program; run() hands it on so that the child gets
// this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::VersionEntry;
using platform::VersionRecord;

// The closing backslash is part of the prefix, so a key is appended as it stands and the prefix
// can be cut off to get the key back.
const std::string kTable = "\\StringFileInfo\\080904B0\\";

// Reads in binary and without asking for the size first, which also works for /proc/self/exe. A
// file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces what the file held. The flush comes before the check so that a failed write shows here
// and not unnoticed at closing. A failed ASSERT leaves only this function; the caller goes on.
void writeFile(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.flush()) << path;
}

// Runs a program to its end and returns its exit status (-1 when it could not be started).
int run(std::vector<std::string> args)
{
    // The pointers lead into the strings of args, which is taken by value: they are writable and
    // stay in place until the child has been started. The list has to end in a null pointer.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)  // a signal may interrupt the wait; the child still has to be reaped
            return -1;
    }
    // A child ended by a signal has no exit status and also gives -1, so a check for 0 fails for
    // it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<unsigned char> bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Records every message box instead of showing it.
class MessageBoxRecorder {
public:
    // The presenter captures this object, so it must be taken out again before the object goes;
    // the destructor does that by putting the previous one back. As a member declared before
    // m_previous, texts already exists when the presenter is installed.
    MessageBoxRecorder()
        : m_previous(platform::SetMessageBoxPresenter([this](const std::string& text) { texts.push_back(text); }))
    {
    }
    ~MessageBoxRecorder() { platform::SetMessageBoxPresenter(m_previous); }

    std::vector<std::string> texts;

private:
    platform::MessageBoxPresenter m_previous;
};

// Other tests count on this order and number: the byte offsets of the damaged fields assume that
// the translation, with its path of 24 characters, comes first, the entry counts 5 and 3 are one
// off from these four, and one test erases entries 1 and 2.
platform::VersionRecordContent sampleContent()
{
    platform::VersionRecordContent content;
    content.fixed = {0x00040000, 0x00020000, 0x00030000, 0, 0x3F, 0x08, 4, 1, 0, 0, 0};
    content.entries = {
        {"\\VarFileInfo\\Translation", VersionEntry::Kind::Bytes, std::string("\x09\x08\xB0\x04", 4)},
        {kTable + "Comments", VersionEntry::Kind::Text, "Mail to support@quillmoor.example"},
        {kTable + "FileVersion", VersionEntry::Kind::Text, "4, 0, 2, 0"},
        {kTable + "Empty", VersionEntry::Kind::Text, ""},
    };
    return content;
}

// A function that returns a value cannot use ASSERT, so a failed encoding is reported and an empty
// vector is returned.
std::vector<unsigned char> sampleRecord()
{
    auto bytes = platform::EncodeVersionRecord(sampleContent());
    EXPECT_TRUE(bytes.HasValue());
    return bytes ? *std::move(bytes) : std::vector<unsigned char>{};
}

// The program's own record: the generator run on the committed text, then parsed back.
TEST(VersionRecordGenerator, StoresEveryValueOfTheTextAndReadsItBack)
{
    testsupport::TempDir dir;
    const fs::path out = dir.Path() / "record.bin";
    ASSERT_EQ(run({MKVERSIONRECORD_PATH, "--binary", VERSION_RECORD_TEXT, out.string()}), 0);
    const auto record = VersionRecord::Parse(bytesOf(readFile(out)));
    ASSERT_TRUE(record.HasValue());

    EXPECT_EQ(record->Fixed(), (platform::VersionFixedPart{0x00040000, 0x00020000, 0x00030000, 0x00000000,
                                                           0x3F, 0x08, 4, 1, 0, 0, 0}));
    // The four bytes are two 16-bit numbers with the low byte first, 0x0809 and 0x04B0: the same
    // digits that name the string table, 080904B0.
    const auto translation = record->FindBytes("\\VarFileInfo\\Translation");
    ASSERT_TRUE(translation.has_value());
    EXPECT_EQ(std::vector<unsigned char>(translation->begin(), translation->end()),
              (std::vector<unsigned char>{0x09, 0x08, 0xB0, 0x04}));

    // This list gives the stored order as well as the values, so a generator that sorted or
    // regrouped the strings differently would fail.
    const std::vector<std::pair<std::string, std::string>> strings = {
        {"Comments", "Mail to support@quillmoor.example"},
        {"CompanyName", "Quillmoor Ltd"},
        {"FileDescription", "POP3 / SMTP Gateway Applet"},
        {"FileVersion", "4, 0, 2, 0"},
        {"InternalName", "Mailnook"},
        {"LegalCopyright", "Copyright (C) Quillmoor Ltd"},
        {"OriginalFilename", "Mailnook.exe"},
        {"PrivateBuild", "Linux edition"},
        {"ProductName", "Quillmoor Desktop Mail"},
        {"ProductVersion", "4, 0, 2, 0"},
    };
    // Collects only the keys of our table, with the prefix cut off. The size is asserted before
    // the loop, so that one index serves both lists.
    std::vector<std::string> storedOrder;
    for (const VersionEntry& entry : record->Content().entries) {
        if (entry.path.starts_with(kTable))
            storedOrder.push_back(entry.path.substr(kTable.size()));
    }
    ASSERT_EQ(storedOrder.size(), strings.size());
    for (std::size_t i = 0; i < strings.size(); ++i) {
        const auto& [key, value] = strings[i];
        EXPECT_EQ(storedOrder[i], key) << "position " << i;
        EXPECT_EQ(record->FindText(kTable + key), value) << key;
    }
}

TEST(VersionRecordGenerator, RejectsFaultyTextNamingTheLine)
{
    const std::string fixed =
        "FileVersion 4.0.2.0\nProductVersion 3.0.0.0\nFlagsMask 0x3F\nFlags 0x08\n"
        "OS 4\nFileType 1\nFileSubtype 0\nDate 0\n";
    const std::string table = "[StringFileInfo 080904B0]\nComments = hello\n";
    const struct {
        const char* name;
        std::string text;
        int line;
    } cases[] = {
        {"unknown key", "Colour 4\n" + fixed + table, 1},
        {"key twice", fixed + "OS 4\n" + table, 9},
        {"three-part version", "FileVersion 4.0.2\n" + fixed.substr(fixed.find('\n') + 1) + table, 1},
        {"version part above 16 bits", "FileVersion 4.0.65536.0\n" + fixed.substr(fixed.find('\n') + 1) + table, 1},
        {"number with junk", fixed.substr(0, fixed.find("OS 4")) + "OS 4x\n" + "FileType 1\nFileSubtype 0\nDate 0\n" + table, 5},
        {"odd translation", fixed + "Translation 0x0809\n" + table, 9},
        {"table name not eight digits", fixed + "[StringFileInfo 0809]\nComments = x\n", 9},
        {"table line unclosed", fixed + "[StringFileInfo 080904B0\nComments = x\n", 9},
        {"string without =", fixed + table + "Comments hello\n", 11},
        {"fixed key missing", fixed.substr(0, fixed.find("Date")) + table, 0},
        {"no string table", fixed, 0},
    };
    for (const auto& c : cases) {
        const auto result = tools::ParseVersionRecordText(c.text);
        const auto* error = std::get_if<tools::VersionTextError>(&result);
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->line, c.line) << c.name << ": " << error->message;
    }
    // The text without a fault has to parse; otherwise the cases above could be refused for some
    // reason other than the one they name.
    EXPECT_TRUE(std::holds_alternative<platform::VersionRecordContent>(tools::ParseVersionRecordText(fixed + table)));
}

TEST(VersionRecordEncoding, RoundTripsAndRefusesWhatItCouldNotReadBack)
{
    const auto record = VersionRecord::Parse(sampleRecord());
    ASSERT_TRUE(record.HasValue());
    EXPECT_EQ(record->Fixed(), sampleContent().fixed);
    EXPECT_EQ(record->Content().entries, sampleContent().entries);
    // A text that is stored but empty is found as "", unlike a missing key, which gives no value
    // at all.
    EXPECT_EQ(record->FindText(kTable + "Empty"), "");
    EXPECT_FALSE(record->FindText("\\VarFileInfo\\Translation").has_value()) << "bytes are not text";
    EXPECT_FALSE(record->FindText(kTable + "Missing").has_value());
    EXPECT_FALSE(record->FindText(kTable + "comments").has_value()) << "keys are case-sensitive";

    // A path's length is stored in 16 bits, so 70000 characters do not fit. The text with a NUL is
    // built with its length given, as the string would otherwise end after "a".
    const struct {
        const char* name;
        VersionEntry entry;
    } refused[] = {
        {"empty path", {"", VersionEntry::Kind::Text, "x"}},
        {"repeated path", {kTable + "Comments", VersionEntry::Kind::Text, "again"}},
        {"NUL in a text", {kTable + "Nul", VersionEntry::Kind::Text, std::string("a\0b", 3)}},
        {"path too long", {std::string(70000, 'p'), VersionEntry::Kind::Text, "x"}},
    };
    for (const auto& c : refused) {
        // Starts again from sound content, so that the added entry is the only reason for a
        // refusal.
        auto content = sampleContent();
        content.entries.push_back(c.entry);
        EXPECT_FALSE(platform::EncodeVersionRecord(content).HasValue()) << c.name;
    }
    // Bytes may hold NULs; only texts are handed out as C strings.
    auto content = sampleContent();
    content.entries.push_back({"\\Raw", VersionEntry::Kind::Bytes, std::string("\0\0", 2)});
    EXPECT_TRUE(platform::EncodeVersionRecord(content).HasValue());
}

TEST(VersionRecordParsing, RejectsEveryTruncation)
{
    const auto full = sampleRecord();
    for (std::size_t length = 0; length < full.size(); ++length) {
        EXPECT_FALSE(VersionRecord::Parse({full.begin(), full.begin() + length}).HasValue())
            << "cut at " << length;
    }
    // Padding after the record, as a section may have, is not part of it.
    auto padded = full;
    // The header holds the record's own length, which tells the parser where to stop; the bytes
    // after it are left unread.
    padded.resize(full.size() + 16, 0);
    EXPECT_TRUE(VersionRecord::Parse(padded).HasValue());
}

TEST(VersionRecordParsing, RejectsLyingFields)
{
    const auto good = sampleRecord();
    // The header takes 16 bytes: magic 4, format 2, fixed-part length 2, record length 4, entry
    // count 4. The fixed part is 11 numbers of 4 bytes, 44 in all, so the first entry starts at
    // 60. In it come the path length (2), the kind (2), the value length (4) and, at +8, the path.
    const std::size_t firstEntry = 16 + 44;
    const struct {
        const char* name;
        std::size_t offset;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"magic", 0, {'X'}},
        {"format", 4, {2, 0}},
        {"fixed-part length", 6, {40, 0}},
        {"record length past the bytes", 8, {0xFF, 0xFF, 0, 0}},
        {"record length shorter than its entries", 8, {70, 0, 0, 0}},
        {"record length below the header", 8, {10, 0, 0, 0}},
        {"entry count huge", 12, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"entry count one too many", 12, {5, 0, 0, 0}},
        {"entry count one too few", 12, {3, 0, 0, 0}},
        {"path length past the end", firstEntry, {0xFF, 0xFF}},
        {"path length zero", firstEntry, {0, 0}},
        {"path length one short, NUL missing", firstEntry, {23, 0}},
        {"unknown kind", firstEntry + 2, {7, 0}},
        {"value length wraps", firstEntry + 4, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"value length one long", firstEntry + 4, {5, 0, 0, 0}},
        {"NUL inside a path", firstEntry + 8 + 3, {0}},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.offset);
        EXPECT_FALSE(VersionRecord::Parse(bytes).HasValue()) << c.name;
    }
}

// Every single-byte change either is refused or leaves lookups that stay inside the record.
TEST(VersionRecordParsing, SurvivesEveryByteChange)
{
    const auto good = sampleRecord();
    for (std::size_t offset = 0; offset < good.size(); ++offset) {
        // Trying the ends of the signed and the unsigned range makes lengths and counts zero,
        // slightly wrong or far too large, without running through all 256 values.
        for (unsigned value : {0x00u, 0x01u, 0x7Fu, 0x80u, 0xFFu}) {
            auto bytes = good;
            bytes[offset] = static_cast<unsigned char>(value);
            const auto record = VersionRecord::Parse(bytes);
            if (!record)
                continue;
            for (const VersionEntry& entry : record->Content().entries) {
                if (const auto text = record->FindText(entry.path)) {
                    // Reads the byte just past the text on purpose: texts are handed out as C
                    // strings, so their NUL has to lie there even in a changed record that was
                    // accepted.
                    EXPECT_EQ(text->data()[text->size()], '\0') << "offset " << offset;
                }
            }
        }
    }
}

// Nothing in this test refers to the record, so this also shows that --gc-sections keeps it.
TEST(ElfSection, ReadsTheSectionThisTestCarries)
{
    testsupport::TempDir dir;
    const fs::path expected = dir.Path() / "record.bin";
    ASSERT_EQ(run({MKVERSIONRECORD_PATH, "--binary", VERSION_RECORD_TEXT, expected.string()}), 0);
    const std::string record = readFile(expected);

    const auto section = platform::ReadElfSection("/proc/self/exe", ".mailnook_version");
    ASSERT_TRUE(section.HasValue());
    // The section may be longer than the record because of padding. Checking the size first keeps
    // the comparison below within the section.
    ASSERT_GE(section->size(), record.size());
    EXPECT_TRUE(std::equal(record.begin(), record.end(), section->begin(),
                           [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }));
    // A name that is only the beginning of the real one must not match: section names are compared
    // whole.
    EXPECT_FALSE(platform::ReadElfSection("/proc/self/exe", ".mailnook_versio").HasValue());
    EXPECT_FALSE(platform::ReadElfSection("/proc/self/exe", ".bss").HasValue()) << "no contents in the file";
}

TEST(ElfSection, RejectsFilesThatAreNotSoundElf64)
{
    testsupport::TempDir dir;
    const std::string self = readFile("/proc/self/exe");
    // An ELF64 header is 64 bytes long, so the read at 0x28 below stays within the string. That
    // field holds the file offset of the section table.
    ASSERT_GT(self.size(), 64u);
    std::uint64_t sectionTable = 0;
    std::memcpy(&sectionTable, self.data() + 0x28, sizeof sectionTable);
    ASSERT_LT(sectionTable, self.size());

    // Overwrites as many bytes as it is given, so the copy keeps its length and the rest of the
    // file stays where it was.
    const auto patched = [&](std::size_t offset, std::string_view bytes) {
        std::string copy = self;
        copy.replace(offset, bytes.size(), bytes);
        return copy;
    };
    // The patched offsets are fields of the ELF64 header: 4 the class, 5 the byte order, 0x28 the
    // section table's offset, 0x3C the number of sections, 0x3E the index of the section that
    // holds their names. Table entries are 64 bytes long, so the cut at +100 falls inside the
    // second one.
    const struct {
        const char* name;
        std::string contents;
    } cases[] = {
        {"empty file", ""},
        {"text file", "not an executable\n"},
        {"header cut short", self.substr(0, 40)},
        {"cut inside the section table", self.substr(0, sectionTable + 100)},
        {"32-bit class", patched(4, "\x01")},
        {"big endian", patched(5, "\x02")},
        {"section table past the end", patched(0x28, std::string("\xFF\xFF\xFF\xFF\x00\x00\x00\x00", 8))},
        {"section count huge", patched(0x3C, "\xFF\xFF")},
        {"name table index past the count", patched(0x3E, "\xFE\xFF")},
    };
    for (const auto& c : cases) {
        const fs::path path = dir.Path() / "file";
        writeFile(path, c.contents);
        EXPECT_FALSE(platform::ReadElfSection(path.string(), ".mailnook_version").HasValue()) << c.name;
    }
    EXPECT_FALSE(platform::ReadElfSection((dir.Path() / "missing").string(), ".mailnook_version").HasValue());
}

const char* const kAboutKeys[] = {"FileDescription", "FileVersion", "LegalCopyright", "Comments"};

TEST(CVersionInfo, ReadsTheRunningExecutable)
{
    MessageBoxRecorder boxes;
    CVersionInfo info;
    EXPECT_STREQ(info.Query("FileDescription"), "POP3 / SMTP Gateway Applet");
    EXPECT_STREQ(info.Query("FileVersion"), "4, 0, 2, 0");
    EXPECT_STREQ(info.Query("LegalCopyright"), "Copyright (C) Quillmoor Ltd");
    EXPECT_STREQ(info.Query("Comments"), "Mail to support@quillmoor.example");
    // An unknown key gives an empty string and not null, and it raises no message box.
    EXPECT_STREQ(info.Query("NoSuchKey"), "");
    EXPECT_TRUE(boxes.texts.empty());
}

// Copies of this test with the section removed or replaced by `objcopy`.
class CVersionInfoOnCopy : public testing::Test {
protected:
    // Returns the path of a copy whose .mailnook_version section holds `record`, or none at all
    // when `record` is empty.
    std::string CopyWithRecord(const std::vector<unsigned char>& record)
    {
        const fs::path copy = m_dir.Path() / "copy";
        fs::copy_file("/proc/self/exe", copy, fs::copy_options::overwrite_existing);
        // With a single file name, objcopy rewrites that file in place. The copied executable
        // already carries a record, so the old section is removed in the same call that adds the
        // new one.
        std::vector<std::string> args = {OBJCOPY_PATH, "--remove-section", ".mailnook_version"};
        if (!record.empty()) {
            const fs::path recordFile = m_dir.Path() / "record.bin";
            writeFile(recordFile, std::string(record.begin(), record.end()));
            args.push_back("--add-section");
            args.push_back(".mailnook_version=" + recordFile.string());
        }
        args.push_back(copy.string());
        // A failure is only reported here, since the function has to return a path; the test then
        // runs on with whatever the copy holds.
        EXPECT_EQ(run(args), 0);
        return copy.string();
    }

    testsupport::TempDir m_dir;
};

TEST_F(CVersionInfoOnCopy, WithoutARecordTellsTheUserAndAnswersEmpty)
{
    const std::string copy = CopyWithRecord({});
    // The recorder has to be in place before CVersionInfo is built, because the message comes from
    // its constructor: it is expected before the first query.
    MessageBoxRecorder boxes;
    CVersionInfo info(copy);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"No version information"});
    for (const char* key : kAboutKeys)
        EXPECT_STREQ(info.Query(key), "") << key;
}

TEST_F(CVersionInfoOnCopy, ADamagedRecordCountsAsNone)
{
    auto record = sampleRecord();
    // One byte less is enough for the parser to refuse the record, so the section exists here but
    // must lead to the same result as a missing one.
    record.resize(record.size() - 1);
    const std::string copy = CopyWithRecord(record);
    MessageBoxRecorder boxes;
    CVersionInfo info(copy);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"No version information"});
    EXPECT_STREQ(info.Query("Comments"), "");
}

// Only the table for 0809/04B0 is read, whatever the translation list names.
TEST_F(CVersionInfoOnCopy, AnotherLanguageGivesEmptyFieldsWithoutAMessage)
{
    auto content = sampleContent();
    content.entries.push_back({"\\StringFileInfo\\040904B0\\FileDescription", VersionEntry::Kind::Text, "US text"});
    // Removes entries 1 and 2, "Comments" and "FileVersion". "Empty" stays, so our table still
    // exists but holds none of the queried keys, and the text of the other table must not be used
    // in their place. The record itself is sound, hence no message.
    content.entries.erase(content.entries.begin() + 1, content.entries.begin() + 3);  // our table's keys
    const std::string copy = CopyWithRecord(*platform::EncodeVersionRecord(content));
    MessageBoxRecorder boxes;
    CVersionInfo info(copy);
    EXPECT_TRUE(boxes.texts.empty());
    for (const char* key : kAboutKeys)
        EXPECT_STREQ(info.Query(key), "") << key;
}

}  // namespace
