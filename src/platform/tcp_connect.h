// A TCP connection made by the program itself, so that the wait for it is the program's to bound
// and the socket it gives stays blocking: a library that reads it then waits in the kernel, which
// costs nothing, where a non-blocking socket would have it poll, or spin.
#pragma once

#include <string>

namespace quillmot {

// A connected, blocking socket to the host's first address that answers within `seconds`; -1,
// with `why` set, when none does: "HOST: Name or service not known", "cannot connect to NAME:
// Connection refused", "no answer from NAME within N s", where NAME is how lines name the server.
int connect_tcp(const std::string& host, int port, int seconds, const std::string& name,
                std::string* why);

// A host and a port as addresses write them: "dc:88", "[fe80::1]:88".
std::string host_and_port(const std::string& host, int port);

}  // namespace quillmot
