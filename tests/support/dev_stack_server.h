// One of the dev stack's Node.js servers (tools/devstack/<script>) started on a free loopback port for a
// test: it runs with "--port 0" and the given options, and its first output line names its address.
// Stopped when the object goes away. Simulated host (Linux) only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kelvo::test {

class DevStackServer {
public:
    DevStackServer(const std::string& script, const std::vector<std::string>& options);
    ~DevStackServer();
    DevStackServer(const DevStackServer&) = delete;
    DevStackServer& operator=(const DevStackServer&) = delete;

    // "http://127.0.0.1:PORT"; empty (and the test failed) when the server did not start.
    const std::string& Url() const { return url_; }

private:
    pid_t pid_ = -1;
    std::string url_;
};

}  // namespace kelvo::test
