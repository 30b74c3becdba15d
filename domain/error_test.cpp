#include "domain/error.hpp"

#include <gtest/gtest.h>

namespace kavo::domain {
namespace {

TEST(DomainError, MessageAndDebugDumpOfEveryVariant) {
  using E = DomainError;
  struct Case {
    DomainError error;
    std::string message;
    std::string debug;
  };
  const Case cases[] = {
      {E::EmptyField{"agent.name"}, "field `agent.name` must not be empty",
       R"(EmptyField { field: "agent.name" })"},
      {E::PathNotAbsolute{"rel/x"}, "path `rel/x` must be absolute",
       R"(PathNotAbsolute { path: "rel/x" })"},
      {E::PathNotRelativeSafe{""}, "path `` must be relative and must not contain `..`",
       R"(PathNotRelativeSafe { path: "" })"},
      {E::InvalidEnvVar{"MY-VAR"}, "`MY-VAR` is not a valid environment variable identifier",
       R"(InvalidEnvVar { value: "MY-VAR" })"},
      {E::InvalidPort{70000}, "ssh port must be in 1..=65535, got 70000",
       "InvalidPort { port: 70000 }"},
      {E::InvalidPtySize{0, 80}, "pty size must have rows>0 and cols>0, got rows=0 cols=80",
       "InvalidPtySize { rows: 0, cols: 80 }"},
      {E::SyncRequiresTemplate{}, "a synchronized agent must originate from a template",
       "SyncRequiresTemplate"},
      {E::InconsistentManifest{"duplicate md_path `a.md`"},
       "manifest entry inconsistent: duplicate md_path `a.md`",
       R"(InconsistentManifest { reason: "duplicate md_path `a.md`" })"},
      {E::InvalidSlug{"Bad Slug"}, "`Bad Slug` is not a valid kebab-case slug",
       R"(InvalidSlug { value: "Bad Slug" })"},
      {E::Invariant{"modelServer.model.path must be absolute"},
       "invariant violated: modelServer.model.path must be absolute",
       R"(Invariant("modelServer.model.path must be absolute"))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(debug_string(c.error), c.debug);
  }
}

TEST(DomainError, PayloadIsPrintedVerbatimInTheMessageAndEscapedInTheDump) {
  const DomainError e = DomainError::PathNotAbsolute{"  a\"b\n"};
  EXPECT_EQ(e.message(), "path `  a\"b\n` must be absolute");
  EXPECT_EQ(debug_string(e), R"(PathNotAbsolute { path: "  a\"b\n" })");
}

}  // namespace
}  // namespace kavo::domain
