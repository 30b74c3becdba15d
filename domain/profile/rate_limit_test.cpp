#include "domain/profile/rate_limit.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace kavo::domain {
namespace {

// 2026-12-13T16:00:00Z.
constexpr std::int64_t kNow = 1797177600000;
constexpr std::int64_t kHour = 3'600'000;

TEST(ResetTimeFormat, NamesAreTrimmedAndCaseInsensitive) {
  using F = ResetTimeFormat;
  struct Case {
    std::optional<std::string> name;
    F format;
  };
  const Case cases[] = {
      {std::nullopt, F::ByLook},
      {" EPOCH_MS\t", F::UnixMillis},
      {"epoch-ms", F::ByLook},
      {"unix_s", F::UnixSeconds},
      {"Epoch_Seconds", F::UnixSeconds},
      {"epoch_millis", F::UnixMillis},
      {"ISO", F::Rfc3339},
      {"iso8601", F::Rfc3339},
      {"rfc3339", F::Rfc3339},
      {"retry_after_s", F::RelativeSeconds},
      {"duration_s", F::RelativeSeconds},
      {"relative_seconds", F::RelativeSeconds},
      {"relative_millis", F::RelativeMillis},
      {"relative_ms", F::RelativeMillis},
      {"HH:MM", F::WallClock},
      {"local", F::WallClock},
      {"wall_clock", F::WallClock},
      {"wall", F::WallClock},
      {"", F::ByLook},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reset_time_format(c.name), c.format) << c.name.value_or("(absent)");
}

TEST(ReadResetTime, Table) {
  using F = ResetTimeFormat;
  struct Case {
    std::string text;
    F format;
    std::optional<std::int64_t> at;
  };
  const Case cases[] = {
      {"1797186600", F::UnixSeconds, 1797186600000},
      {"1797186600.5", F::UnixSeconds, std::nullopt},
      {"1797186600000", F::UnixMillis, 1797186600000},
      {"99999999999999999", F::UnixSeconds, std::nullopt},  // past 64 bits in ms
      {"2026-12-13T18:30:00Z", F::Rfc3339, 1797186600000},
      {"2026-12-13t18:30:00.250z", F::Rfc3339, 1797186600250},
      {"2026-12-13T20:30:00+02:00", F::Rfc3339, 1797186600000},
      {"2026-12-13T18:30:00.5-00:30", F::Rfc3339, 1797188400500},
      {"2024-02-29T12:00:00Z", F::Rfc3339, 1709208000000},
      {"2026-02-29T12:00:00Z", F::Rfc3339, std::nullopt},
      {"2026-12-13T18:30:00", F::Rfc3339, std::nullopt},
      {"2026-12-13", F::Rfc3339, std::nullopt},
      {"2.5", F::RelativeSeconds, kNow + 2500},
      {"+60", F::RelativeSeconds, kNow + 60000},
      {"1e3", F::RelativeSeconds, std::nullopt},
      {"inf", F::RelativeSeconds, std::nullopt},
      {"1500", F::RelativeMillis, kNow + 1500},
      {"1.5", F::RelativeMillis, std::nullopt},
      {"18:30", F::WallClock, 1797186600000},
      {"18:30:05", F::WallClock, 1797186605000},
      {"9:15", F::WallClock, 1797239700000},       // already past today: tomorrow
      {"16:00", F::WallClock, kNow + 24 * kHour},  // now itself is not after now
      {"6:30 pm", F::WallClock, 1797186600000},
      {"6:30PM", F::WallClock, 1797186600000},
      {"12:00am", F::WallClock, 1797206400000},
      {"11:30 pm", F::WallClock, 1797204600000},
      {"13:00 pm", F::WallClock, std::nullopt},
      {"24:00", F::WallClock, std::nullopt},
      {"18:60", F::WallClock, std::nullopt},
      {"1797186600", F::ByLook, 1797186600000},
      {"999999999999", F::ByLook, 999999999999000},
      {"1000000000000", F::ByLook, 1000000000000},
      {"1797186600000", F::ByLook, 1797186600000},
      {"1797186600.25", F::ByLook, 1797186600250},
      {"2026-12-13T18:30:00Z", F::ByLook, 1797186600000},
      {"soon", F::ByLook, std::nullopt},
      {"", F::ByLook, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_reset_time(c.text, c.format, kNow), c.at)
        << c.text << " as " << static_cast<int>(c.format);
  // Days before the epoch start at the earlier midnight; moments past the
  // 64-bit range are no reset time.
  EXPECT_EQ(read_reset_time("00:00", F::WallClock, -1), 0);
  EXPECT_EQ(read_reset_time("00:00", F::WallClock, INT64_MIN), std::nullopt);
  EXPECT_EQ(read_reset_time("00:00", F::WallClock, INT64_MAX), std::nullopt);
  EXPECT_EQ(read_reset_time("9223372036854775807", F::RelativeMillis, 1), std::nullopt);
}

TEST(RateLimitParser, PatternThatDoesNotCompileIsRefusedWhenBuilt) {
  const auto r = RateLimitParser::create({"(", std::nullopt, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with(
      "invariant violated: rateLimitPattern.pattern is not a valid regular expression: "))
      << r.error().message();
}

TEST(RateLimitParser, ReadsTheResetGroupByNameThenNumber) {
  struct Case {
    RateLimitPattern pattern;
    std::string output;
    std::optional<RateLimitHit> hit;
  };
  const RateLimitHit at_1830{1797186600000};
  const RateLimitHit no_reset{std::nullopt};
  const Case cases[] = {
      {{R"(limit reached.*resets at (?P<at>\d+:\d+))", "at", "hh:mm"},
       "Usage limit reached; resets at 18:30 UTC",
       at_1830},
      {{R"(retry in (\d+)s)", "1", "retry_after_s"}, "retry in 9s", RateLimitHit{kNow + 9000}},
      {{R"(retry in (\d+)s)", "+1", "relative_s"}, "retry in 9s", RateLimitHit{kNow + 9000}},
      // A group named "1" wins over group number 1.
      {{R"((x)|reset (?P<1>\d+))", "1", "unix_s"}, "reset 1797186600", at_1830},
      {{R"(reset (\d+))", "2", std::nullopt}, "reset 1797186600", no_reset},
      {{R"(reset (\d+))", "name", std::nullopt}, "reset 1797186600", no_reset},
      {{R"(reset (\d+))", std::nullopt, std::nullopt}, "reset 1797186600", no_reset},
      {{R"(reset (\d+)|limited)", "1", std::nullopt}, "limited", no_reset},
      {{R"(reset\s*(.*)$)", "1", std::nullopt}, "reset  1797186600  ", at_1830},
      {{R"(reset (\S+))", "1", std::nullopt}, "reset soon", no_reset},
      {{"rate limit", std::nullopt, std::nullopt}, "all fine", std::nullopt},
      {{"", std::nullopt, std::nullopt}, "", no_reset},
      // Malformed bytes read as U+FFFD and do not stop the search.
      {{"limit \xEF\xBF\xBD (\\d+)", "1", "epoch_ms"}, "limit \xFF 1797186600000", at_1830},
  };
  for (const Case& c : cases) {
    const auto parser = RateLimitParser::create(c.pattern);
    ASSERT_TRUE(parser) << c.pattern.pattern;
    EXPECT_EQ(parser->scan(c.output, kNow), c.hit) << c.pattern.pattern << " on " << c.output;
  }
}

}  // namespace
}  // namespace kavo::domain
