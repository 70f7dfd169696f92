// Makes the Wine test computer trust a certificate authority as its owner would with
// "certutil -addstore Root FILE" (Wine has no certutil): the DER certificate FILE is added to the Local
// Machine "Root" store.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/certstore.h"
#include "platform/fs.h"
#include "program_args.h"

int main(int argc, char** argv) {
    std::vector<std::string> args = kelvo::fakes::ProgramArgs(argc, argv);
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: trust-root FILE.der\n");
        return 2;
    }
    kelvo::Result<std::string> der = kelvo::platform::fs::ReadFile(args[0]);
    if (!der) {
        std::fprintf(stderr, "%s\n", der.error().Message().c_str());
        return 1;
    }
    auto store = kelvo::platform::certstore::OpenLocalMachineStore("Root", kelvo::platform::certstore::OpenMode::Writable);
    kelvo::Error err = store ? store->AddEncoded(std::span(reinterpret_cast<const uint8_t*>(der->data()), der->size()))
                             : store.error();
    if (err) {
        std::fprintf(stderr, "%s\n", err.Message().c_str());
        return 1;
    }
    return 0;
}
