#include "child_program.h"

namespace kelvo::test {

// Wine shows the Linux root as drive Z:.
std::string PlaceTestChild(const TestHost&) {
    std::string path = KELVO_TEST_CHILD_PATH;
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

}  // namespace kelvo::test
