// Section names as FETCH gives them, and partial ranges over the pieces of a section.
#include <gtest/gtest.h>

#include "imap/Section.h"

namespace {

using Kind = imap::SectionSelector::Kind;

TEST(SectionSelector, ReadsEverySectionForm)
{
    struct Case {
        const char* text;
        std::vector<unsigned> part;
        Kind kind;
        std::vector<std::string> fields;
    };
    // Section names are matched without regard to case, while field names keep the case they came
    // in; a quoted field name may hold a blank and stays one name.
    const Case cases[] = {
        {"", {}, Kind::Body, {}},
        {"1.2.10", {1, 2, 10}, Kind::Body, {}},
        {"header", {}, Kind::Header, {}},
        {"TEXT", {}, Kind::Text, {}},
        {"3.MIME", {3}, Kind::Mime, {}},
        {"2.HEADER", {2}, Kind::Header, {}},
        {"HEADER.FIELDS (From To)", {}, Kind::HeaderFields, {"From", "To"}},
        {"4.header.fields.not (\"X-A b\" Subject)", {4}, Kind::HeaderFieldsNot, {"X-A b", "Subject"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto selector = imap::ParseSectionSelector(c.text);
        ASSERT_TRUE(selector);
        EXPECT_EQ(selector->part, c.part);
        EXPECT_EQ(selector->kind, c.kind);
        EXPECT_EQ(selector->fields, c.fields);
    }
}

TEST(SectionSelector, RefusesWhatIsNoSection)
{
    // MIME needs a part number before it, and 4294967296 is 2^32, one more than a 32-bit part
    // number can hold.
    for (const char* text : {"0", "1.", ".1", "1..2", "MIME", "HEADER.FIELDS", "HEADER.FIELDS ()", "HEADER.FIELDS From",
                             "HEADER.FIELDS (From", "TEXTS", "1.HEADERX", "4294967296", "1.2 "}) {
        EXPECT_FALSE(imap::ParseSectionSelector(text)) << text;
    }
}

TEST(SectionBytes, SliceCutsAcrossRangesAndText)
{
    imap::SectionBytes bytes;
    bytes.AddRange(100, 10);
    bytes.AddRange(110, 5);  // joins the range before it
    bytes.AddText("\r\n");
    bytes.AddRange(300, 4);
    ASSERT_EQ(bytes.Pieces().size(), 3u);
    EXPECT_EQ(bytes.Size(), 21u);

    // Byte 12 lies in the joined range of 15, at file offset 112 with 3 bytes left; the CRLF gives
    // 2 more and the range at 300 the last one: 3 + 2 + 1 = 6.
    const imap::SectionBytes middle = bytes.Slice(12, 6);
    ASSERT_EQ(middle.Pieces().size(), 3u);
    EXPECT_EQ(std::get<imap::ByteRange>(middle.Pieces()[0]).offset, 112u);
    EXPECT_EQ(std::get<imap::ByteRange>(middle.Pieces()[0]).length, 3u);
    EXPECT_EQ(std::get<std::string>(middle.Pieces()[1]), "\r\n");
    EXPECT_EQ(std::get<imap::ByteRange>(middle.Pieces()[2]).offset, 300u);
    EXPECT_EQ(std::get<imap::ByteRange>(middle.Pieces()[2]).length, 1u);

    // The text covers bytes 15 and 16 of the section, so byte 16 alone is its line feed.
    EXPECT_EQ(bytes.Slice(16, 1).Pieces().size(), 1u);
    EXPECT_EQ(std::get<std::string>(bytes.Slice(16, 1).Pieces()[0]), "\n");
    // The section is 21 bytes long: a slice at 20 gets the last byte however much is asked for,
    // and one at 21 is empty and no error.
    EXPECT_EQ(bytes.Slice(20, 100).Size(), 1u);
    EXPECT_EQ(bytes.Slice(21, 100).Size(), 0u);
    EXPECT_EQ(bytes.Slice(0, 0).Size(), 0u);
}

}  // namespace
