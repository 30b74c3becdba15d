#include "json/value.hpp"

#include <algorithm>

namespace kavo::json {

Value::Value(const Value& other) {
  switch (other.kind_) {
    case Kind::String: ::new (&u_.s) std::string(other.u_.s); break;
    case Kind::Array: ::new (&u_.a) json::Array(other.u_.a); break;
    case Kind::Object: ::new (&u_.o) json::Object(other.u_.o); break;
    default: u_.u = other.u_.u; break;
  }
  kind_ = other.kind_;
}

void Value::take_held(Value& other) noexcept {
  switch (kind_) {
    case Kind::String:
      ::new (&u_.s) std::string(std::move(other.u_.s));
      other.u_.s.~basic_string();
      break;
    case Kind::Array:
      ::new (&u_.a) json::Array(std::move(other.u_.a));
      other.u_.a.~Array();
      break;
    case Kind::Object:
      ::new (&u_.o) json::Object(std::move(other.u_.o));
      other.u_.o.~Object();
      break;
    default: break;
  }
}

void Value::release_held() noexcept {
  switch (kind_) {
    case Kind::String: u_.s.~basic_string(); break;
    case Kind::Array: u_.a.~Array(); break;
    case Kind::Object: u_.o.~Object(); break;
    default: break;
  }
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.u_.b == b.u_.b;
    case Value::Kind::Unsigned: return a.u_.u == b.u_.u;
    case Value::Kind::Signed: return a.u_.i == b.u_.i;
    case Value::Kind::Float: return a.u_.f == b.u_.f;
    case Value::Kind::String: return a.u_.s == b.u_.s;
    case Value::Kind::Array: return a.u_.a == b.u_.a;
    case Value::Kind::Object: return a.u_.o == b.u_.o;
  }
  return false;
}

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::Object) return nullptr;
  const auto& members = as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

void Value::sort_keys() {
  if (kind() == Kind::Array) {
    for (auto& v : as_array()) v.sort_keys();
    return;
  }
  if (kind() != Kind::Object) return;
  auto& members = as_object();
  // Stable, so that among equal keys the one read last stays last. Objects
  // are small: an insertion sort in place, without the merge sort's buffer.
  const auto before = [](const Member& a, const Member& b) { return a.first < b.first; };
  if (members.size() <= 32) {
    for (std::size_t i = 1; i < members.size(); ++i) {
      if (!before(members[i], members[i - 1])) continue;
      Member m = std::move(members[i]);
      std::size_t j = i;
      for (; j > 0 && before(m, members[j - 1]); --j) members[j] = std::move(members[j - 1]);
      members[j] = std::move(m);
    }
  } else {
    std::stable_sort(members.begin(), members.end(), before);
  }
  // Of each run of equal keys only the last member stays.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (kept != 0 && members[kept - 1].first == members[i].first)
      members[kept - 1].second = std::move(members[i].second);
    else if (kept++ != i)
      members[kept - 1] = std::move(members[i]);
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
  for (auto& m : members) m.second.sort_keys();
}

}  // namespace kavo::json
