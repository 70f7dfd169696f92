// What the service-manager tests register on each target: under Wine the real test service program,
// on the simulated host a path only (its phases run by the clock, shortened for tests).
#pragma once

#include <string>
#include <string_view>

namespace kelvo::test {

// The command line to register as the service's binary path.
std::string TestServiceCommandLine();

// Simulated host: start and stop take a few milliseconds. Under Wine the program decides.
void UseShortServicePhases(std::string_view serviceName);

}  // namespace kelvo::test
