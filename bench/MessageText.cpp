#include "bench/MessageText.h"

#include <algorithm>

namespace bench {

namespace {

constexpr std::size_t kTextWidth = 76;  // characters of one body line, before its line end
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,;:-+=()[]<>'!?";

}  // namespace

std::string MakeMessage(std::size_t wireSize, unsigned serial, std::string_view lineEnd)
{
    std::string message;
    message.reserve(wireSize);
    std::size_t wireUsed = 0;
    auto addLine = [&](std::string_view text) {
        message.append(text);
        message.append(lineEnd);
        wireUsed += text.size() + kCrLf.size();
    };
    addLine("From: load@localhost");
    addLine("To: bench@localhost");
    addLine("Subject: benchmark message " + std::to_string(serial));
    addLine("");
    std::string line(kTextWidth, ' ');
    for (std::size_t row = 0; wireUsed + kCrLf.size() <= wireSize; ++row) {
        const std::size_t left = wireSize - wireUsed - kCrLf.size();
        std::size_t width = std::min(kTextWidth, left);
        // One byte left over could not form a line: leave two, for an empty last line.
        if (left - width == 1)
            --width;
        line.resize(width);
        // Letters shift from line to line, so no two neighbouring lines are alike; a line
        // never begins with a dot because the alphabet holds none.
        for (std::size_t column = 0; column < width; ++column)
            line[column] = kAlphabet[(row + column + serial) % kAlphabet.size()];
        addLine(line);
    }
    return message;
}

}  // namespace bench
