#include "infrastructure/conversation_log/handoff.hpp"

#include <utility>

#include "base/uuid.hpp"
#include "domain/validation.hpp"
#include "domain/work/text.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/document.hpp"

namespace kavo::infrastructure {

namespace document = store::document;

namespace {

constexpr std::string_view kNoOpening = "front-matter ouvrant `---` absent";
constexpr std::string_view kNoUpTo = "clé `upTo` absente du front-matter";
constexpr std::string_view kNoColon = "ligne de front-matter sans `:`";
constexpr std::string_view kBadUpTo = "`upTo` n'est pas un UUID valide";
constexpr std::string_view kNoClosing = "front-matter fermant `---` absent";

bool has_line_break(std::string_view text) {
  return text.find_first_of("\n\r\v\f") != std::string_view::npos ||
         text.find("\u0085") != std::string_view::npos ||
         text.find("\u2028") != std::string_view::npos ||
         text.find("\u2029") != std::string_view::npos;
}

}  // namespace

Result<domain::Handoff, std::string> parse_handoff(std::string_view text) {
  if (!text.starts_with("---\n")) return std::unexpected(std::string(kNoOpening));
  std::string_view rest = text.substr(4);
  std::optional<domain::TurnId> up_to;
  std::optional<std::string> objective;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    if (line == "---") {
      if (!up_to) return std::unexpected(std::string(kNoUpTo));
      return domain::Handoff{std::string(rest), std::move(objective), *up_to};
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::unexpected(std::string(kNoColon));
    const auto key = domain::validation::trim_white_space(line.substr(0, colon));
    const auto value = domain::validation::trim_white_space(line.substr(colon + 1));
    if (key == "upTo") {
      auto id = Uuid::parse(value);
      if (!id) return std::unexpected(std::string(kBadUpTo));
      up_to = domain::TurnId::from_uuid(*id);
    } else if (key == "objective") {
      objective = std::string(value);
    }
  }
  return std::unexpected(std::string(kNoClosing));
}

std::string render_handoff(const domain::Handoff& handoff) {
  std::string out = "---\nupTo: " + handoff.up_to.to_string() + "\n";
  if (handoff.objective) {
    out += "objective: ";
    out += has_line_break(*handoff.objective) ? domain::flatten_white_space(*handoff.objective)
                                              : *handoff.objective;
    out += '\n';
  }
  out += "---\n";
  out += handoff.summary;
  return out;
}

FsHandoffStore::FsHandoffStore(std::string_view project_root)
    : root_(document::join(project_root, {".kavoi", "conversations"})) {}

std::string FsHandoffStore::handoff_path(domain::ConversationId conversation) const {
  return document::join(root_, {conversation.to_string(), "handoff.md"});
}

domain::StoreResult<std::optional<domain::Handoff>> FsHandoffStore::load(
    domain::ConversationId conversation) {
  LocalFileSystem fs;
  auto bytes = KAVO_TRY(document::read_bytes(fs, handoff_path(conversation)));
  if (!bytes) return std::optional<domain::Handoff>{};
  if (auto bad = document::utf8_error(*bytes)) return std::unexpected(domain::StoreError::Io{*bad});
  auto handoff = parse_handoff(*bytes);
  if (!handoff)
    return std::unexpected(domain::StoreError::Serialization{"handoff.md: " + handoff.error()});
  return std::optional<domain::Handoff>(std::move(*handoff));
}

domain::StoreResult<void> FsHandoffStore::save(domain::ConversationId conversation,
                                               domain::Handoff handoff) {
  const std::string path = handoff_path(conversation);
  auto held = document::lock(path);
  LocalFileSystem fs;
  return document::write_bytes(fs, document::join(root_, {conversation.to_string()}), path,
                               render_handoff(handoff));
}

}  // namespace kavo::infrastructure
