// Line-based edits of a Codex `config.toml` that users and the program
// itself may also edit: the application's own tables, trust entries and
// top-level keys are replaced, every other line stays where it is. No TOML
// parser is involved, so any text goes in (invalid TOML, a lone CR, NUL,
// bytes that are not UTF-8) and nothing fails.
//
// Lines end at "\n" (a "\r" just before it goes with it; lines kept come
// back with plain "\n"). A table's section is its header line and the lines
// after it up to the next line whose trimmed form starts with "[" and is not
// that header. Trimming removes Unicode White_Space.
//
//   std::string text = codex_config_toml(existing, wiring.to_config_toml(), run_dir, root);
//   text = merge_managed_toml(text, tables, keys, projector_body);
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavo::application {

inline constexpr std::string_view kMcpTableName = "mcp_servers.kavo";

// `existing` and `block`, each trimmed at the end, one empty line between
// them, and one "\n" after.
std::string append_block(std::string_view existing, std::string_view block);

// `body` without any section of the table `name`, then `block` appended.
std::string replace_toml_table(std::string_view body, std::string_view name,
                               std::string_view block);

// `body` unchanged when a line is already `path`'s trust header, whatever
// its section holds; else with `[projects."<path>"]` and
// `trust_level = "trusted"` appended. The path is escaped as a TOML basic
// string, U+007F included.
std::string ensure_codex_trust(std::string_view body, std::string_view path);

// The new text of the file: the managed `[mcp_servers.kavo]` table
// replaced, trust entries for the run folder and the project root ensured,
// one final "\n". `existing` is none for an absent file.
std::string codex_config_toml(const std::optional<std::string_view>& existing,
                              std::string_view managed, std::string_view run_dir,
                              std::string_view project_root);

// `body` with the listed tables and top-level keys exactly as `managed`
// holds them, every other line kept: a table replaces its old sections and
// goes to the end; a key (its name, blanks, "=") replaces its first
// top-level line in place, its later ones dropped, or, when there is none,
// goes to the top. A listed name that `managed` does not hold (a key only
// below its first header) is Kavo's no longer: its sections or top-level
// lines are taken out. Ends with "\n".
std::string merge_managed_toml(std::string_view body, std::span<const std::string> tables,
                               std::span<const std::string> keys, std::string_view managed);

}  // namespace kavo::application
