#include "domain/device.hpp"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(DeviceName, TrimsAndCountsCharactersNotBytes) {
  struct Case {
    std::string input;
    std::string name;  // empty: refused
    std::string refusal;
  };
  const std::string required = "invalid device name: device name is required";
  const std::string too_long = "invalid device name: device name must be 40 characters or fewer";
  const Case cases[] = {
      {"  laptop  ", "laptop", ""},
      {"my  phone", "my  phone", ""},
      {"\xC2\xA0tablet\xE3\x80\x80", "tablet", ""},
      {repeat("x", 40), repeat("x", 40), ""},
      {"  " + repeat("x", 40) + "\t", repeat("x", 40), ""},
      {repeat("\xE6\xBC\xA2", 40), repeat("\xE6\xBC\xA2", 40), ""},
      {"", "", required},
      {" \t\r\n ", "", required},
      {repeat("x", 41), "", too_long},
      {repeat("\xE6\xBC\xA2", 41), "", too_long},
  };
  for (const Case& c : cases) {
    auto n = DeviceName::create(c.input);
    if (c.refusal.empty()) {
      ASSERT_TRUE(n) << c.input;
      EXPECT_EQ(n->text(), c.name);
    } else {
      ASSERT_FALSE(n) << c.input;
      EXPECT_EQ(n.error().message(), c.refusal);
    }
  }
}

TEST(SessionTokenHash, IsTheTaggedSha256InLowerCaseHex) {
  // Pinned: stored hashes only verify under the tag they were made with.
  EXPECT_EQ(SessionTokenHash::from_token_bytes({}).text(),
            "sha256:b5b3119f1bdce67f1ddc79f81f597d8a60df04d3532221ff6459cb3c96c28ed4");
  std::array<std::uint8_t, 32> token{};
  std::iota(token.begin(), token.end(), 0);
  const SessionTokenHash h = SessionTokenHash::from_token_bytes(token);
  EXPECT_EQ(h.text(), "sha256:9796371b4fa410a8434e90413ccb8ec705abd96dd4dfdffc9f9ec88774fecd7a");
  EXPECT_EQ(h.text().size(), 71u);
  EXPECT_EQ(SessionTokenHash::from_token_bytes(token), h);
}

class StoredHash : public ::testing::Test {
 protected:
  static SessionTokenHash stored(std::string_view text) {
    return *json::read<SessionTokenHash>(json::write_compact(std::string(text)));
  }
  std::vector<std::uint8_t> token = std::vector<std::uint8_t>(32, 0xA5);
  SessionTokenHash hash = SessionTokenHash::from_token_bytes(token);
};

TEST_F(StoredHash, VerifiesOnlyTheSameBytes) {
  EXPECT_TRUE(hash.verify_token_bytes(token));
  EXPECT_TRUE(stored(hash.text()).verify_token_bytes(token));
  auto other = token;
  other.back() ^= 1;
  EXPECT_FALSE(hash.verify_token_bytes(other));
  other = token;
  other.pop_back();
  EXPECT_FALSE(hash.verify_token_bytes(other));
}

TEST_F(StoredHash, AStoredTextOfAnotherFormNeverVerifies) {
  std::string upper = hash.text();
  for (std::size_t i = 7; i < upper.size(); ++i)
    if (upper[i] >= 'a' && upper[i] <= 'f') upper[i] = static_cast<char>(upper[i] - 32);
  ASSERT_NE(upper, hash.text());
  std::string other_prefix = hash.text();
  other_prefix.replace(0, 7, "sha512:");
  for (const std::string& text :
       {upper, other_prefix, std::string(), hash.text().substr(7), hash.text() + "0"}) {
    EXPECT_FALSE(stored(text).verify_token_bytes(token)) << text;
  }
}

TEST(PairedDeviceJson, StoredRecordIsReadAndWrittenBackUnchanged) {
  // A name no constructor would accept (blanks, 50 characters) and any hash text are kept.
  const std::string name = "  " + repeat("n", 46) + "  ";
  const std::string text = R"({
  "deviceId": "67e55044-10b1-426f-9247-bb680e5fe0c8",
  "name": ")" + name + R"(",
  "pairedAtMs": 18446744073709551615,
  "lastSeenAtMs": 0,
  "sessionTokenHash": "not a hash"
})";
  auto d = json::read<PairedDevice>(text);
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(d->name.text(), name);
  EXPECT_EQ(d->paired_at_ms, 18446744073709551615u);
  EXPECT_EQ(json::write(*d), text);
}

TEST(PairedDeviceJson, ReadFailuresAndIgnoredKeys) {
  const std::string head =
      R"({"deviceId":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","sessionTokenHash":"h")";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {head + R"(,"pairedAtMs":1})", "missing field `lastSeenAtMs`"},
      {head + R"(,"pairedAtMs":-1,"lastSeenAtMs":1})", "invalid value: integer `-1`, expected u64"},
      {head + R"(,"pairedAtMs":1.5,"lastSeenAtMs":1})",
       "invalid type: floating point `1.5`, expected u64"},
      {head + R"(,"name":"m","pairedAtMs":1,"lastSeenAtMs":1})", "duplicate field `name`"},
      {R"({"deviceId":null})", "invalid type: null, expected a formatted UUID string"},
      {"[]", "invalid length 0, expected struct PairedDevice with 5 elements"},
      {"true", "invalid type: boolean `true`, expected struct PairedDevice"},
  };
  for (const Case& c : cases) {
    auto r = json::read<PairedDevice>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }

  auto d = json::read<PairedDevice>(head +
                                    R"(,"isCurrentDevice":true,"pairedAtMs":1,"lastSeenAtMs":2})");
  ASSERT_TRUE(d) << d.error().text();
  EXPECT_EQ(json::write_compact(*d),
            R"({"deviceId":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","pairedAtMs":1,)"
            R"("lastSeenAtMs":2,"sessionTokenHash":"h"})");
}

}  // namespace
}  // namespace kavo::domain
