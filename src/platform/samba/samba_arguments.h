// What the Samba backend hands libnetapi and makes of its answers: the host name a call takes,
// and the count of what remains that the group directory's interface promises.
#pragma once

#include <cstdint>
#include <string>

namespace quillmot {

// libnetapi wants the bare host name: it cannot connect to \\srv. Drops the leading backslashes
// and narrows byte by byte (the name came from the command line's bytes); empty when nothing
// names a host.
std::string samba_host_name(const std::u16string& server_name);

// The total the interface promises (what remains from the resume position, this batch
// included), from what Samba said: a status, a batch size and the domain's whole group count.
uint32_t remaining_entries(uint32_t status, uint32_t entries_read, uint32_t domain_total,
                           uint32_t delivered_before);

}  // namespace quillmot
