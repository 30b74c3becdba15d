// The window's own records: the focused project and the event of its
// change, and the view windows' lifecycle event and answers.
#pragma once

#include <optional>
#include <string>

#include "json/declare.hpp"

namespace kavo::backend::dto {

struct FocusedProjectDto {
  std::string id;
  std::string name;
  std::string root;
  friend bool operator==(const FocusedProjectDto&, const FocusedProjectDto&) = default;
};

// The payload of "focused-project://changed"; `project` is always written.
struct FocusedProjectChangedEventDto {
  std::optional<FocusedProjectDto> project;
  friend bool operator==(const FocusedProjectChangedEventDto&,
                         const FocusedProjectChangedEventDto&) = default;
};

struct ViewWindowLifecycleEventDto {
  std::string kind;
  std::string panel;
  std::string label;
  friend bool operator==(const ViewWindowLifecycleEventDto&,
                         const ViewWindowLifecycleEventDto&) = default;
};

struct OpenViewWindowResponseDto {
  std::string label;
  std::string url;
  bool already_open = false;
  friend bool operator==(const OpenViewWindowResponseDto&,
                         const OpenViewWindowResponseDto&) = default;
};

struct CloseViewWindowResponseDto {
  std::string label;
  bool closed = false;
  friend bool operator==(const CloseViewWindowResponseDto&,
                         const CloseViewWindowResponseDto&) = default;
};

KAVO_JSON_CODEC(FocusedProjectDto);
KAVO_JSON_CODEC(FocusedProjectChangedEventDto);
KAVO_JSON_CODEC(ViewWindowLifecycleEventDto);
KAVO_JSON_CODEC(OpenViewWindowResponseDto);
KAVO_JSON_CODEC(CloseViewWindowResponseDto);

}  // namespace kavo::backend::dto
