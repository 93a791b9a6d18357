/*
 * Checks how DomainPrincipals turns a group's member values into names. A Members collector is
 * made per group, fed extended DN values one by one, then closed, and leaves its names in a
 * MemberNames. nested_members instead walks a graph from group SIDs to member SIDs. Both read the
 * principals registered beforehand with add, each by SID, name, a number and an optional primary
 * group. The last test covers the helpers that split an extended DN.
 */
#include "platform/ldap/domain_principals.h"

#include <gtest/gtest.h>

#include <set>

namespace quillmot {
namespace {

// A group's members as they resolve against the domain's principals, value by value: each
// account once by name, groups and contacts left out, everything else as its SID.
TEST(DomainPrincipals, MembersResolveBySidAndIncludePrimaryGroupMembers) {
  const std::string domain = "S-1-5-21-1-2-3";
  // The CN is free text, so a case can give one that differs from the registered name, as Alice
  // Renamed does, and still expect the name found by SID.
  const auto value = [&](const std::string& sid, const std::string& cn) {
    return "<GUID=0d42e54b-be25-4294-9630-4683ad04843f>;<SID=" + sid + ">;CN=" + cn +
           ",CN=Users,DC=quill,DC=test";
  };
  DomainPrincipals principals(domain);
  principals.add(domain + "-1105", "alice", 0x30000000, 513);
  principals.add(domain + "-1106", "J\xc3\xb6rg", 0x30000000, 6600);
  principals.add(domain + "-1107", "WS01$", 0x30000001, 515);
  // Jörg and pat name -6600 as their primary group, so the 6600 case expects them after close even
  // unlisted; pat, listed too, still comes out once.
  principals.add(domain + "-6600", "Members primary", 0x10000000, std::nullopt);
  principals.add(domain + "-1108", "pat", 0x30000000, 6600);
  principals.add("S-1-5-32-544", "Administrators", 0x20000000, std::nullopt);  // not the domain's
  const std::string foreign = "S-1-5-21-9-9-9-1001";
  // Neither SID is registered, one outside the domain and one inside it, and both come back as
  // their SID text.
  const std::string hidden = domain + "-1200";
  struct Case {
    const char* what;
    uint32_t group;
    std::vector<std::string> values;
    std::vector<std::u16string> expected;
  } cases[] = {
      {"accounts by SID, whatever the DN says",
       7000,
       {value(domain + "-1105", "Alice Renamed"), value(domain + "-1107", "WS01")},
       {u"alice", u"WS01$"}},
      {"a nested group is no member",
       7000,
       {value(domain + "-6600", "Members primary"), value(domain + "-1105", "alice")},
       {u"alice"}},
      {"a contact has no SID", 7000, {"<GUID=a1>;CN=Contact,CN=Users,DC=quill,DC=test"}, {}},
      {"another domain's account and an unreadable one: their SIDs",
       7000,
       {value(foreign, foreign), value(hidden, "Hidden")},
       {u"S-1-5-21-9-9-9-1001", u"S-1-5-21-1-2-3-1200"}},
      {"primary-group members after the member values, each once",
       6600,
       {value(domain + "-1105", "alice"), value(domain + "-1108", "pat")},
       {u"alice", u"pat", u"J\u00c3\u00b6rg"}},
      {"a group with primary members alone (Domain Users)", 513, {}, {u"alice"}},
      {"no values, no members", 7000, {}, {}},
      {"a SID of this domain's text but no number",
       7000,
       {value(domain + "-x", "x")},
       {u"S-1-5-21-1-2-3-x"}},
  };
  // A fresh collector and list per case; names is compared only after close, which is when the
  // primary-group members show up, behind the values.
  for (const Case& c : cases) {
    MemberNames names;
    DomainPrincipals::Members members(principals, c.group, &names);
    for (const std::string& v : c.values) members.add_value(v);
    members.close();
    MemberNames expected;
    for (const std::u16string& name : c.expected) expected.push_back(name);
    EXPECT_TRUE(names == expected) << c.what;
  }
  // What a lookup must still ask the server for: this domain's SIDs that nothing read names.
  DomainPrincipals::Members members(principals, 7000, nullptr);
  // Of these only hidden is a domain SID nothing registered: -1105 and -6600 are known and foreign
  // lies outside the domain.
  for (const std::string& v : {value(domain + "-1105", "a"), value(hidden, "h"),
                               value(foreign, "f"), value(domain + "-6600", "g")})
    members.add_value(v);
  EXPECT_EQ(members.unknown(), std::vector<std::string>{hidden});
}

// Members through nested groups: every chain followed, a cycle ended, each member once, the
// primary-group members of every group on the way, other principals as their SIDs.
TEST(DomainPrincipals, NestedMembersFollowEveryChainOnce) {
  const std::string d = "S-1-5-21-1-2-3";
  DomainPrincipals principals(d);
  principals.add(d + "-1105", "alice", 0x30000000, 513);
  principals.add(d + "-1106", "bob", 0x30000000, 6001);  // primary group: middle
  principals.add(d + "-1107", "carol", 0x30000000, 513);
  for (const char* rid : {"-6000", "-6001", "-6002", "-6003", "-6004", "-512"})
    principals.add(d + rid, "a group", 0x10000000, std::nullopt);
  // Keys are group SIDs, values their member SIDs; 6000 reaches carol through 6001 and 6002, and
  // bob as 6001's primary member.
  const DomainPrincipals::GroupGraph graph = {
      {"S-1-5-32-544", {d + "-500", d + "-512"}},  // builtin Administrators
      {d + "-512", {d + "-1105"}},
      {d + "-6000", {d + "-6001", d + "-1105"}},  // top, middle, bottom: carol two deep
      {d + "-6001", {d + "-6002"}},
      {d + "-6002", {d + "-1107", "S-1-5-21-9-9-9-1001"}},
      {d + "-6003", {d + "-6004", d + "-1105"}},  // a cycle of two
      {d + "-6004", {d + "-6003", d + "-1107", d + "-1105"}},
  };
  principals.add(d + "-500", "Administrator", 0x30000000, 513);
  struct Case {
    std::string group;
    std::vector<std::u16string> expected;  // as a set: the order is the walk's
  } cases[] = {
      {d + "-6000", {u"alice", u"bob", u"carol", u"S-1-5-21-9-9-9-1001"}},
      {d + "-6001", {u"bob", u"carol", u"S-1-5-21-9-9-9-1001"}},
      {d + "-6003", {u"alice", u"carol"}},
      {d + "-6004", {u"alice", u"carol"}},
      {"S-1-5-32-544", {u"Administrator", u"alice"}},
      {d + "-7777", {}},
  };
  // -6003 and -6004 point at each other, so the walk must stop at a group already seen; -7777 is
  // in neither graph nor principals and yields nothing.
  for (const Case& c : cases) {
    MemberNames names;
    principals.nested_members(c.group, graph, &names);
    // Multisets ignore the walk's order but still fail a case where a member comes out twice.
    std::multiset<std::u16string> got, expected(c.expected.begin(), c.expected.end());
    for (size_t i = 0; i < names.size(); ++i) got.emplace(names[i]);
    EXPECT_TRUE(got == expected) << c.group;
  }
}

// Only leading <...>; components count: a <SID=...> inside a CN or after an unclosed bracket gives
// empty text, and plain_dn returns a DN without them as it is.
TEST(DomainPrincipals, ExtendedDnParts) {
  EXPECT_EQ(extended_dn_sid("<GUID=1>;<SID=S-1-5-21-1-2-3-4>;CN=a,DC=b"), "S-1-5-21-1-2-3-4");
  EXPECT_EQ(extended_dn_sid("<SID=S-1-5-11>;CN=S-1-5-11,CN=ForeignSecurityPrincipals,DC=b"),
            "S-1-5-11");
  EXPECT_EQ(extended_dn_sid("<GUID=1>;CN=contact,DC=b"), "");
  EXPECT_EQ(extended_dn_sid("CN=<SID=x>,DC=b"), "");
  EXPECT_EQ(extended_dn_sid("<GUID=1;CN=broken"), "");
  EXPECT_EQ(plain_dn("<GUID=1>;<SID=S-1-5-21-1-2-3-4>;CN=a,DC=b"), "CN=a,DC=b");
  EXPECT_EQ(plain_dn("CN=a,DC=b"), "CN=a,DC=b");
}

}  // namespace
}  // namespace quillmot
