#include "base/error_enum.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/error_enum_format.hpp"
#include "base/result.hpp"

namespace kavo {
namespace {

struct StoreFault {
  struct NotFound {
    static constexpr std::string_view kText = "not found";
    static constexpr std::string_view kCode = "NOT_FOUND";
  };
  struct VersionConflict {
    static constexpr std::string_view kText = "version conflict: expected {}, actual {}";
    static constexpr std::string_view kCode = "CONFLICT";
    std::uint64_t expected = 0, actual = 0;
  };
  struct Io {
    static constexpr std::string_view kText = "io failed: {} ({{literal}})";
    static constexpr std::string_view kCode = "IO";
    std::string text;
  };
  KAVO_ERROR_ENUM(StoreFault, NotFound, VersionConflict, Io);
};
KAVO_ERROR_MESSAGE(StoreFault)

// Another enumeration, reached from StoreFault by a free function.
struct UseCaseFault {
  struct Store {
    static constexpr std::string_view kText = "store: {}";
    std::string text;
  };
  struct Input {
    static constexpr std::string_view kText = "bad input: {}";
    std::string text;
  };
  KAVO_ERROR_ENUM(UseCaseFault, Store, Input);
};
KAVO_ERROR_MESSAGE(UseCaseFault)

UseCaseFault error_from(std::type_identity<UseCaseFault>, const StoreFault& e) {
  return UseCaseFault::Store{e.message()};
}

static_assert(detail::placeholder_count("a {} b {:>4} {{c}} }} {}") == 3);
static_assert(detail::field_count<StoreFault::NotFound>() == 0);
static_assert(detail::field_count<StoreFault::VersionConflict>() == 2);

TEST(ErrorEnum, MessageCodeAndEqualityFollowTheAlternativeAndItsFields) {
  using E = StoreFault;
  struct Case {
    StoreFault error;
    std::string message;
    std::string_view code;
  };
  const Case cases[] = {
      {E::NotFound{}, "not found", "NOT_FOUND"},
      {E::VersionConflict{3, 18446744073709551615u},
       "version conflict: expected 3, actual 18446744073709551615", "CONFLICT"},
      {E::Io{"disk {full}"}, "io failed: disk {full} ({literal})", "IO"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(code_of(c.error), c.code);
  }
  EXPECT_EQ(StoreFault(E::VersionConflict{1, 2}), StoreFault(E::VersionConflict{1, 2}));
  EXPECT_NE(StoreFault(E::VersionConflict{1, 2}), StoreFault(E::VersionConflict{2, 1}));
  EXPECT_NE(StoreFault(E::Io{"x"}), StoreFault(E::Io{"y"}));
  EXPECT_NE(StoreFault(E::NotFound{}), StoreFault(E::Io{""}));
}

Result<std::uint64_t, StoreFault> load(int n) {
  if (n < 0) return std::unexpected(StoreFault::VersionConflict{1, 2});
  return static_cast<std::uint64_t>(n);
}

Result<std::uint64_t, StoreFault> load_twice(int n) {
  const std::uint64_t a = KAVO_TRY(load(n));
  return a + KAVO_TRY(load(n));
}

Result<void, UseCaseFault> check(int n) {
  KAVO_TRY(load(n));
  return {};
}

Result<std::string, UseCaseFault> describe(int n) {
  // Same error type: passed on unchanged.
  KAVO_TRY(check(n));
  return "ok";
}

TEST(KavoTry, YieldsTheValueOrReturnsTheErrorConverted) {
  EXPECT_EQ(load_twice(4).value(), 8u);
  EXPECT_EQ(load_twice(-1).error(), StoreFault(StoreFault::VersionConflict{1, 2}));
  EXPECT_TRUE(check(1).has_value());
  EXPECT_EQ(check(-1).error(),
            UseCaseFault(UseCaseFault::Store{"version conflict: expected 1, actual 2"}));
  EXPECT_EQ(describe(-1).error().message(), "store: version conflict: expected 1, actual 2");
  EXPECT_EQ(describe(0).value(), "ok");
}

}  // namespace
}  // namespace kavo
