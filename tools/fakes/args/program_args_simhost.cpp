#include "program_args.h"

namespace kelvo::fakes {

// On the simulated host the process facility passes the Windows argument list unchanged as argv.
std::vector<std::string> ProgramArgs(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

}  // namespace kelvo::fakes
