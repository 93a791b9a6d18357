// How the lines that say why a run failed name what it was doing, and where.
#pragma once

#include <string>

#include "listing/run_settings.h"

namespace quillmot {

constexpr char kEnumError[] = "ERROR in NetGroupEnum()\n";
constexpr char kLookupError[] = "ERROR in NetGroupGetInfo()\n";
constexpr char kMembersError[] = "ERROR in NetGroupGetUsers()\n";

// A word of the command line, which was bytes widened one by one, as those bytes again.
std::string command_line_bytes(const WideText& word);

// Where a call went: the server as the command line named it, or this machine.
std::string where(const RunSettings& settings);

// "listing the groups of \\srv", "looking up "x" on \\srv", "listing the members of "x" on \\srv".
std::string listing_words(const RunSettings& settings);
std::string lookup_words(const RunSettings& settings, const WideText& group_name);
std::string members_words(const RunSettings& settings, const WideText& group_name);

// The -S that asks the same server over LDAP: "-S ldap://srv" for \\srv.
std::string ldap_option_for(const RunSettings& settings);

// What a wait that ran out says: "no answer from \\srv within 60 s".
std::string no_answer_words(const RunSettings& settings);

}  // namespace quillmot
