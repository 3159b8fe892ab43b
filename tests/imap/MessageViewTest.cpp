// The message model on what the comparison with Dovecot cannot show: large and damaged
// messages, and searches whose text crosses the blocks it is read in.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "imap/MessageView.h"
#include "platform/FileSystem.h"
#include "support/TempDir.h"
#include "support/ValueOf.h"

namespace {

imap::MessageView Open(const std::string& path)
{
    platform::Result<imap::MessageView> view = imap::MessageView::Open(path);
    EXPECT_TRUE(view) << (view ? "" : view.Error().reason);
    return std::move(*view);
}

// Joins the blocks that Read hands to its callback and checks that each is at most 64 KiB, so
// every test that reads a section through here also checks that a large one is not handed over in
// a single block.
std::string ReadAll(const imap::MessageView& view, const imap::SectionBytes& bytes)
{
    std::string text;
    EXPECT_TRUE(view.Read(bytes, [&](std::string_view block) {
        EXPECT_LE(block.size(), 64u * 1024u);
        text += block;
    }));
    return text;
}

std::string Corpus(const char* name)
{
    std::ifstream file(std::string(MAILNOOK_IMAP_CORPUS) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(MessageView, LargePartIsOneRangeOfTheFileReadInBlocks)
{
    // 3 MiB is 48 blocks of 64 KiB; the 17 bytes more make the length no multiple of the block
    // size, so the end of the part has to be cut short of a full block.
    const std::string body(3 * 1024 * 1024 + 17, 'x');
    const std::string message = "Subject: big\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n"
                                "--B\r\n\r\nsmall\r\n--B\r\nContent-Type: application/octet-stream\r\n\r\n" +
                                body + "\r\n--B--\r\n";
    testsupport::TempDir dir;
    const imap::MessageView view = Open(dir.WriteFile("big", message));
    EXPECT_EQ(view.Size(), message.size());

    const auto bytes = view.Section(*imap::ParseSectionSelector("2"));
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->Pieces().size(), 1u);  // sent from the file, never copied whole
    // The first match of such a long run of x's can only be the body itself, so find gives the
    // true start of part 2 in the file.
    EXPECT_EQ(std::get<imap::ByteRange>(bytes->Pieces()[0]).offset, message.find(body));
    EXPECT_EQ(ReadAll(view, *bytes), body);
    EXPECT_EQ(ReadAll(view, bytes->Slice(body.size() - 3, 10)), "xxx");
}

TEST(MessageView, SearchFindsTextAcrossReadBlocksAfterDecoding)
{
    // Base64 of 100,000 "a" and a needle longer than any block the decoder gives at a time, so
    // that it always lies across two blocks.
    std::string needle = "Needle";
    // The numbers make the needle differ all along its length, so a search that lost or repeated a
    // stretch at a block edge could not match by chance.
    for (int i = 0; needle.size() < 20000; ++i)
        needle += " " + std::to_string(i);
    std::string decoded(100000, 'a');
    decoded += needle + " in the haystack";
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string base64;
    for (std::size_t i = 0; i < decoded.size(); i += 3) {
        const std::size_t left = decoded.size() - i;
        // Three bytes become one 24-bit number and then four groups of six bits: "aaa" is
        // 0x616161, the groups 24, 22, 5 and 33, and so "YWFh". Missing bytes at the end count as
        // zero here and are written as '=' below.
        const unsigned n = (static_cast<unsigned char>(decoded[i]) << 16) |
                           (left > 1 ? static_cast<unsigned char>(decoded[i + 1]) << 8 : 0) |
                           (left > 2 ? static_cast<unsigned char>(decoded[i + 2]) : 0);
        base64 += kAlphabet[(n >> 18) & 63];
        base64 += kAlphabet[(n >> 12) & 63];
        base64 += left > 1 ? kAlphabet[(n >> 6) & 63] : '=';
        base64 += left > 2 ? kAlphabet[n & 63] : '=';
        // A full line is 76 characters and its CRLF makes 78, so the size reaches 76 modulo 78 at
        // the end of each line: at 76, then at 154, and so on.
        if (base64.size() % 78 == 76)
            base64 += "\r\n";
    }
    const std::string message =
        "Subject: =?ISO-8859-1?Q?gr=FC=DFe?= and more\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n"
        "--B\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "Sch=F6ne Gr=FC=DFe\r\n--B\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        base64 + "\r\n--B\r\nContent-Type: image/png\r\n\r\nhidden needle in no text\r\n--B--\r\n";
    testsupport::TempDir dir;
    const imap::MessageView view = Open(dir.WriteFile("search", message));

    EXPECT_TRUE(view.BodyContains(needle));
    EXPECT_FALSE(view.BodyContains(needle + "0"));
    EXPECT_TRUE(view.BodyContains("sch\xC3\xB6ne gr\xC3\xBC\xC3\x9F" "e"));  // converted to UTF-8
    EXPECT_FALSE(view.BodyContains("hidden"));                            // not a text part
    EXPECT_FALSE(view.BodyContains("Sch=F6ne"));                          // the encoding is undone
    EXPECT_TRUE(view.HeaderContains("subject", "GR\xC3\xBC\xC3\x9F" "E AND"));
    EXPECT_TRUE(view.HeaderContains("Content-Type", "multipart"));
    // The message has no To field, and an empty text does not make one: the field must be there
    // before its text is compared.
    EXPECT_FALSE(view.HeaderContains("To", ""));
    EXPECT_TRUE(view.TextContains("and more"));
    EXPECT_TRUE(view.TextContains("haystack"));
}

// Every cut of a multipart message (a message damaged in transit, a file still being written)
// gives sections inside the file, in order, that read whole.
TEST(MessageView, EveryTruncationGivesSectionsWithinTheFile)
{
    const std::string full = Corpus("nested-multipart.eml") + Corpus("attached-message.eml");
    testsupport::TempDir dir;
    const char* sections[] = {"", "HEADER", "TEXT", "1", "1.MIME", "2", "2.MIME", "3", "3.1", "3.2", "3.2.MIME", "4",
                              "2.HEADER", "2.TEXT", "2.1", "2.2", "2.1.MIME", "HEADER.FIELDS (Subject)"};
    // Length 0 is the first cut, so an empty file must open too and still give a body structure
    // and an envelope.
    for (std::size_t size = 0; size <= full.size(); size += 7) {
        SCOPED_TRACE(size);
        const std::string cut = full.substr(0, size);
        const imap::MessageView view = Open(dir.WriteFile("cut", cut));
        EXPECT_FALSE(testsupport::ValueOf(view.BodyStructure(true)).empty());
        EXPECT_FALSE(view.Envelope().empty());
        for (const char* section : sections) {
            const auto bytes = view.Section(*imap::ParseSectionSelector(section));
            if (!bytes)
                continue;
            for (const auto& piece : bytes->Pieces()) {
                if (const auto* range = std::get_if<imap::ByteRange>(&piece)) {
                    ASSERT_LE(range->offset + range->length, cut.size()) << section;
                }
            }
            EXPECT_EQ(ReadAll(view, *bytes).size(), bytes->Size()) << section;
        }
    }
}

// A read that fails partway is that failure, not a file that seems to have shrunk.
TEST(MessageView, AFailedReadIsTheFailureAndNotAShorterFile)
{
    testsupport::TempDir dir;
    const imap::MessageView view = Open(dir.WriteFile("large", "Subject: large\r\n\r\n" + std::string(200 * 1024, 'x')));
    const std::optional<imap::SectionBytes> text = view.Section(*imap::ParseSectionSelector("TEXT"));
    ASSERT_TRUE(text);
    int reads = 0;
    // Set only after Open and Section are done, so the count starts with the reads of Read: the
    // first succeeds, the second and later ones fail.
    platform::SetReadFaultHook([&] { return ++reads > 1; });
    std::uint64_t handed = 0;
    const platform::Result<void> read = view.Read(*text, [&](std::string_view block) { handed += block.size(); });
    // Cleared before the assertions, since a fatal one leaves the test at once and the hook would
    // stay set for the tests that follow.
    platform::SetReadFaultHook({});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.Error().reason, platform::Failure::FromErrno(EIO).reason);
    EXPECT_EQ(handed, 64u * 1024u) << "the block read before the failure, and no more";
}

TEST(MessageView, OpenFailsForWhatIsNoFile)
{
    testsupport::TempDir dir;
    EXPECT_FALSE(imap::MessageView::Open((dir.Path() / "missing").string()));
    // A missing path cannot be opened, but POSIX lets a directory be opened for reading, so this
    // case needs a refusal of its own.
    EXPECT_FALSE(imap::MessageView::Open(dir.Path().string()));
}

}  // namespace

TEST(MessageView, AMultipartWithoutABoundaryShowsNoneAndTheSameEachTime)
{
    // GMime makes up a boundary when asked for one the header does not name.
    const std::string message = "Subject: no boundary\r\nContent-Type: multipart/mixed\r\n\r\nnothing to split\r\n";
    testsupport::TempDir dir;
    const std::string path = dir.WriteFile("plain", message);
    // Two views are opened one after the other on the same file: a made-up boundary would show up
    // in the first text or make the second one differ from it.
    const std::string first = testsupport::ValueOf(Open(path).BodyStructure(true));
    EXPECT_EQ(first.find("\"BOUNDARY\""), std::string::npos) << first;
    EXPECT_EQ(first.find("\"boundary\""), std::string::npos) << first;
    EXPECT_EQ(testsupport::ValueOf(Open(path).BodyStructure(true)), first);
}
