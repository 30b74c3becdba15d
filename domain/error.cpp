#include "domain/error.hpp"

#include <fmt/format.h>

#include "domain/overloaded.hpp"
#include "json/writer.hpp"

namespace kavo::domain {

namespace {

std::string quoted(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

}  // namespace

std::string DomainError::message() const {
  using E = DomainError;
  return std::visit(
      Overloaded{
          [](const E::EmptyField& e) {
            return fmt::format("field `{}` must not be empty", e.field.text());
          },
          [](const E::PathNotAbsolute& e) {
            return fmt::format("path `{}` must be absolute", e.path);
          },
          [](const E::PathNotRelativeSafe& e) {
            return fmt::format("path `{}` must be relative and must not contain `..`", e.path);
          },
          [](const E::InvalidEnvVar& e) {
            return fmt::format("`{}` is not a valid environment variable identifier", e.value);
          },
          [](const E::InvalidPort& e) {
            return fmt::format("ssh port must be in 1..=65535, got {}", e.port);
          },
          [](const E::InvalidPtySize& e) {
            return fmt::format("pty size must have rows>0 and cols>0, got rows={} cols={}", e.rows,
                               e.cols);
          },
          [](const E::SyncRequiresTemplate&) {
            return std::string("a synchronized agent must originate from a template");
          },
          [](const E::InconsistentManifest& e) {
            return fmt::format("manifest entry inconsistent: {}", e.reason);
          },
          [](const E::InvalidSlug& e) {
            return fmt::format("`{}` is not a valid kebab-case slug", e.value);
          },
          [](const E::Invariant& e) { return fmt::format("invariant violated: {}", e.text); },
      },
      value);
}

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
