#include "app/progress.h"

namespace kelvo::app {

std::vector<ProgressStep> defaultSteps() {
    std::vector<ProgressStep> steps;
    steps.reserve(std::size(kProgressSteps));
    for (const auto& definition : kProgressSteps)
        steps.push_back({std::string(definition.ID), std::string(definition.Label), std::string(step::Pending), {}});
    return steps;
}

std::vector<ProgressStep> updateStep(const std::vector<ProgressStep>& steps, std::string_view id, StepStatus status,
                                     std::optional<std::string_view> detail) {
    std::vector<ProgressStep> updated = steps;
    for (auto& entry : updated) {
        if (entry.ID != id) continue;
        entry.Status = status;
        if (detail) entry.Detail = *detail;
        break;
    }
    return updated;
}

}  // namespace kelvo::app
