#include "json/describe.hpp"

#include <fmt/core.h>

#include <stdexcept>

#include "json/writer.hpp"

namespace kavo::json {

std::string Describer::named(std::string_view name, std::string_view owner,
                             const std::function<std::string()>& body) {
  const std::pair<std::string, Way> key{std::string(owner), way_};
  if (auto it = chosen_.find(key); it != chosen_.end()) return it->second;
  const std::string plain(name);
  const std::string read = plain + "In";
  // A type met again inside its own text: its read form is taken to differ,
  // which its text then shows (it names "...In" where the written form
  // names the plain one).
  if (open_.contains(key)) return way_ == Way::Read ? read : plain;
  // Some schemas name a record for refusals ("variant X::Y"); such a record
  // is spelled inside its union, never named.
  if (detail::property(name) != name)
    throw std::logic_error(fmt::format("{} cannot name a TypeScript type: {}", name, owner));
  open_.insert(key);
  std::string text = body();
  open_.erase(key);
  std::string chosen = plain;
  if (way_ == Way::Read) {
    const std::string written = in_way(Way::Written, [&] { return named(name, owner, body); });
    if (types_.at(written).text != text) chosen = read;
  }
  if (auto it = types_.find(chosen); it != types_.end()) {
    if (it->second.text != text)
      throw std::logic_error(
          fmt::format("two types are described as {}: {} and {}", chosen, it->second.owner, owner));
  } else {
    types_.emplace(chosen, Named{std::string(owner), std::move(text)});
  }
  chosen_.emplace(key, chosen);
  return chosen;
}

std::string Describer::gap(std::string_view owner) {
  gaps_.emplace(owner);
  return "unknown";
}

std::string Describer::declarations() const {
  std::string out;
  for (const auto& [name, type] : types_)
    out += fmt::format("export type {} ={}{};\n", name, type.text.starts_with('\n') ? "" : " ",
                       type.text);
  return out;
}

namespace detail {

std::string property(std::string_view key) {
  bool plain = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '$'))
      plain = false;
  return plain ? std::string(key) : literal(key);
}

// A JSON string is a TypeScript string literal too.
std::string literal(std::string_view text) {
  Writer w(Style::Compact);
  w.string(text);
  return w.take();
}

}  // namespace detail

}  // namespace kavo::json
