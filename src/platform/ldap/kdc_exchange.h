// One message to a KDC and its reply, over TCP (RFC 4120 7.2.2: each message after its length,
// four bytes, most significant first), every wait bounded by the program: the Kerberos library's
// own schedule waits about 25 s on a KDC that accepts and never answers.
#pragma once

#include <string>
#include <string_view>

namespace quillmot {

// The largest reply taken: AD's tickets grow with the groups in their PAC, well below this.
constexpr size_t kLargestKdcReply = 16 << 20;

// The KDC's reply to `request`; false, with `why` set, when it cannot be had within `seconds` a
// wait (connecting, sending, each read), or is no reply.
bool exchange_with_kdc(const std::string& host, int port, int seconds, std::string_view request,
                       std::string* reply, std::string* why);

}  // namespace quillmot
