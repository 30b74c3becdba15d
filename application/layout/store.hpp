// A project's named pane layouts: the document `.kavoi/layouts.json`, its
// migration from the single legacy layout `.kavoi/layout.json` (only ever
// read), and the one way to change it.
//
// Every read-change-write of one project's document goes through
// `update_doc`, which holds that document's lock from the read to the
// write, so simultaneous edits never lose each other; `resolve_doc` takes
// the same lock, as it may write a migrated document.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "application/error.hpp"
#include "application/project/meta.hpp"
#include "domain/ids.hpp"
#include "domain/layout/tree.hpp"
#include "json/declare.hpp"

namespace kavo::domain {
class FileSystem;
struct Project;
}  // namespace kavo::domain

namespace kavo::application {

enum class LayoutKind : std::uint8_t { Terminal, GitGraph };

struct NamedLayout {
  domain::LayoutId id;
  std::string name;
  LayoutKind kind = LayoutKind::Terminal;
  domain::layout::LayoutTree tree;

  friend bool operator==(const NamedLayout&, const NamedLayout&) = default;
};

struct LayoutsDoc {
  std::uint32_t version = 1;
  domain::LayoutId active_id;
  std::vector<NamedLayout> layouts;

  // The first layout with the id.
  const NamedLayout* find(domain::LayoutId id) const;
  NamedLayout* find_mut(domain::LayoutId id);
  // The requested id when a layout has it, else the active id.
  domain::LayoutId resolve_existing_id(std::optional<domain::LayoutId> requested) const;
  // Not empty, the active id names a layout, and every tree validates.
  bool is_valid() const;

  friend bool operator==(const LayoutsDoc&, const LayoutsDoc&) = default;
};

KAVO_JSON_CODEC(LayoutKind);
KAVO_JSON_CODEC(NamedLayout);
KAVO_JSON_CODEC(LayoutsDoc);

std::string layouts_path(const domain::Project& project);
std::string legacy_path(const domain::Project& project);

// One empty leaf with a fresh node id.
domain::layout::LayoutTree default_tree();
// Version 1, one terminal layout, active.
LayoutsDoc doc_with(domain::LayoutId id, std::string name, domain::layout::LayoutTree tree);

// The project's usable document. Without one a "Default" document (the
// legacy tree, or the default tree) is written and returned. A read failure
// other than a missing file is returned and nothing is written; a document
// that does not parse or is unusable is first kept beside it as
// `layouts.json.bad`, so no named layout is lost silently.
AppResult<LayoutsDoc> resolve_doc(domain::FileSystem& fs, const domain::Project& project);

// What `resolve_doc` would answer, for a caller that only reads: the
// migrated or default document is built in memory, and nothing is written,
// kept aside or made.
AppResult<LayoutsDoc> read_doc(domain::FileSystem& fs, const domain::Project& project);

// Writes the document whole (creating `.kavoi`).
AppResult<void> persist_doc(domain::FileSystem& fs, const domain::Project& project,
                            const LayoutsDoc& doc);

// The tree of the legacy file when it reads and validates.
std::optional<domain::layout::LayoutTree> read_legacy_tree(domain::FileSystem& fs,
                                                           const domain::Project& project);

// Resolves the document, lets `change` edit it, and writes it when
// `change` succeeds, all under the document's lock. Answers the document
// as written; a failed change writes nothing.
AppResult<LayoutsDoc> update_doc(domain::FileSystem& fs, const domain::Project& project,
                                 const std::function<AppResult<void>(LayoutsDoc&)>& change);

// As update_doc, writing only when `change` answers true.
AppResult<LayoutsDoc> update_doc_if(domain::FileSystem& fs, const domain::Project& project,
                                    const std::function<AppResult<bool>(LayoutsDoc&)>& change);

}  // namespace kavo::application
