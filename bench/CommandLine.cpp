/*
 * Parses the arguments once into a mode word and a map of name to text; the typed getters convert
 * and check only when asked, so an unknown option or a malformed number goes unnoticed until then.
 */
#include "bench/CommandLine.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace bench {

CommandLine::CommandLine(int argc, char** argv)
{
    int index = 1;
    if (argc > 1 && std::string_view(argv[1]).rfind("--", 0) != 0)
        m_mode = argv[index++];
    // For "tool run --port 25" the mode takes index 1 and the pairs start at 2. The word after a
    // name is its value even if it begins with "--", and a repeated option keeps the last one.
    for (; index < argc; index += 2) {
        const std::string name = argv[index];
        if (name.rfind("--", 0) != 0 || index + 1 >= argc)
            throw std::invalid_argument("expected --name value, got " + name);
        m_values[name.substr(2)] = argv[index + 1];
    }
}

std::string CommandLine::Text(const std::string& name, const std::string& fallback) const
{
    const auto found = m_values.find(name);
    return found == m_values.end() ? fallback : found->second;
}

std::uint64_t CommandLine::Number(const std::string& name, std::uint64_t fallback) const
{
    const auto found = m_values.find(name);
    if (found == m_values.end())
        return fallback;
    const std::string& text = found->second;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12x" stops before the end, while an empty text, a sign or an overflow sets the error.
    if (error != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument("--" + name + " needs a whole number, got " + text);
    return value;
}

std::uint16_t CommandLine::Port() const
{
    // The fallback 0 sends a missing option into the same rejection.
    const std::uint64_t port = Number("port", 0);
    if (port == 0 || port > 65535)
        throw std::invalid_argument("--port needs a port number from 1 to 65535");
    return static_cast<std::uint16_t>(port);
}

std::string CommandLine::Required(const std::string& name) const
{
    const auto found = m_values.find(name);
    if (found == m_values.end())
        throw std::invalid_argument("--" + name + " is required");
    return found->second;
}

}  // namespace bench
