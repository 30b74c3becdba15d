// Table rows for the wire record tests: a response value against its two
// written texts, a request text against the record it reads as or the
// reader's message.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/dto/wire.hpp"
#include "json/json.hpp"

namespace kavo::backend::dto::testing {

struct ResponseRow {
  std::string name;
  // Desktop text, remote text.
  std::function<std::pair<std::string, std::string>()> render;
  std::string desktop;
  std::string remote;
};

template <class T>
ResponseRow response(std::string name, T value, std::string desktop, std::string remote) {
  return {std::move(name),
          [value = std::move(value)] {
            auto remote_text = remote_json(value);
            return std::pair{desktop_json(value),
                             remote_text ? *remote_text : "error: " + remote_text.error().text()};
          },
          std::move(desktop), std::move(remote)};
}

inline void check_responses(const std::vector<ResponseRow>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto [desktop, remote] = row.render();
    EXPECT_EQ(desktop, row.desktop);
    EXPECT_EQ(remote, row.remote);
  }
}

// Reads a request as a door does: the text parsed into a tree whose keys
// are sorted, the last of a repeated key kept.
template <class T>
std::expected<T, std::string> read_request(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return std::unexpected("not JSON: " + tree.error().text());
  tree->sort_keys();
  auto out = json::read_tree<T>(*tree);
  if (!out) return std::unexpected(out.error().text());
  return std::move(*out);
}

struct RequestRow {
  std::string name;
  std::string text;
  // Empty when the text reads as expected, else what went wrong.
  std::function<std::string(std::string_view)> check;
};

template <class T>
RequestRow reads(std::string name, std::string text, T expected) {
  return {std::move(name), std::move(text), [expected = std::move(expected)](std::string_view t) {
            auto got = read_request<T>(t);
            if (!got) return "refused: " + got.error();
            if (!(*got == expected)) return "read another value: " + json::write_compact(*got);
            return std::string();
          }};
}

template <class T>
RequestRow refuses(std::string name, std::string text, std::string message) {
  return {std::move(name), std::move(text), [message = std::move(message)](std::string_view t) {
            auto got = read_request<T>(t);
            if (got) return "read: " + json::write_compact(*got);
            if (got.error() != message) return "refused with: " + got.error();
            return std::string();
          }};
}

inline void check_requests(const std::vector<RequestRow>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + ": " + row.text);
    EXPECT_EQ(row.check(row.text), "");
  }
}

}  // namespace kavo::backend::dto::testing
