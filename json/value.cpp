#include "json/value.hpp"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "json/layout.hpp"

namespace kavo::json {
namespace detail {
namespace {

constexpr std::size_t round8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// A block of `bytes` after its header; the content's start is returned.
void* new_block(std::size_t bytes, Chunk* chunks, bool owners) {
  void* p = std::malloc(sizeof(Block) + bytes);
  if (p == nullptr) {
    free_chunks(chunks);
    throw std::bad_alloc();
  }
  auto* b = ::new (p) Block{chunks, owners};
  return b + 1;
}

Block* block_of(const void* content) { return static_cast<Block*>(const_cast<void*>(content)) - 1; }

}  // namespace

void free_chunks(Chunk* chunk) noexcept {
  while (chunk != nullptr) {
    Chunk* next = chunk->next;
    std::free(chunk);
    chunk = next;
  }
}

void Arena::grow(std::size_t bytes) {
  const std::size_t size = std::max(next_, bytes + sizeof(Chunk));
  void* p = std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  head_ = ::new (p) Chunk{head_, size};
  at_ = reinterpret_cast<char*>(head_ + 1);
  left_ = size - sizeof(Chunk);
  next_ = std::min<std::size_t>(next_ * 2, std::size_t{1} << 20);
}

Value Layout::root(const RawValue& r, Arena& arena) {
  Value v;
  set(v, r);
  if (v.store() == Store::Inline) return v;
  const std::size_t n = v.size();
  Value out;
  switch (v.kind()) {
    case Kind::String: out = Value(std::string_view(v.u_.s, n)); break;
    case Kind::Array: {
      void* at = new_block(n * sizeof(Value), arena.release(), false);
      auto* first = static_cast<Value*>(at);
      for (std::size_t i = 0; i < n; ++i) set(*::new (first + i) Value(), scalar(v.u_.a[i]));
      out.tag_ = Value::tag(Kind::Array, Store::Owned, n);
      out.u_.a = first;
      break;
    }
    default: {
      void* at = new_block(n * sizeof(Member), arena.release(), false);
      auto* first = static_cast<Member*>(at);
      for (std::size_t i = 0; i < n; ++i)
        set((::new (first + i) Member{v.u_.o[i].first, Value()})->second, scalar(v.u_.o[i].second));
      out.tag_ = Value::tag(Kind::Object, Store::Owned, n);
      out.u_.o = first;
      break;
    }
  }
  // `v` borrowed the content: forgotten, not released.
  v.tag_ = 0;
  return out;
}

Value Layout::adopt(Array& elements) {
  Value out;
  out.tag_ = Value::tag(Kind::Array);
  const std::size_t n = elements.size();
  if (n == 0) return out;
  const bool owners = std::ranges::any_of(elements, [](const Value& e) {
    KAVO_INVARIANT(e.store() != Store::Borrowed, "a builder holds a value of another tree");
    return e.store() == Store::Owned;
  });
  auto* first = static_cast<Value*>(new_block(n * sizeof(Value), nullptr, owners));
  for (std::size_t i = 0; i < n; ++i) {
    set(*::new (first + i) Value(), scalar(elements[i]));
    elements[i].tag_ = 0;
  }
  out.tag_ = Value::tag(Kind::Array, Store::Owned, n);
  out.u_.a = first;
  return out;
}

Value Layout::adopt(Object& members) {
  Value out;
  out.tag_ = Value::tag(Kind::Object);
  const std::size_t n = members.size();
  if (n == 0) return out;
  std::size_t keys = 0;
  bool owners = false;
  for (const ObjectEntry& f : members) {
    KAVO_INVARIANT(f.second.store() != Store::Borrowed, "a builder holds a value of another tree");
    keys += f.first.size();
    owners = owners || f.second.store() == Store::Owned;
  }
  void* at = new_block(n * sizeof(Member) + keys, nullptr, owners);
  auto* first = static_cast<Member*>(at);
  char* key = reinterpret_cast<char*>(first + n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& k = members[i].first;
    if (!k.empty()) std::memcpy(key, k.data(), k.size());
    set((::new (first + i) Member{std::string_view(key, k.size()), Value()})->second,
        scalar(members[i].second));
    members[i].second.tag_ = 0;
    key += k.size();
  }
  out.tag_ = Value::tag(Kind::Object, Store::Owned, n);
  out.u_.o = first;
  return out;
}

// A deep copy lies in one block: the room its content needs, then the copy.
std::size_t Layout::content(const Value& v) {
  if (v.store() == Value::Store::Inline) return 0;
  switch (v.kind()) {
    case Value::Kind::String: return round8(v.size());
    case Value::Kind::Array: {
      std::size_t bytes = v.size() * sizeof(Value);
      for (const Value& e : v.as_array()) bytes += content(e);
      return bytes;
    }
    case Value::Kind::Object: {
      std::size_t bytes = v.size() * sizeof(Member);
      for (const Member& m : v.as_object()) bytes += round8(m.first.size()) + content(m.second);
      return bytes;
    }
    default: return 0;
  }
}

// Copies the content of `from` at `at` onward and points `to` at it.
void Layout::fill(Value& to, const Value& from, char*& at, Value::Store store) {
  to.tag_ = from.tag_;
  to.u_ = from.u_;
  if (from.store() == Value::Store::Inline) return;
  const std::size_t n = from.size();
  to.tag_ = Value::tag(from.kind(), store, n);
  switch (from.kind()) {
    case Value::Kind::String:
      std::memcpy(at, from.u_.s, n);
      to.u_.s = at;
      at += round8(n);
      break;
    case Value::Kind::Array: {
      auto* first = reinterpret_cast<Value*>(at);
      at += n * sizeof(Value);
      for (std::size_t i = 0; i < n; ++i)
        fill(*::new (first + i) Value(), from.u_.a[i], at, Value::Store::Borrowed);
      to.u_.a = first;
      break;
    }
    default: {
      auto* first = reinterpret_cast<Member*>(at);
      at += n * sizeof(Member);
      for (std::size_t i = 0; i < n; ++i) {
        const Member& m = from.u_.o[i];
        char* key = at;
        if (!m.first.empty()) std::memcpy(key, m.first.data(), m.first.size());
        at += round8(m.first.size());
        fill((::new (first + i) Member{std::string_view(key, m.first.size()), Value()})->second,
             m.second, at, Value::Store::Borrowed);
      }
      to.u_.o = first;
      break;
    }
  }
}

}  // namespace detail

Value::Value(std::string_view s) {
  tag_ = tag(Kind::String, Store::Inline, s.size());
  if (s.size() <= kInlineChars) {
    if (!s.empty()) std::memcpy(u_.chars, s.data(), s.size());
    return;
  }
  auto* p = static_cast<char*>(detail::new_block(s.size(), nullptr, false));
  std::memcpy(p, s.data(), s.size());
  u_.s = p;
  tag_ = tag(Kind::String, Store::Owned, s.size());
}

Value::Value(json::Array a) {
  Value made = detail::Layout::adopt(a);
  take(made);
}

Value::Value(json::Object o) {
  Value made = detail::Layout::adopt(o);
  take(made);
}

void Value::copy_from(const Value& other) {
  const std::size_t bytes = detail::Layout::content(other);
  char* at = static_cast<char*>(detail::new_block(bytes, nullptr, false));
  detail::Layout::fill(*this, other, at, Store::Owned);
}

void Value::release_owned() noexcept {
  detail::Block* b = detail::block_of(kind() == Kind::String  ? static_cast<const void*>(u_.s)
                                      : kind() == Kind::Array ? static_cast<const void*>(u_.a)
                                                              : static_cast<const void*>(u_.o));
  if (b->owners) {
    if (kind() == Kind::Array)
      for (std::size_t i = 0; i < size(); ++i) const_cast<Value&>(u_.a[i]).release();
    else
      for (std::size_t i = 0; i < size(); ++i) const_cast<Value&>(u_.o[i].second).release();
  }
  detail::free_chunks(b->chunks);
  std::free(b);
}

json::Array Value::to_array() const {
  const auto elements = as_array();
  return json::Array(elements.begin(), elements.end());
}

json::Object Value::to_object() const {
  json::Object out;
  out.reserve(size());
  for (const Member& m : as_object()) out.emplace_back(std::string(m.first), m.second);
  return out;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return a.u_.b == b.u_.b;
    case Value::Kind::Unsigned: return a.u_.u == b.u_.u;
    case Value::Kind::Signed: return a.u_.i == b.u_.i;
    case Value::Kind::Float: return a.u_.f == b.u_.f;
    case Value::Kind::String: return a.as_string() == b.as_string();
    case Value::Kind::Array: return std::ranges::equal(a.as_array(), b.as_array());
    case Value::Kind::Object:
      return std::ranges::equal(a.as_object(), b.as_object(), [](const Member& x, const Member& y) {
        return x.first == y.first && x.second == y.second;
      });
  }
  return false;
}

const Value* Value::find(std::string_view key) const {
  if (kind() != Kind::Object) return nullptr;
  const auto members = as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

// Members are moved by their bits: a borrowed value's own move would copy.
void Value::sort_keys() {
  if (kind() == Kind::Array) {
    for (const Value& e : as_array()) const_cast<Value&>(e).sort_keys();
    return;
  }
  if (kind() != Kind::Object || size() == 0) return;
  auto* m = const_cast<Member*>(u_.o);
  const std::size_t n = size();
  const auto raw = [](const Member& x) {
    return detail::RawMember{x.first.data(), x.first.size(), detail::Layout::scalar(x.second)};
  };
  const auto put = [](Member& x, const detail::RawMember& r) {
    x.first = std::string_view(r.key, r.key_size);
    detail::Layout::set(x.second, r.value);
  };
  const bool sorted =
      std::is_sorted(m, m + n, [](const Member& a, const Member& b) { return a.first < b.first; });
  if (!sorted && n <= 32) {
    // Objects are mostly small: an insertion sort in place, stable as it
    // moves a member only past greater keys.
    for (std::size_t i = 1; i < n; ++i) {
      if (!(m[i].first < m[i - 1].first)) continue;
      const detail::RawMember held = raw(m[i]);
      const std::string_view key(held.key, held.key_size);
      std::size_t j = i;
      for (; j > 0 && key < m[j - 1].first; --j) put(m[j], raw(m[j - 1]));
      put(m[j], held);
    }
  } else if (!sorted) {
    // Stable, so that among equal keys the one read last stays last.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order,
                             [&](std::size_t a, std::size_t b) { return m[a].first < m[b].first; });
    std::vector<detail::RawMember> moved(n);
    for (std::size_t i = 0; i < n; ++i) moved[i] = raw(m[order[i]]);
    for (std::size_t i = 0; i < n; ++i) put(m[i], moved[i]);
  }
  // Of each run of equal keys only the last member stays.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (kept != 0 && m[kept - 1].first == m[i].first) {
      m[kept - 1].second.release();
      put(m[kept - 1], raw(m[i]));
    } else {
      if (kept != i) put(m[kept], raw(m[i]));
      ++kept;
    }
  }
  // What lay past the kept members was moved down or released.
  for (std::size_t i = kept; i < n; ++i) m[i].second.tag_ = 0;
  tag_ = tag(Kind::Object, store(), kept);
  for (std::size_t i = 0; i < kept; ++i) m[i].second.sort_keys();
}

}  // namespace kavo::json
