#include "platform/authenticode.h"

#include <vector>

namespace kelvo::platform::authenticode {

namespace {

// Splits an X.500 text at commas outside double quotes ("CN=\"A, B\", O=C").
std::vector<std::string> splitRelativeNames(std::string_view subject) {
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false;
    for (size_t i = 0; i < subject.size(); ++i) {
        char ch = subject[i];
        if (ch == '"') quoted = !quoted;
        if ((ch == ',' || ch == ';' || ch == '+') && !quoted) {
            parts.push_back(std::move(current));
            current.clear();
            continue;
        }
        current += ch;
    }
    parts.push_back(std::move(current));
    return parts;
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string CommonNameOf(std::string_view subject) {
    for (const std::string& part : splitRelativeNames(subject)) {
        std::string_view name = trimBlanks(part);
        if (name.size() < 3 || (name[0] != 'C' && name[0] != 'c') || (name[1] != 'N' && name[1] != 'n') || name[2] != '=')
            continue;
        std::string_view value = trimBlanks(name.substr(3));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            std::string unquoted;
            for (size_t i = 1; i + 1 < value.size(); ++i) {
                if (value[i] == '"' && i + 2 < value.size() && value[i + 1] == '"') ++i;  // "" inside quotes
                unquoted += value[i];
            }
            return unquoted;
        }
        return std::string(value);
    }
    return {};
}

}  // namespace kelvo::platform::authenticode
