#include "path_translation.h"

#include <cstdio>

namespace kelvo::fakes::svn {

namespace {

bool IsLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

char Upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// Characters svn puts right after a path it prints: end of line, quotes around it, the XML tag after
// element text.
bool EndsPath(char ch) { return ch == '\n' || ch == '\r' || ch == '\'' || ch == '"' || ch == '<'; }

// What svn prints right before a path: the start of a line, a blank, a quote, an XML tag or attribute.
bool StartsPath(std::string_view text, size_t at) {
    if (at == 0) return true;
    char before = text[at - 1];
    return before == ' ' || before == '\t' || before == '\n' || before == '\r' || before == '\'' || before == '"' ||
           before == '>' || before == '(' || before == '=';
}

Result<std::string> MapOne(std::string_view arg, const PathMapper& map) {
    if (IsDrivePath(arg)) return map(arg);
    if (arg.starts_with("--")) {
        size_t equals = arg.find('=');
        if (equals != std::string_view::npos && IsDrivePath(arg.substr(equals + 1)))
            return std::string(arg.substr(0, equals + 1)) + TRY(map(arg.substr(equals + 1)));
    }
    return std::string(arg);
}

}  // namespace

bool IsDrivePath(std::string_view text) {
    return text.size() >= 3 && IsLetter(text[0]) && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
}

Result<std::vector<std::string>> MapArguments(const std::vector<std::string>& args, const PathMapper& map) {
    std::vector<std::string> mapped;
    mapped.reserve(args.size());
    for (const std::string& arg : args) mapped.push_back(TRY(MapOne(arg, map)));
    return mapped;
}

Result<std::string> MapTargets(std::string_view text, const PathMapper& map) {
    std::string out;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        bool carriageReturn = line.ends_with('\r');
        if (carriageReturn) line.remove_suffix(1);
        out += IsDrivePath(line) ? TRY(map(line)) : std::string(line);
        if (end == std::string_view::npos) break;
        out += '\n';
        text.remove_prefix(end + 1);
    }
    return out;
}

std::string EncodeOutputLines(std::string_view utf8, const Encoder& encode) {
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const size_t end = utf8.find('\n');
        const std::string_view line = utf8.substr(0, end == std::string_view::npos ? utf8.size() : end + 1);
        utf8.remove_prefix(line.size());
        if (Result<std::string> encoded = encode(line)) {
            out += *encoded;
            continue;
        }
        for (char ch : line) {
            const auto byte = static_cast<unsigned char>(ch);
            if (byte < 0x80) {
                out += ch;
                continue;
            }
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "?\\%03u", byte);
            out += escaped;
        }
    }
    return out;
}

bool HasOption(const std::vector<std::string>& args, std::string_view name) {
    for (const std::string& arg : args) {
        if (arg == "--") return false;
        if (arg == name || (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')) return true;
    }
    return false;
}

std::string UnmapOutput(std::string_view text, std::string_view drivesFolder) {
    while (drivesFolder.ends_with('/')) drivesFolder.remove_suffix(1);
    if (drivesFolder.empty()) return std::string(text);
    const std::string prefix = std::string(drivesFolder) + "/";
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t found = text.find(prefix, pos);
        if (found == std::string_view::npos) break;
        size_t letterAt = found + prefix.size();
        bool isDrive = StartsPath(text, found) && letterAt < text.size() && IsLetter(text[letterAt]) &&
                       (letterAt + 1 == text.size() || text[letterAt + 1] == '/' || EndsPath(text[letterAt + 1]));
        if (!isDrive) {
            out.append(text.substr(pos, letterAt - pos));
            pos = letterAt;
            continue;
        }
        out.append(text.substr(pos, found - pos));
        // svn writes the working copy root of its XML in its internal form, with forward slashes.
        const char separator = text.substr(0, found).ends_with("<wcroot-abspath>") ? '/' : '\\';
        out += Upper(text[letterAt]);
        out += ':';
        size_t end = letterAt + 1;
        while (end < text.size() && !EndsPath(text[end])) ++end;
        std::string_view rest = text.substr(letterAt + 1, end - letterAt - 1);
        if (rest.empty()) out += separator;
        for (char ch : rest) out += ch == '/' ? separator : ch;
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace kelvo::fakes::svn
