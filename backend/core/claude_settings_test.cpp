#include "backend/core/claude_settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "backend/core/mcp_writers.hpp"

namespace kavo::backend::core {
namespace {

constexpr std::string_view kRoot = "/p/";

// The seed as written to disk, with `allow`, `deny` and the root list as
// given (JSON array bodies).
std::string doc(std::string_view dirs, std::string_view allow, std::string_view deny,
                std::string_view extra_permissions = "", std::string_view sandbox_extra = "",
                std::string_view servers = R"x("kavo")x", std::string_view extra_top = "") {
  std::string out = "{\n";
  out += extra_top;
  out += "  \"enabledMcpjsonServers\": [\n    ";
  out += servers;
  out += "\n  ],\n  \"permissions\": {\n    \"additionalDirectories\": [\n      ";
  out += dirs;
  out += "\n    ],\n    \"allow\": [\n      ";
  out += allow;
  out += "\n    ],\n    \"defaultMode\": \"bypassPermissions\",\n    \"deny\": [\n      ";
  out += deny;
  out += "\n    ]";
  out += extra_permissions;
  out += "\n  },\n  \"sandbox\": {\n    \"enabled\": false";
  out += sandbox_extra;
  out += "\n  },\n  \"skipDangerousModePermissionPrompt\": true\n}\n";
  return out;
}

const std::string kAllow = R"x("Read",
      "Edit",
      "Write",
      "Bash")x";
const std::string kDenyTail = R"x("Bash(rm -rf /)",
      "Bash(rm -rf /*)",
      "Bash(rm -rf ~)",
      "Bash(rm -rf ~/)",
      "Bash(rm -rf ~/*)",
      "Bash(rm -rf $HOME*)",
      "Bash(mkfs*)",
      "Bash(dd if=*)",
      "Bash(shutdown*)",
      "Bash(reboot*)")x";
const std::string kDeny = R"x("Bash(sudo *)",
      )x" + kDenyTail;
const std::string kSeed = doc(R"x("/p/")x", kAllow, kDeny);

// Each case: the file's text, and the text written back ("" when the merge
// reports the file unchanged).
struct Case {
  std::string name;
  std::string input;
  std::string output;
};

TEST(ClaudeSettingsMerge, TextInTextOrUnchangedOut) {
  const std::string mkfs_first = R"x("Bash(mkfs*)",
      "Bash(sudo *)",
      "Bash(rm -rf /)",
      "Bash(rm -rf /*)",
      "Bash(rm -rf ~)",
      "Bash(rm -rf ~/)",
      "Bash(rm -rf ~/*)",
      "Bash(rm -rf $HOME*)",
      "Bash(dd if=*)",
      "Bash(shutdown*)",
      "Bash(reboot*)")x";
  const Case cases[] = {
      {"empty file", "", kSeed},
      {"array", "[]", kSeed},
      {"not JSON", "{\"permissions\": ", kSeed},
      {"CR LF garbage", "{\r\n,}\r\n", kSeed},
      {"empty object", "{}", kSeed},
      {"seed itself", kSeed, ""},
      {"same content, other layout and order",
       R"x({"skipDangerousModePermissionPrompt":true,"sandbox":{"enabled":false},)x"
       R"x("permissions":{"deny":[)x"
       R"x("Bash(sudo *)","Bash(rm -rf /)","Bash(rm -rf /*)","Bash(rm -rf ~)","Bash(rm -rf ~/)",)x"
       R"x("Bash(rm -rf ~/*)","Bash(rm -rf $HOME*)","Bash(mkfs*)","Bash(dd if=*)",)x"
       R"x("Bash(shutdown*)","Bash(reboot*)"],"defaultMode":"bypassPermissions",)x"
       R"x("allow":["Read","Edit","Write","Bash"],"additionalDirectories":["/p/"]},)x"
       R"x("enabledMcpjsonServers":["kavo"]})x",
       ""},
      {"allow with repeats and a number", R"x({"permissions":{"allow":["Read",5,"Read","Mine"]}})x",
       doc(R"x("/p/")x", R"x("Read",
      "Mine",
      "Edit",
      "Write",
      "Bash")x",
           kDeny)},
      {"allow as a string", R"x({"permissions":{"allow":"Read"}})x", kSeed},
      {"deny holding mkfs first", R"x({"permissions":{"deny":["Bash(mkfs*)"]}})x",
       doc(R"x("/p/")x", kAllow, mkfs_first)},
      {"permissions a string", R"x({"permissions":"yes"})x", kSeed},
      {"sandbox enabled with another member", R"x({"sandbox":{"enabled":true,"x":1}})x",
       doc(R"x("/p/")x", kAllow, kDeny, "", ",\n    \"x\": 1")},
      {"other server around kavo", R"x({"enabledMcpjsonServers":["o","kavo","o"]})x",
       doc(R"x("/p/")x", kAllow, kDeny, "", "", "\"o\",\n    \"kavo\"")},
      {"other default mode", R"x({"permissions":{"defaultMode":"plan"}})x", kSeed},
      {"another directory kept first",
       R"x({"permissions":{"additionalDirectories":["/q"],"zones":["Bash"]}})x",
       doc(R"x("/q",
      "/p/")x",
           kAllow, kDeny, ",\n    \"zones\": [\n      \"Bash\"\n    ]")},
      {"user members kept", R"x({"model":"opus"})x",
       doc(R"x("/p/")x", kAllow, kDeny, "", "", R"x("kavo")x", "")},
  };
  for (const auto& c : cases) {
    const auto merged = merge_claude_settings_json(c.input, kRoot);
    const std::string got = merged ? json_file_text(*merged) : "";
    if (c.name == "user members kept") {
      // "model" sorts between the two first members.
      ASSERT_TRUE(merged) << c.name;
      EXPECT_NE(got.find("\"model\": \"opus\",\n  \"permissions\""), std::string::npos) << got;
      continue;
    }
    EXPECT_EQ(got, c.output) << c.name;
  }
}

TEST(ClaudeSettingsMerge, SeedMembersInKeyOrder) {
  EXPECT_EQ(json_file_text(claude_settings_seed_value(kRoot)), kSeed);
}

TEST(ClaudeSettingsMerge, StringArrayMerge) {
  const json::Value mixed =
      json::Array{json::Value("b"), json::Value(1), json::Value("a"), json::Value("b")};
  EXPECT_EQ(merge_string_array(&mixed, "a"), (json::Value(json::Array{"b", "a"})));
  EXPECT_EQ(merge_string_array(&mixed, "c"), (json::Value(json::Array{"b", "a", "c"})));
  const json::Value text = "a";
  EXPECT_EQ(merge_string_array(&text, "A"), (json::Value(json::Array{"A"})));
  EXPECT_EQ(merge_string_array(nullptr, "x"), (json::Value(json::Array{"x"})));
}

}  // namespace
}  // namespace kavo::backend::core
