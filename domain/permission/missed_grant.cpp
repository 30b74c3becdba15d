#include "domain/permission/missed_grant.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

namespace kavo::domain {

namespace {

bool reads(const PathGrant& g) {
  return g.access.has(PathAccess::kRead) || g.access.has(PathAccess::kWrite);
}
bool writes(const PathGrant& g) {
  return g.access.has(PathAccess::kWrite) || g.access.has(PathAccess::kWriteOnly);
}

// One form of a plan: its grants, handled rights and, with a private
// view, its carve-outs.
bool form_grants(const SandboxPlan& plan, const std::vector<PathGrant>& grants, PathAccess handled,
                 bool carves, std::string_view path, bool write) {
  const auto any = [&](auto&& pred) { return std::any_of(grants.begin(), grants.end(), pred); };
  if (carves)
    for (const CarveOut& c : plan.carve_outs)
      if (c.pattern.empty() && path_within(c.path, path) &&
          (write || c.access.has(PathAccess::kRead)))
        return false;
  if (!write) {
    if (!handled.has(PathAccess::kRead)) return true;
    return any([&](const PathGrant& g) { return reads(g) && path_within(g.path, path); });
  }
  for (const std::string& kept : plan.read_only)
    if (path_within(kept, path) && !any([&](const PathGrant& g) {
          return writes(g) && path_within(kept, g.path) && path_within(g.path, path);
        }))
      return false;
  if (!handled.has(PathAccess::kWrite)) return true;
  return any([&](const PathGrant& g) { return writes(g) && path_within(g.path, path); });
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool letter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// `word` in the lowered `line`, not as part of a longer word.
bool has_word(std::string_view line, std::string_view word) {
  for (std::size_t at = line.find(word); at != std::string_view::npos;
       at = line.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    if ((at == 0 || !letter(line[at - 1])) && (end == line.size() || !letter(line[end])))
      return true;
  }
  return false;
}

template <std::size_t N>
bool has_any(std::string_view line, const std::string_view (&words)[N]) {
  return std::any_of(std::begin(words), std::end(words),
                     [&](std::string_view w) { return has_word(line, w); });
}

constexpr std::string_view kRefusals[] = {"permission denied",       "eacces",       "eperm",
                                          "operation not permitted", "not readable", "not writable",
                                          "read-only file system",   "erofs"};
// Checked first: "read-only file system" speaks of writing.
constexpr std::string_view kWriting[] = {"not writable", "read-only file system",
                                         "erofs",        "mkdir",
                                         "create",       "creating",
                                         "touch",        "remove",
                                         "unlink",       "rmdir",
                                         "rename",       "symlink",
                                         "link",         "copyfile",
                                         "write",        "writing",
                                         "save",         "saving",
                                         "move"};
constexpr std::string_view kReading[] = {"not readable", "read",    "reading",
                                         "scandir",      "opendir", "listing"};

// Terminal control sequences become blanks, so that a path printed in
// colour stands on its own.
std::string without_controls(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      i += 2;
      while (i < bytes.size() && (bytes[i] < 0x40 || bytes[i] > 0x7e)) ++i;
      out += ' ';
    } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == ']') {
      while (i < bytes.size() && bytes[i] != '\a' && !(bytes[i] == '\\' && bytes[i - 1] == '\x1b'))
        ++i;
      out += ' ';
    } else if (c == '\x1b') {
      ++i;
      out += ' ';
    } else if (c == '\r') {
      out += '\n';
    } else {
      out += c;
    }
  }
  return out;
}

bool opens_path(char c) {
  return c == ' ' || c == '\t' || c == '\'' || c == '"' || c == '`' || c == '(' || c == '=' ||
         c == '<' || c == '[' || c == ',';
}
bool closes_path(char c) {
  return c == ' ' || c == '\t' || c == '\'' || c == '"' || c == '`' || c == ')' || c == ']' ||
         c == ',' || c == ';' || c == ':' || c == '>';
}

bool has_dot_part(std::string_view path) {
  for (std::size_t at = 0; at < path.size();) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (part == "." || part == "..") return true;
    at = end + 1;
  }
  return false;
}

// Where the first refusal word of the lowered `line` stands.
std::optional<std::pair<std::size_t, std::size_t>> refusal_at(std::string_view line) {
  std::optional<std::pair<std::size_t, std::size_t>> first;
  for (const std::string_view word : kRefusals)
    for (std::size_t at = line.find(word); at != std::string_view::npos;
         at = line.find(word, at + 1)) {
      const std::size_t end = at + word.size();
      if ((at > 0 && letter(line[at - 1])) || (end < line.size() && letter(line[end]))) continue;
      if (!first || at < first->first) first = std::pair{at, end};
      break;
    }
  return first;
}

// The absolute path of a line nearest its refusal (a shell names its own
// script before the file it could not create), as printed; none when
// there is none or the nearest cannot be judged.
std::optional<std::string> refused_path(std::string_view line,
                                        std::pair<std::size_t, std::size_t> refusal) {
  std::optional<std::string_view> nearest;
  std::size_t best = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '/' || (i > 0 && !opens_path(line[i - 1]))) continue;
    std::size_t end = i;
    while (end < line.size() && !closes_path(line[end])) ++end;
    const std::size_t distance = i >= refusal.second    ? i - refusal.second
                                 : refusal.first >= end ? refusal.first - end
                                                        : 0;
    if (distance < best) {
      best = distance;
      nearest = line.substr(i, end - i);
    }
    i = end;
  }
  if (!nearest) return std::nullopt;
  std::string_view path = *nearest;
  // "//" begins no path of a program's own: a URL's host, a comment.
  if (path.starts_with("//")) return std::nullopt;
  while (path.size() > 1 && (path.back() == '.' || path.back() == '/')) path.remove_suffix(1);
  if (path.size() <= 1 || has_dot_part(path)) return std::nullopt;
  return std::string(path);
}

}  // namespace

bool plan_grants(const SandboxPlan& plan, std::string_view path, PathAccess access) {
  if (!plan.restricts()) return true;
  const bool write = access.has(PathAccess::kWrite) || access.has(PathAccess::kWriteOnly);
  if (form_grants(plan, plan.grants, plan.handled, true, path, write)) return true;
  return plan.without_view && form_grants(plan, plan.without_view->grants,
                                          plan.without_view->handled, false, path, write);
}

std::vector<MissedGrant> missed_grants(const SandboxPlan& plan, std::string_view output,
                                       std::size_t limit) {
  std::vector<MissedGrant> missed;
  if (!plan.restricts()) return missed;
  const std::string text = without_controls(output);
  for (std::size_t at = 0; at < text.size() && missed.size() < limit;) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(at, end - at);
    at = end + 1;
    const std::string low = lowered(line);
    const auto refusal = refusal_at(low);
    if (!refusal) continue;
    const std::optional<std::string> path = refused_path(line, *refusal);
    if (!path) continue;
    const PathAccess read{PathAccess::kRead};
    const PathAccess write{PathAccess::kWrite};
    std::optional<PathAccess> lacked;
    if (has_any(low, kWriting)) {
      if (!plan_grants(plan, *path, write)) lacked = write;
    } else if (has_any(low, kReading)) {
      if (!plan_grants(plan, *path, read)) lacked = read;
    } else if (!plan_grants(plan, *path, read)) {
      lacked = read;
    } else if (!plan_grants(plan, *path, write)) {
      lacked = write;
    }
    if (!lacked) continue;
    MissedGrant grant{*path, *lacked};
    if (std::find(missed.begin(), missed.end(), grant) == missed.end())
      missed.push_back(std::move(grant));
  }
  return missed;
}

std::string missed_grants_text(const std::vector<MissedGrant>& missed) {
  std::string text;
  for (const MissedGrant& m : missed) {
    if (!text.empty()) text += "; ";
    text += "its confinement does not let it ";
    text += m.access.has(PathAccess::kRead) ? "read " : "write ";
    text += m.path;
    text += " (not granted)";
  }
  return text;
}

}  // namespace kavo::domain
