// The table of the core's answers that the web client's in-memory backend
// is held to (testdata/backend-answers.json), for the doors' tests that run
// it over a real core. A case marked `"door": "window"` is the window's
// alone; `"$port"` stands for a port another program holds, which a
// `holdPort` step takes.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace kavo::backend::testing {

// Read once, when the cases are listed; a table that does not read lists none.
inline const json::Value& backend_answers(const char* path) {
  static const json::Value read = [path] {
    std::string text;
    if (std::FILE* f = std::fopen(path, "rb")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
      std::fclose(f);
    }
    auto parsed = json::parse(text);
    return parsed && parsed->kind() == json::Value::Kind::Object ? std::move(*parsed) : json::Value();
  }();
  return read;
}

// The indexes of the cases a door serves.
inline std::vector<std::size_t> answer_cases(const json::Value& table, bool window) {
  std::vector<std::size_t> out;
  const json::Value* cases = table.find("cases");
  if (!cases || cases->kind() != json::Value::Kind::Array) return out;
  for (std::size_t i = 0; i < cases->as_array().size(); ++i) {
    const json::Value* door = cases->as_array()[i].find("door");
    if ((door && door->kind() == json::Value::Kind::String && door->as_string() == "window") == window)
      out.push_back(i);
  }
  return out;
}

// `text` with the held port in place of "$port", a whole value or inside a text.
inline std::string with_port(std::string text, unsigned port) {
  const std::string number = std::to_string(port);
  for (std::size_t at; (at = text.find("\"$port\"")) != std::string::npos;) text.replace(at, 7, number);
  for (std::size_t at; (at = text.find("$port")) != std::string::npos;) text.replace(at, 5, number);
  return text;
}

// Where `got` differs from what `want` states (an object may carry more
// members), or "" when it holds it all.
inline std::string answer_mismatch(const json::Value& want, const json::Value& got, const std::string& at) {
  using Kind = json::Value::Kind;
  const auto text = [](const json::Value& v) { return json::write_compact(v); };
  if (want.kind() == Kind::Object) {
    if (got.kind() != Kind::Object) return at + ": " + text(got) + " is no object";
    for (const auto& m : want.as_object()) {
      const std::string here = at + "." + std::string(m.first);
      const json::Value* member = got.find(m.first);
      if (!member) return here + " is missing";
      if (auto wrong = answer_mismatch(m.second, *member, here); !wrong.empty()) return wrong;
    }
    return "";
  }
  if (want.kind() == Kind::Array) {
    if (got.kind() != Kind::Array || got.as_array().size() != want.as_array().size())
      return at + ": " + text(got) + " is not a list of " + std::to_string(want.as_array().size());
    for (std::size_t i = 0; i < want.as_array().size(); ++i)
      if (auto wrong = answer_mismatch(want.as_array()[i], got.as_array()[i], at + "[" + std::to_string(i) + "]");
          !wrong.empty())
        return wrong;
    return "";
  }
  return want == got ? "" : at + ": " + text(got) + " is not " + text(want);
}

}  // namespace kavo::backend::testing
