#include "services_fixture.h"

namespace kelvo::test {

// Wine shows the Linux file system as drive Z:.
std::string TestServiceCommandLine() {
    std::string path = "Z:" KELVO_TEST_SERVICE_PATH;
    for (char& c : path)
        if (c == '/') c = '\\';
    return "\"" + path + "\"";
}

void UseShortServicePhases(std::string_view) {}

}  // namespace kelvo::test
