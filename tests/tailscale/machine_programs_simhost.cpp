// The elevated copy runs tailscale.exe as administrator: one placed earlier on PATH (a folder of the
// member's) or in a Program Files folder the member may change is never the one it finds.
#include <gtest/gtest.h>

#include "platform/machine_programs.h"
#include "platform/simhost/host.h"
#include "simulated_tailscale.h"
#include "tailscale/detection.h"

namespace kelvo::tailscale {
namespace {

using namespace kelvo::tailscale::test;

class TailscaleMachinePrograms : public kelvo::test::HostTest {
protected:
    void TearDown() override { platform::machine::RequireMachinePrograms(false); }
};

TEST_F(TailscaleMachinePrograms, APlantedProgramEarlierOnPathIsNotTheElevatedCopysChoice) {
    installFakeTailscale(host, "C:\\Users\\ana\\bin\\tailscale.exe");
    installFakeTailscale(host, kProgramFilesTailscale);
    host.SetEnv("PATH", "C:\\Users\\ana\\bin;C:\\Windows\\system32");
    host.SetEnv("ProgramFiles", "C:\\Users\\ana\\bin\\..");
    EXPECT_EQ(findExecutable(), "C:\\Users\\ana\\bin\\tailscale.exe") << "the member's own copy goes by PATH";

    platform::machine::RequireMachinePrograms(true);
    EXPECT_EQ(findExecutable(), kProgramFilesTailscale);

    // A Program Files folder whose DACL lets the member write is no machine location either.
    ASSERT_FALSE(platform::simhost::UpdateHostFile("host.json", [](nlohmann::json& doc) {
        doc["member_writable_folders"] = {"C:\\Program Files\\Tailscale"};
        return Error();
    }));
    EXPECT_EQ(findExecutable(), "");
}

}  // namespace
}  // namespace kelvo::tailscale
