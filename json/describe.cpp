#include "json/describe.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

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

std::string nullable(std::string type) { return std::move(type) + " | null"; }
std::string array_of(std::string type) { return "Array<" + std::move(type) + ">"; }
std::string record_of(std::string type) { return "Record<string, " + std::move(type) + ">"; }

namespace {

// One member of a record: what may be left out depends on the way. The
// core reads a missing optional or defaulted key as absent or default; it
// leaves a key out of what it writes only when the field says so.
std::string describe_field(Describer& d, const FieldText& f) {
  bool may_lack = false;
  std::string type;
  if (d.way() == Way::Read) {
    may_lack = f.presence != Presence::Required;
    type = f.coded(d);
  } else if (f.omit == Omit::Absent && f.present != nullptr) {
    may_lack = true;
    type = f.present(d);
  } else {
    may_lack = f.omit != Omit::Never;
    type = f.coded(d);
  }
  return property(f.key) + (may_lack ? "?: " : ": ") + type;
}

std::string describe_members(Describer& d, std::span<const FieldText> fields,
                             std::string_view separator,
                             std::initializer_list<std::string_view> unwritten) {
  std::string out;
  for (const FieldText& f : fields) {
    if (d.way() == Way::Written && std::ranges::find(unwritten, f.key) != unwritten.end()) continue;
    if (!out.empty()) out += separator;
    out += describe_field(d, f);
  }
  return out;
}

}  // namespace

std::string describe_record(Describer& d, std::string_view name, std::string_view owner,
                            std::span<const FieldText> fields,
                            std::initializer_list<std::string_view> unwritten) {
  return d.named(name, owner, [&] {
    const std::string members = describe_members(d, fields, ";\n  ", unwritten);
    return members.empty() ? std::string("Record<string, never>") : "{\n  " + members + ";\n}";
  });
}

// Alternatives are spelled inside their union: two unions may each have one
// of the same name.
std::string describe_union(Describer& d, std::string_view name, std::string_view owner,
                           std::string_view tag, std::span<const AlternativeText> alternatives) {
  return d.named(name, owner, [&] {
    std::string out;
    for (const AlternativeText& a : alternatives) {
      const std::string members = describe_members(d, a.fields, "; ", {});
      out += "\n  | { " + property(tag) + ": " + literal(a.name);
      if (!members.empty()) out += "; " + members;
      out += " }";
    }
    return out;
  });
}

std::string describe_names(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += " | ";
    out += literal(name);
  }
  return out;
}

// A JSON string is a TypeScript string literal too.
std::string literal(std::string_view text) {
  Writer w(Style::Compact);
  w.string(text);
  return w.take();
}

}  // namespace detail

}  // namespace kavo::json
