#include "core/windows_cmdline.h"

namespace kelvo::cmdline {

std::string QuoteWindowsArg(std::string_view argument) {
    if (argument.empty()) return "\"\"";
    // Other white space (a line break) does not split arguments, so it needs no quoting.
    if (argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);
    std::string out = "\"";
    std::size_t pendingBackslashes = 0;
    for (char ch : argument) {
        if (ch == '\\') {
            ++pendingBackslashes;
        } else if (ch == '"') {
            // Backslashes before a quote are read in pairs; one more makes the quote literal.
            out.append(2 * pendingBackslashes + 1, '\\');
            out.push_back('"');
            pendingBackslashes = 0;
        } else {
            out.append(pendingBackslashes, '\\');
            pendingBackslashes = 0;
            out.push_back(ch);
        }
    }
    // Doubled so that the closing quote is not escaped by them.
    out.append(2 * pendingBackslashes, '\\');
    out.push_back('"');
    return out;
}

std::string JoinWindowsArgs(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) line.push_back(' ');
        line += QuoteWindowsArg(argument);
    }
    return line;
}

std::vector<std::string> SplitWindowsCommandLine(std::string_view commandLine) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    const std::size_t n = commandLine.size();
    auto isBlank = [](char ch) { return ch == ' ' || ch == '\t'; };
    while (true) {
        while (i < n && isBlank(commandLine[i])) ++i;
        if (i >= n) break;
        std::string argument;
        bool inQuotes = false;
        while (i < n && (inQuotes || !isBlank(commandLine[i]))) {
            std::size_t backslashes = 0;
            while (i < n && commandLine[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < n && commandLine[i] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument.push_back('"');  // escaped quote
                    ++i;
                } else if (inQuotes && i + 1 < n && commandLine[i + 1] == '"') {
                    argument.push_back('"');  // "" inside quotes is a literal quote
                    i += 2;
                } else {
                    inQuotes = !inQuotes;
                    ++i;
                }
                continue;
            }
            argument.append(backslashes, '\\');
            if (i < n && (inQuotes || !isBlank(commandLine[i]))) argument.push_back(commandLine[i++]);
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

}  // namespace kelvo::cmdline
