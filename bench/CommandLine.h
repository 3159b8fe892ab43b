// The options of the benchmark tools: an optional mode word first, then "--name value" pairs.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace bench {

class CommandLine {
public:
    // Throws std::invalid_argument for an option without a value.
    CommandLine(int argc, char** argv);

    // Empty when the first argument is already an option.
    const std::string& Mode() const { return m_mode; }
    std::string Text(const std::string& name, const std::string& fallback) const;
    // A whole decimal number; throws std::invalid_argument when it is anything else.
    std::uint64_t Number(const std::string& name, std::uint64_t fallback) const;
    // --port, which every client needs; throws std::invalid_argument unless it is 1 to 65535.
    std::uint16_t Port() const;
    // Throws std::invalid_argument naming the option when it was not given.
    std::string Required(const std::string& name) const;

private:
    std::string m_mode;
    std::map<std::string, std::string> m_values;
};

}  // namespace bench
