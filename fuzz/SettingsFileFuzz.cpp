// The settings file reader on fuzzer text: what it writes back reads back the same, and a value
// the program stores is the value it reads next time, the other settings unchanged.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/FuzzCheck.h"
#include "platform/IniFile.h"

namespace {

struct Key {
    const char* section;
    const char* key;
};

// The keys the program reads and writes.
constexpr Key kKeys[] = {
    {"Settings", "LogSends"}, {"Settings", "LogRecvs"}, {"Settings", "LogMsgs"}, {"Settings", "Alarm"},
    {"Network", "SmtpPort"},  {"Network", "Pop3Port"},  {"Network", "ListenAddress"},
};

std::vector<std::optional<std::string>> Values(const platform::IniFile& file)
{
    std::vector<std::optional<std::string>> values;
    for (const Key& key : kKeys)
        values.push_back(file.GetString(key.section, key.key));
    return values;
}

platform::IniFile Reread(const platform::IniFile& file)
{
    platform::IniFile again;
    again.Parse(file.Serialize());
    return again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    platform::IniFile file;
    file.Parse(text);
    const std::vector<std::optional<std::string>> before = Values(file);

    const platform::IniFile again = Reread(file);
    FUZZ_CHECK(again.Serialize() == file.Serialize(), "what is written reads back the same");
    FUZZ_CHECK(Values(again) == before, "written settings keep their values");

    for (const Key& key : kKeys) {
        const int fallback = -7;
        const int value = file.GetInt(key.section, key.key, fallback);
        const auto stored = before[&key - kKeys];
        if (!stored || stored->empty())
            FUZZ_CHECK(value == fallback, "a missing value gives the default");
    }

    // The first byte picks the key to store and the value.
    const Key& key = kKeys[data[0] % std::size(kKeys)];
    const int value = data[0] & 0x80 ? INT_MIN + data[0] : data[0] * 1000 - 9;
    file.SetInt(key.section, key.key, value);
    const platform::IniFile saved = Reread(file);
    FUZZ_CHECK(file.GetInt(key.section, key.key, 0) == value, "a stored value reads back");
    FUZZ_CHECK(saved.GetInt(key.section, key.key, 0) == value, "a saved value reads back");
    std::vector<std::optional<std::string>> after = Values(saved);
    after[&key - kKeys] = before[&key - kKeys];
    FUZZ_CHECK(after == before, "storing one value leaves the others alone");
    return 0;
}
