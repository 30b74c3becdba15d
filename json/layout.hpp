// How a value tree lies in memory, for the module's own sources: the
// blocks values own, the arena a read tree is laid out in, and values in
// their raw form while a reader or builder puts a container together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "json/value.hpp"

namespace kavo::json::detail {

// Memory a read or copied tree lies in, freed as a whole with the value
// that owns the tree.
struct Chunk {
  Chunk* next;
  std::size_t size;
};

void free_chunks(Chunk* chunk) noexcept;

// Hands out memory eight bytes aligned from chunks that double in size.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() { free_chunks(head_); }

  void* take(std::size_t bytes) {
    bytes = (bytes + 7) & ~std::size_t{7};
    if (bytes > left_) grow(bytes);
    void* p = at_;
    at_ += bytes;
    left_ -= bytes;
    return p;
  }
  const char* copy(std::string_view s) {
    if (s.empty()) return nullptr;
    auto* p = static_cast<char*>(take(s.size()));
    std::memcpy(p, s.data(), s.size());
    return p;
  }
  // The chunks, for the value that owns the tree from now on.
  Chunk* release() {
    Chunk* c = head_;
    head_ = nullptr;
    at_ = nullptr;
    left_ = 0;
    return c;
  }

 private:
  void grow(std::size_t bytes);

  Chunk* head_ = nullptr;
  char* at_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_ = 1024;
};

// Before an owned value's content: the chunks its descendants lie in, and
// whether its direct children own blocks of their own (a tree put together
// in the builders) and so must be released one by one.
struct alignas(16) Block {
  Chunk* chunks;
  bool owners;
};

// A value's sixteen bytes, without ownership: what the reader's stacks
// hold until a container is laid out.
struct RawValue {
  std::uint64_t tag;
  std::uint64_t payload;
};
struct RawMember {
  const char* key;
  std::size_t key_size;
  RawValue value;
};

struct Layout {
  using Store = Value::Store;
  using Kind = Value::Kind;

  static RawValue scalar(const Value& v) {
    RawValue r;
    std::memcpy(&r.payload, &v.u_, sizeof r.payload);
    r.tag = v.tag_;
    return r;
  }
  // A string of the tree: short ones inline, longer ones copied to the arena.
  static RawValue string(Arena& arena, std::string_view s) {
    RawValue r{Value::tag(Kind::String, Store::Inline, s.size()), 0};
    if (s.size() <= Value::kInlineChars) {
      std::memcpy(&r.payload, s.data(), s.size());
    } else {
      r.tag = Value::tag(Kind::String, Store::Borrowed, s.size());
      const char* p = arena.copy(s);
      std::memcpy(&r.payload, &p, sizeof p);
    }
    return r;
  }
  // A container whose entries lie at `first` (none: an empty one).
  static RawValue container(Kind kind, const void* first, std::size_t size) {
    RawValue r{Value::tag(kind, size == 0 ? Store::Inline : Store::Borrowed, size), 0};
    if (size != 0) std::memcpy(&r.payload, &first, sizeof first);
    return r;
  }
  // Raw bits into a value made in place: a borrowed value is never moved,
  // as its move would copy the tree it points into.
  static void set(Value& v, const RawValue& r) {
    v.tag_ = r.tag;
    std::memcpy(&v.u_, &r.payload, sizeof r.payload);
  }
  // Lays entries out where they stay for the tree's life.
  static const Value* place(void* at, const RawValue* first, std::size_t n) {
    auto* out = static_cast<Value*>(at);
    for (std::size_t i = 0; i < n; ++i) set(*::new (out + i) Value(), first[i]);
    return out;
  }
  static const Member* place(void* at, const RawMember* first, std::size_t n) {
    auto* out = static_cast<Member*>(at);
    for (std::size_t i = 0; i < n; ++i)
      set((::new (out + i) Member{std::string_view(first[i].key, first[i].key_size), Value()})
              ->second,
          first[i].value);
    return out;
  }
  // The outermost value of a read tree: a container's entries move to a
  // block of its own, which takes the arena along.
  static Value root(const RawValue& r, Arena& arena);

  // A deep copy: the room the content of `v` needs, and the copy of it
  // laid out from `at` onward.
  static std::size_t content(const Value& v);
  static void fill(Value& to, const Value& from, char*& at, Store store);

  // Values made of the builders' entries, which are left null.
  static Value adopt(Array& elements);
  static Value adopt(Object& members);
};

}  // namespace kavo::json::detail
