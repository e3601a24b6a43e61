#include "platform/ConsoleLine.h"

#include "platform/ScreenText.h"

namespace platform {

std::string consoleStatusLine(const std::string& status, bool busy, double percent, const std::string& progressText,
                              size_t columns) {
    std::string line = terminalText(status);
    if (busy) {
        line += "  [working]";
    } else if (percent > 0) {  // also false for NaN
        // Clamped before any conversion: a bar value can lie far above 100.
        const double p = percent > 100 ? 100 : percent;
        constexpr int width = 20;
        const int filled = static_cast<int>(p / 100 * width);
        line += "  [" + std::string(filled, '#') + std::string(width - filled, '.') + "] " +
                std::to_string(static_cast<int>(p)) + "%";
    }
    if (!progressText.empty()) line += "  " + terminalText(progressText);
    line.resize(firstCharacters(line, columns).size());
    return line;
}

}  // namespace platform
