#include "domain/error.hpp"

#include <fmt/core.h>

#include "base/error_enum_format.hpp"
#include "base/overloaded.hpp"
#include "json/writer.hpp"

namespace kavo::domain {

namespace {

std::string quoted(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

}  // namespace

KAVO_ERROR_MESSAGE(DomainError)

std::string debug_string(const DomainError& e) {
  using E = DomainError;
  return std::visit(
      Overloaded{
          [](const E::EmptyField& v) {
            return fmt::format("EmptyField {{ field: {} }}", quoted(v.field.text()));
          },
          [](const E::PathNotAbsolute& v) {
            return fmt::format("PathNotAbsolute {{ path: {} }}", quoted(v.path));
          },
          [](const E::PathNotRelativeSafe& v) {
            return fmt::format("PathNotRelativeSafe {{ path: {} }}", quoted(v.path));
          },
          [](const E::InvalidEnvVar& v) {
            return fmt::format("InvalidEnvVar {{ value: {} }}", quoted(v.value));
          },
          [](const E::InvalidPort& v) { return fmt::format("InvalidPort {{ port: {} }}", v.port); },
          [](const E::InvalidPtySize& v) {
            return fmt::format("InvalidPtySize {{ rows: {}, cols: {} }}", v.rows, v.cols);
          },
          [](const E::SyncRequiresTemplate&) { return std::string("SyncRequiresTemplate"); },
          [](const E::InconsistentManifest& v) {
            return fmt::format("InconsistentManifest {{ reason: {} }}", quoted(v.reason));
          },
          [](const E::InvalidSlug& v) {
            return fmt::format("InvalidSlug {{ value: {} }}", quoted(v.value));
          },
          [](const E::Invariant& v) { return fmt::format("Invariant({})", quoted(v.text)); },
      },
      e.value);
}

}  // namespace kavo::domain
