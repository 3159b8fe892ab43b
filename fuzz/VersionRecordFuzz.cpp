// The version record reader on fuzzer bytes: a record it accepts is exactly what the encoder
// writes for its content, and every entry is found under its path.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/FuzzCheck.h"
#include "platform/VersionRecord.h"

// Parses the input and stops at once if it is rejected; otherwise the content taken from the
// record drives two checks. It is encoded again and compared with the input bytes, then each
// entry's path is looked up through both finders, where the one for its kind must give the value
// and the other nothing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<unsigned char> bytes(data, data + size);
    const auto record = platform::VersionRecord::Parse(bytes);
    if (!record)
        return 0;

    const platform::VersionRecordContent content = record->Content();
    const auto encoded = platform::EncodeVersionRecord(content);
    FUZZ_CHECK(encoded.HasValue(), "an accepted record can be written again");
    // The size test comes first because std::equal reads as many input bytes as the encoding has.
    // Input may run on past the record: 40 bytes whose first 36 equal a 36-byte encoding pass.
    FUZZ_CHECK(encoded->size() <= bytes.size() && std::equal(encoded->begin(), encoded->end(), bytes.begin()),
               "an accepted record is what the encoder writes for its content");
    FUZZ_CHECK(record->Fixed() == content.fixed, "the fixed part is the content's");

    for (const platform::VersionEntry& entry : content.entries) {
        if (entry.kind == platform::VersionEntry::Kind::Text) {
            const auto text = record->FindText(entry.path);
            // The last test reads one past the view's end, which the value comparison never
            // covers.
            FUZZ_CHECK(text && *text == entry.value && text->data()[text->size()] == '\0',
                       "a text is found under its path, terminated in place");
            FUZZ_CHECK(!record->FindBytes(entry.path), "a text is no bytes value");
        } else {
            const auto value = record->FindBytes(entry.path);
            FUZZ_CHECK(value && std::string(value->begin(), value->end()) == entry.value,
                       "a bytes value is found under its path");
            FUZZ_CHECK(!record->FindText(entry.path), "a bytes value is no text");
        }
    }
    return 0;
}
