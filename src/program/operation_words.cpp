/*
 * Builds the phrases that failure lines use to name an operation and the place it ran, starting
 * from the command line's words.
 */
#include "program/operation_words.h"

#include "base/wide_text.h"

namespace quillmot {

// Turns the widened command-line word back into the bytes it came from.
std::string command_line_bytes(const WideText& word) {
  std::string bytes;
  narrow_bytes(word, &bytes);
  return bytes;
}

std::string where(const RunSettings& settings) {
  // An empty server name means the local machine.
  return settings.server_name.empty() ? "this machine" : command_line_bytes(settings.server_name);
}

std::string listing_words(const RunSettings& settings) {
  return "listing the groups of " + where(settings);
}

std::string lookup_words(const RunSettings& settings, const WideText& group_name) {
  return "looking up \"" + command_line_bytes(group_name) + "\" on " + where(settings);
}

std::string members_words(const RunSettings& settings, const WideText& group_name) {
  return "listing the members of \"" + command_line_bytes(group_name) + "\" on " + where(settings);
}

std::string ldap_option_for(const RunSettings& settings) {
  std::string host = command_line_bytes(settings.server_name);
  host.erase(0, host.find_first_not_of('\\'));
  return "-S ldap://" + host;
}

std::string no_answer_words(const RunSettings& settings) {
  // With answer_seconds 60 this gives " within 60 s", shared by both messages.
  const std::string within = " within " + std::to_string(settings.directory.answer_seconds) + " s";
  if (settings.server_name.empty()) return "the group database gave no answer" + within;
  return "no answer from " + where(settings) + within;
}

}  // namespace quillmot
