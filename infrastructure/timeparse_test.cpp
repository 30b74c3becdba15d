#include "infrastructure/timeparse.hpp"

#include <gtest/gtest.h>

namespace kavo::infrastructure {
namespace {

TEST(ParseAbsoluteMs, NumbersByMagnitudeElseTimestamps) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"1700000000", 1700000000000},
      {" 1700000000000\t", 1700000000000},
      {"999999999999", 999999999999000},
      {"-5", -5000},
      {"1.5", 1500},
      {"2024-01-01T00:00:00Z", 1704067200000},
      {"2024-01-01t01:00:00+01:00", 1704067200000},
      {"2024-02-29T12:30:45.5-05:00", 1709227845500},
      {"2024-01-01", std::nullopt},
      {"2024-01-01T10", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, ms] : cases) EXPECT_EQ(parse_absolute_ms(text), ms) << text;
}

}  // namespace
}  // namespace kavo::infrastructure
