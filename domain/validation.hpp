// The checks that record constructors run before they accept a value, and
// the text helpers they share. Texts are read as UTF-8; white space is the
// Unicode White_Space property throughout.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "domain/error.hpp"

namespace kavo::domain::validation {

// Fails with EmptyField naming `field` when `value` holds nothing but white
// space. The value is not changed: callers that keep it trimmed trim it.
std::expected<void, DomainError> non_empty(std::string_view value, FieldPath field);

// Fails with PathNotRelativeSafe when `path` cannot be joined safely under
// a folder the system owns: empty, rooted, drive-prefixed or holding a `..`
// component (with either separator).
std::expected<void, DomainError> relative_safe(std::string_view path);

// Fails with InvalidEnvVar unless `name` is [A-Za-z_][A-Za-z0-9_]*.
std::expected<void, DomainError> valid_env_var(std::string_view name);

// The two rules for absolute paths, both blind to the host system so that
// stored records read the same everywhere:
// a project root: "/" first, a "\\\\" (UNC) prefix, or a drive letter, ":" and
// either separator;
bool is_absolute_slash_unc_or_drive(std::string_view path);
// a model file: either separator first, or a drive letter, ":" and either
// separator. Nothing is trimmed: a leading blank makes a path relative.
bool is_absolute_any_separator_or_drive(std::string_view path);

bool is_white_space(char32_t c);
// `text` without leading and trailing white space. Each end is read from
// its side only, so trimming a long line costs what the white space does.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_start_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);
bool contains_white_space(std::string_view text);
// Unicode scalar values in `text`; a byte that is not valid UTF-8 counts as one.
std::size_t count_chars(std::string_view text);

}  // namespace kavo::domain::validation
