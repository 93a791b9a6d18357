#include "platform/samba/samba_arguments.h"

#include "base/wide_text.h"

namespace quillmot {

std::string samba_host_name(const std::u16string& server_name) {
  size_t start = server_name.find_first_not_of(u'\\');
  std::string host;
  if (start == std::u16string::npos) return host;
  if (!narrow_bytes(std::u16string_view(server_name).substr(start), &host)) host.clear();
  return host;
}

uint32_t remaining_entries(uint32_t status, uint32_t entries_read, uint32_t domain_total,
                           uint32_t delivered_before) {
  if (status == 0) return entries_read;
  uint32_t remaining = domain_total > delivered_before ? domain_total - delivered_before : 0;
  // More data was promised: the total must say so even where the server's count is off.
  return remaining > entries_read ? remaining : entries_read + 1;
}

}  // namespace quillmot
