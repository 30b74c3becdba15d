#include "domain/profile/rate_limit.hpp"

#include <re2/re2.h>

#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/ascii.hpp"
#include "base/lossy_utf8.hpp"
#include "base/utf8.hpp"
#include "domain/validation.hpp"

namespace kavo::domain {

namespace {

constexpr std::int64_t kMsPerSecond = 1000;
constexpr std::int64_t kMsPerDay = 86'400'000;
// Below this magnitude a bare number is read as seconds.
constexpr double kSecondsLimit = 1e12;

std::optional<std::int64_t> add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> times(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (!is_ascii_digit(c)) return false;
  return true;
}

// An optional sign, then digits only.
std::optional<std::int64_t> parse_integer(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// An optional sign, digits, and optionally "." and digits: no exponent, no
// "inf" or "nan".
std::optional<double> parse_decimal(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  const std::size_t dot = body.find('.');
  if (!all_digits(body.substr(0, dot))) return std::nullopt;
  if (dot != std::string_view::npos && !all_digits(body.substr(dot + 1))) return std::nullopt;
  if (s[0] == '+') s.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Milliseconds of a finite number of seconds (or of ms when `scale` is 1).
std::optional<std::int64_t> round_ms(double value, double scale) {
  const double ms = std::round(value * scale);
  // Past ±2^63 the conversion would be undefined.
  if (!(ms > -9.2e18 && ms < 9.2e18)) return std::nullopt;
  return static_cast<std::int64_t>(ms);
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// `count` digits at `at`, as a number.
std::optional<unsigned> digits_at(std::string_view s, std::size_t at, std::size_t count) {
  if (at + count > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_ascii_digit(s[i])) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return v;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)"; "t", "z" and a space in
// place of "T" are accepted too. A leap second counts as the next second.
std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  const auto year = digits_at(s, 0, 4);
  const auto month = digits_at(s, 5, 2);
  const auto day = digits_at(s, 8, 2);
  const auto hour = digits_at(s, 11, 2);
  const auto minute = digits_at(s, 14, 2);
  const auto second = digits_at(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 ||
      *day > days_in_month(static_cast<int>(*year), *month) || *hour > 23 || *minute > 59 ||
      *second > 60)
    return std::nullopt;

  std::size_t at = 19;
  std::int64_t millis = 0;
  if (at < s.size() && s[at] == '.') {
    const std::size_t first = ++at;
    while (at < s.size() && is_ascii_digit(s[at])) {
      if (at - first < 3) millis = millis * 10 + (s[at] - '0');
      ++at;
    }
    if (at == first) return std::nullopt;
    for (std::size_t n = at - first; n < 3; ++n) millis *= 10;
  }
  if (at >= s.size()) return std::nullopt;
  std::int64_t offset_minutes = 0;
  if (s[at] == 'Z' || s[at] == 'z') {
    ++at;
  } else if (s[at] == '+' || s[at] == '-') {
    const auto oh = digits_at(s, at + 1, 2);
    const auto om = digits_at(s, at + 4, 2);
    if (!oh || !om || s[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    offset_minutes = (s[at] == '-' ? -1 : 1) * static_cast<std::int64_t>(*oh * 60 + *om);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;

  const std::int64_t days = days_from_civil(*year, *month, *day);
  const std::int64_t seconds =
      days * 86400 + *hour * 3600 + *minute * 60 + *second - offset_minutes * 60;
  return seconds * kMsPerSecond + millis;
}

// "h:mm", "hh:mm:ss", optionally followed by "am" or "pm" (any case, a
// blank before it allowed); the millisecond of the UTC day.
std::optional<std::int64_t> parse_time_of_day(std::string_view s) {
  std::optional<bool> pm;
  if (s.size() >= 2) {
    const char a = to_ascii_lower(s[s.size() - 2]);
    if (to_ascii_lower(s.back()) == 'm' && (a == 'a' || a == 'p')) {
      pm = a == 'p';
      s.remove_suffix(2);
      while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    }
  }
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon > 2) return std::nullopt;
  const auto hour = digits_at(s, 0, colon);
  const auto minute = digits_at(s, colon + 1, 2);
  if (!hour || !minute || *minute > 59) return std::nullopt;
  std::size_t end = colon + 3;
  unsigned second = 0;
  if (end < s.size()) {
    const auto sec = digits_at(s, end + 1, 2);
    if (s[end] != ':' || !sec || *sec > 59) return std::nullopt;
    second = *sec;
    end += 3;
  }
  if (end != s.size()) return std::nullopt;
  unsigned h = *hour;
  if (pm) {
    if (h < 1 || h > 12) return std::nullopt;
    h = (h % 12) + (*pm ? 12 : 0);
  } else if (h > 23) {
    return std::nullopt;
  }
  return ((static_cast<std::int64_t>(h) * 60 + *minute) * 60 + second) * kMsPerSecond;
}

std::optional<std::int64_t> next_wall_clock(std::string_view text, std::int64_t now_ms) {
  const auto of_day = parse_time_of_day(text);
  if (!of_day) return std::nullopt;
  // The start of the UTC day, rounded down for moments before the epoch.
  std::optional<std::int64_t> day_start = now_ms / kMsPerDay * kMsPerDay;
  if (*day_start > now_ms) day_start = add(*day_start, -kMsPerDay);
  if (!day_start) return std::nullopt;
  auto at = add(*day_start, *of_day);
  if (at && *at <= now_ms) at = add(*at, kMsPerDay);
  return at;
}

std::optional<std::int64_t> read_by_look(std::string_view text) {
  if (const auto i = parse_integer(text)) {
    if (*i > -kSecondsLimit && *i < kSecondsLimit) return *i * kMsPerSecond;
    return *i;
  }
  if (const auto d = parse_decimal(text))
    return round_ms(*d, *d > -kSecondsLimit && *d < kSecondsLimit ? 1000.0 : 1.0);
  return parse_rfc3339(text);
}

// The text as valid UTF-8, each malformed byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const DecodedChar d = decode_utf8(bytes, i);
    if (d.length == 1 && d.value == kReplacementChar)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(i, d.length));
    i += d.length;
  }
  return out;
}

}  // namespace

ResetTimeFormat reset_time_format(const std::optional<std::string>& time_format) {
  if (!time_format) return ResetTimeFormat::ByLook;
  std::string name(validation::trim_white_space(*time_format));
  for (char& c : name) c = to_ascii_lower(c);
  struct Entry {
    std::string_view name;
    ResetTimeFormat format;
  };
  static constexpr Entry kNames[] = {
      {"unix_s", ResetTimeFormat::UnixSeconds},
      {"epoch_s", ResetTimeFormat::UnixSeconds},
      {"epoch_seconds", ResetTimeFormat::UnixSeconds},
      {"unix_ms", ResetTimeFormat::UnixMillis},
      {"epoch_ms", ResetTimeFormat::UnixMillis},
      {"epoch_millis", ResetTimeFormat::UnixMillis},
      {"iso", ResetTimeFormat::Rfc3339},
      {"iso8601", ResetTimeFormat::Rfc3339},
      {"rfc3339", ResetTimeFormat::Rfc3339},
      {"relative_s", ResetTimeFormat::RelativeSeconds},
      {"relative_seconds", ResetTimeFormat::RelativeSeconds},
      {"duration_s", ResetTimeFormat::RelativeSeconds},
      {"retry_after_s", ResetTimeFormat::RelativeSeconds},
      {"relative_ms", ResetTimeFormat::RelativeMillis},
      {"relative_millis", ResetTimeFormat::RelativeMillis},
      {"wall", ResetTimeFormat::WallClock},
      {"wall_clock", ResetTimeFormat::WallClock},
      {"local", ResetTimeFormat::WallClock},
      {"hh:mm", ResetTimeFormat::WallClock},
  };
  for (const Entry& e : kNames)
    if (e.name == name) return e.format;
  return ResetTimeFormat::ByLook;
}

std::optional<std::int64_t> read_reset_time(std::string_view text, ResetTimeFormat format,
                                            std::int64_t now_ms) {
  switch (format) {
    case ResetTimeFormat::UnixSeconds: {
      const auto s = parse_integer(text);
      return s ? times(*s, kMsPerSecond) : std::nullopt;
    }
    case ResetTimeFormat::UnixMillis: return parse_integer(text);
    case ResetTimeFormat::Rfc3339: return parse_rfc3339(text);
    case ResetTimeFormat::RelativeSeconds: {
      const auto s = parse_decimal(text);
      const auto ms = s ? round_ms(*s, 1000.0) : std::nullopt;
      return ms ? add(now_ms, *ms) : std::nullopt;
    }
    case ResetTimeFormat::RelativeMillis: {
      const auto ms = parse_integer(text);
      return ms ? add(now_ms, *ms) : std::nullopt;
    }
    case ResetTimeFormat::WallClock: return next_wall_clock(text, now_ms);
    case ResetTimeFormat::ByLook: return read_by_look(text);
  }
  return std::nullopt;
}

DomainResult<RateLimitParser> RateLimitParser::create(const RateLimitPattern& pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto regex = std::make_shared<const re2::RE2>(pattern.pattern, options);
  if (!regex->ok())
    return std::unexpected(DomainError(DomainError::Invariant{
        "rateLimitPattern.pattern is not a valid regular expression: " + regex->error()}));

  RateLimitParser parser;
  if (const auto& capture = pattern.reset_capture) {
    const auto& named = regex->NamedCapturingGroups();
    if (const auto it = named.find(*capture); it != named.end()) {
      parser.reset_group_ = it->second;
    } else if (const auto n = parse_integer(*capture);
               n && *n >= 0 && *n <= regex->NumberOfCapturingGroups() && (*capture)[0] != '-') {
      parser.reset_group_ = static_cast<int>(*n);
    }
  }
  parser.format_ = reset_time_format(pattern.time_format);
  parser.regex_ = std::move(regex);
  return parser;
}

std::optional<RateLimitHit> RateLimitParser::scan(std::string_view output,
                                                  std::int64_t now_ms) const {
  std::string repaired;
  if (!valid_utf8(output)) {
    repaired = lossy_utf8(output);
    output = repaired;
  }
  const int groups = reset_group_.value_or(0) + 1;
  std::vector<re2::StringPiece> found(static_cast<std::size_t>(groups));
  if (!regex_->Match(output, 0, output.size(), re2::RE2::UNANCHORED, found.data(), groups))
    return std::nullopt;
  RateLimitHit hit;
  if (reset_group_) {
    const re2::StringPiece group = found[static_cast<std::size_t>(*reset_group_)];
    if (group.data() != nullptr) {
      const std::string_view text =
          validation::trim_white_space(std::string_view(group.data(), group.size()));
      hit.reset_at_ms = read_reset_time(text, format_, now_ms);
    }
  }
  return hit;
}

}  // namespace kavo::domain
