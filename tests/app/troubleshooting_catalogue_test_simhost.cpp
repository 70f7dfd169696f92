// The troubleshooting catalogue against the sources: every failure text the member can be shown must
// have an entry, and docs/troubleshooting.md must be the catalogue written out. Texts shown to the
// member are (a) the messages given to the failure path in src/app, (b) the errors made by the approval
// checks and the provisioning stages, whose text the member reads, and (c) the error sentences of the
// tool and members-site packages (they start with a capital letter; lower-case phrases there are causes
// wrapped into one of those sentences).
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/troubleshooting.h"

namespace kelvo::app {
namespace {

namespace stdfs = std::filesystem;

const stdfs::path kCatalogueSourceRoot = KELVO_TEST_SOURCE_DIR;

std::string readCatalogueSource(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The C++ literal's characters as the program holds them.
std::string unescapeLiteral(std::string_view literal) {
    std::string out;
    for (size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\\' && i + 1 < literal.size()) {
            char next = literal[++i];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            out += literal[i];
        }
    }
    return out;
}

// The text of adjacent string literals at the start of expression ("a " "b" -> "a b"), looking through
// fmt::format(...) and std::string(...); a named constant is looked up; nullopt for anything else.
std::optional<std::string> literalTextOf(std::string expression, const std::map<std::string, std::string>& constants) {
    static const std::regex wrapper(R"(^\s*(?:fmt::format|std::string)\(([\s\S]*)\)\s*$)");
    static const std::regex literals(R"(^\s*((?:"(?:[^"\\]|\\.)*"\s*)+))");
    static const std::regex one(R"re("((?:[^"\\]|\\.)*)")re");
    static const std::regex name(R"(^\s*(?:std::string\()?(\w+)\)?\s*$)");
    std::smatch match;
    if (std::regex_match(expression, match, wrapper)) expression = match[1].str();
    if (std::regex_search(expression, match, literals)) {
        std::string joined, run = match[1].str();
        for (std::sregex_iterator it(run.begin(), run.end(), one), end; it != end; ++it) joined += unescapeLiteral((*it)[1].str());
        return joined;
    }
    if (std::regex_match(expression, match, name)) {
        auto found = constants.find(match[1].str());
        if (found != constants.end()) return found->second;
    }
    return std::nullopt;
}

// The top-level arguments of every call of function in source.
std::vector<std::vector<std::string>> callArgumentsOf(const std::string& source, std::string_view function) {
    std::vector<std::vector<std::string>> calls;
    const std::string opening = std::string(function) + "(";
    for (size_t at = source.find(opening); at != std::string::npos; at = source.find(opening, at + 1)) {
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(source[at - 1])) || source[at - 1] == '_')) continue;
        std::vector<std::string> args(1);
        int depth = 1;
        bool quoted = false;
        for (size_t i = at + opening.size(); i < source.size() && depth > 0; ++i) {
            char ch = source[i];
            if (quoted) {
                args.back() += ch;
                if (ch == '\\' && i + 1 < source.size()) args.back() += source[++i];
                else if (ch == '"') quoted = false;
                continue;
            }
            if (ch == '"') quoted = true;
            if (ch == '(' || ch == '[' || ch == '{') ++depth;
            if (ch == ')' || ch == ']' || ch == '}') --depth;
            if (depth == 0) break;
            if (ch == ',' && depth == 1) args.emplace_back();
            else args.back() += ch;
        }
        calls.push_back(std::move(args));
    }
    return calls;
}

// Values stand where the code has {} (or {:...}) and the catalogue a verb: compare with both blanked.
std::string blankFailureValues(std::string text) {
    static const std::regex code(R"(\{[^{}]*\}|%w)");
    static const std::regex verbs(R"(%[qsdvw])");
    text = std::regex_replace(text, code, "\x01");
    return std::regex_replace(text, verbs, "\x01");
}

// Found by the rules of the header comment, yet never shown as such; each with the reason.
const std::map<std::string, std::string> kFoundButNotShown = {
    {"EOF", "a cause inside the download checks, wrapped into their sentences"},
    {"handoff record could not be encoded", "cause logged under \"Unable to prepare administrator handoff.\""},
    {"handoff resumed without elevation", "cause logged under \"Administrator permission was not granted.\""},
    {"missing SVN repository URL", "cause logged under \"SVN repository URL is not configured.\""},
    {"embedded code-signing certificate is unavailable",
     "cause logged under \"Unable to configure trust for future Kelvo Vedivov updates.\""},
};

std::set<std::string> memberFailureTexts() {
    std::map<std::string, std::string> constants;
    std::vector<stdfs::path> files;
    for (const auto& entry : stdfs::recursive_directory_iterator(kCatalogueSourceRoot / "src")) {
        std::string extension = entry.path().extension().string();
        if (extension != ".cpp" && extension != ".h") continue;
        files.push_back(entry.path());
        // Each declaration on its own: a whole file is too much for std::regex.
        static const std::regex constant(R"(^constexpr std::string_view (\w+) =\s*((?:"(?:[^"\\]|\\.)*"\s*)+)$)");
        const std::string source = readCatalogueSource(entry.path());
        const std::string_view marker = "constexpr std::string_view ";
        for (size_t at = source.find(marker); at != std::string::npos; at = source.find(marker, at + 1)) {
            std::string declaration = source.substr(at, source.find(';', at) - at);
            std::smatch match;
            if (std::regex_match(declaration, match, constant))
                if (auto text = literalTextOf(match[2].str(), constants)) constants[match[1].str()] = *text;
        }
    }
    const std::set<std::string> sentencePackages = {"tailscale", "tortoisesvn", "installers", "signingtrust", "api"};
    const std::set<std::string> stageFiles = {"connect_options", "approval_checks", "tortoisesvn_workflow",
                                              "tailscale_workflow", "provisioning"};
    std::set<std::string> texts;
    for (const stdfs::path& file : files) {
        if (file.extension() != ".cpp") continue;
        const std::string package = file.parent_path().filename().string();
        const std::string stem = file.stem().string();
        const std::string source = readCatalogueSource(file);
        for (auto [function, formatArgument] : {std::pair<std::string_view, size_t>{"errors::New", 0},
                                                {"errors::Errorf", 0}, {"errors::WithCause", 0},
                                                {"errors::Wrap", 1}, {"TRY_WRAP", 1}}) {
            for (const auto& args : callArgumentsOf(source, function)) {
                if (args.size() <= formatArgument) continue;
                auto text = literalTextOf(args[formatArgument], constants);
                if (!text || text->empty()) continue;
                bool sentence = std::isupper(static_cast<unsigned char>((*text)[0]));
                if ((sentencePackages.contains(package) && sentence) || (package == "app" && stageFiles.contains(stem)))
                    texts.insert(*text);
            }
        }
        if (package != "app") continue;
        for (std::string_view function : {"setError", "failProvisioningWithMessage", "fail"})
            for (const auto& args : callArgumentsOf(source, function))
                if (args.size() == 3)
                    if (auto text = literalTextOf(args[1], constants)) texts.insert(*text);
    }
    return texts;
}

TEST(TroubleshootingCatalogue, HasAnEntryForEveryFailureTextOfTheCode) {
    std::set<std::string> catalogued;
    for (const TroubleshootingEntry& entry : troubleshootingCatalogue()) catalogued.insert(blankFailureValues(std::string(entry.text)));
    std::set<std::string> texts = memberFailureTexts();
    ASSERT_GT(texts.size(), 50u) << "the scan no longer finds the failure texts";
    for (const std::string& text : texts) {
        if (kFoundButNotShown.contains(text)) continue;
        EXPECT_TRUE(catalogued.contains(blankFailureValues(text)))
            << "no troubleshooting entry for the failure text \"" << text << "\": add one to src/app/troubleshooting.cpp";
    }
    // The scan itself: sentences of the kinds it must see.
    for (std::string_view known : {"Your computer could not be registered with the Kelvo network: %w",
                                   "Unable to open your default browser.", "required SVN folder {} must be selected",
                                   "Administrator permission was not granted."})
        EXPECT_TRUE(texts.contains(std::string(known))) << known;
}

TEST(TroubleshootingCatalogue, TheDocumentIsTheCatalogueWrittenOut) {
    const stdfs::path document = kCatalogueSourceRoot / "docs" / "troubleshooting.md";
    const std::string want = troubleshootingMarkdown();
    if (const char* update = std::getenv("KELVO_UPDATE_DOCS"); update && std::string(update) == "1") {
        std::ofstream(document, std::ios::binary) << want;
    }
    EXPECT_EQ(readCatalogueSource(document), want)
        << "docs/troubleshooting.md differs from the catalogue; rewrite it with "
           "KELVO_UPDATE_DOCS=1 ctest --preset linux -R TroubleshootingCatalogue";
}

}  // namespace
}  // namespace kelvo::app
