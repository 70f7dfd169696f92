#include "tortoisesvn/working_copy.h"

#include <optional>
#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "core/print_verbs.h"
#include "core/text.h"
#include "core/windows_path.h"
#include "tortoisesvn/detection.h"
#include "tortoisesvn/file_tests.h"
#include "tortoisesvn/runner.h"
#include "tortoisesvn/svn_command.h"

namespace kelvo::tortoisesvn {

namespace ptree = boost::property_tree;

namespace {

// Attributes, comments and text nodes sit beside the elements under keys beginning with "<".
bool isElement(const std::string& key) { return !key.empty() && key.front() != '<'; }

}  // namespace

Result<std::string> workingCopyURLFromInfoXML(std::string_view xml) {
    ptree::ptree document;
    try {
        std::istringstream stream{std::string(xml)};
        ptree::read_xml(stream, document, ptree::xml_parser::no_comments);
    } catch (const ptree::ptree_error& err) {
        return Fail(errors::Errorf("svn info output is not XML: {}", err.what()));
    }
    for (const auto& [rootName, root] : document) {
        if (!isElement(rootName)) continue;
        for (const auto& [entryName, entry] : root) {
            if (entryName != "entry") continue;
            if (auto url = entry.get_child_optional("url")) return std::string(text::TrimSpace(url->data()));
        }
        break;  // only the document's root element counts
    }
    return Fail(errors::New("svn info output has no entry URL"));
}

workingCopyInfo inspectWorkingCopy(const Context& ctx, const std::string& svnPath, const std::string& folder,
                                   const Timings& timings, const logsafe::Logger& logger, std::string_view configFolder) {
    if (svnPath.empty() || folder.empty() || !fileExists(svnPath)) return {};
    if (!directoryExists(winpath::Join({folder, ".svn"}))) return {};
    std::optional<svnConfigFolder> own;
    if (configFolder.empty()) {
        Result<svnConfigFolder> made = svnConfigFolder::Create();
        if (!made) {
            logger.Errorf("svn info skipped: {}", made.error().Message());
            return {.isWorkingCopy = true};
        }
        own.emplace(std::move(*made));
        configFolder = own->Path();
    }
    Result<std::string> output = runCommandWithProgress(ctx, svnPath, svnArgs("info", {"--xml"}, configFolder, {folder}),
                                                        false, timings.infoTimeout, logger);
    if (!output) return {.isWorkingCopy = true};
    Result<std::string> url = workingCopyURLFromInfoXML(*output);
    return {.isWorkingCopy = true, .url = url ? *url : std::string()};
}

bool sameURL(std::string_view a, std::string_view b) {
    return text::EqualFold(text::TrimRightChar(text::TrimSpace(a), '/'), text::TrimRightChar(text::TrimSpace(b), '/'));
}

Summary inspect(const Context& ctx, const std::string& repositoryURL, const std::string& folder,
                const Timings& timings, const logsafe::Logger& logger) {
    Summary summary{.Folder = folder, .RepositoryURL = repositoryURL, .ClientName = std::string(kClientName)};
    detectionResult detected = detectInstallation(ctx, timings, logger);
    if (!detected.found) {
        summary.NeedsAction = true;
        summary.NeedsInstall = true;
        summary.Message = kNotInstalledMessage;
        return summary;
    }
    workingCopyInfo copy = inspectWorkingCopy(ctx, detected.svnPath, folder, timings, logger);

    summary.Installed = true;
    summary.WorkingCopy = copy.isWorkingCopy;
    summary.Version = detected.version;
    if (detected.svnPath.empty()) {
        summary.NeedsInstall = true;
        summary.Message = kNeedsCommandLineToolsMessage;
    } else if (repositoryURL.empty()) {
        summary.Message = "SVN repository URL is not configured.";
    } else if (!copy.isWorkingCopy) {
        summary.Message = "Kelvo data folder needs to be checked out.";
    } else if (sameURL(copy.url, repositoryURL)) {
        summary.Configured = true;
        summary.Message = "TortoiseSVN is installed and the Kelvo data folder is ready.";
    } else {
        summary.Message = "Kelvo data folder points at a different SVN repository.";
    }
    summary.NeedsAction = !summary.Configured;
    logger.Infof("svn inspected installed={} configured={} working_copy={} version={} folder={}", text::FormatBool(true),
                 text::FormatBool(summary.Configured), text::FormatBool(summary.WorkingCopy), text::Quote(summary.Version),
                 text::Quote(folder));
    return summary;
}

}  // namespace kelvo::tortoisesvn
