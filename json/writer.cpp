#include "json/writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/utf8.hpp"
#include "json/json.hpp"
#include "json/layout.hpp"
#include "json/reader.hpp"

namespace kavo::json {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Whether none of the eight bytes at `p` is a quote, a backslash, a
// control character or a byte of a multi-byte sequence: such a block is
// copied as it stands.
bool plain_block(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  return ((w & kHighs) | below_space | has_zero(w ^ (kOnes * '"')) |
          has_zero(w ^ (kOnes * '\\'))) == 0;
}

// Whether the eight bytes at `p` are all ASCII.
bool ascii_block(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return (w & kHighs) == 0;
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    while (i + 8 <= s.size() && plain_block(s.data() + i)) i += 8;
    if (i >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      default:
        if (c >= 0x80) {
          // Text that is not UTF-8 would make the document unreadable:
          // each malformed sequence is written as U+FFFD.
          const std::size_t len = utf8_sequence_length(
              reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
          if (len != 0) {
            i += len - 1;
            continue;
          }
          out.append(s.data() + run, i - run);
          run = i + 1;
          out += "\xEF\xBF\xBD";
          continue;
        }
        if (c >= 0x20) continue;
    }
    out.append(s.data() + run, i - run);
    run = i + 1;
    if (esc) {
      out += esc;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

namespace {

// The string that `s`, quoted by append_quoted, reads back as.
std::string read_back(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && ascii_block(s.data() + i)) {
      i += 8;
      continue;
    }
    const std::size_t len = p[i] < 0x80 ? 1 : utf8_sequence_length(p + i, n - i);
    if (len == 0) break;
    i += len;
  }
  if (i == n) return std::string(s);
  std::string out(s.substr(0, i));
  while (i < n) {
    const std::size_t len = p[i] < 0x80 ? 1 : utf8_sequence_length(p + i, n - i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.data() + i, len);
      i += len;
    }
  }
  return out;
}

// A float's value in the tree is its shortest text read back, so that it
// equals what the text gives ("null" for a non-finite one).
Value float_value(const std::string& text) {
  auto v = parse(text);
  KAVO_INVARIANT(v.has_value(), "a written float does not read back");
  return std::move(*v);
}

template <class F>
std::string format_shortest(F f) {
  if (!std::isfinite(f)) return "null";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  const int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());

  std::string out = negative ? "-" : "";
  if (exp10 >= -6 && exp10 < 13) {
    if (exp10 >= 0) {
      const auto whole = static_cast<std::size_t>(exp10) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, whole);
        out += '.';
        out += digits.substr(whole);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp10 - 1), '0');
      out += digits;
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}{}", exp10 < 0 ? '-' : '+', std::abs(exp10));
  }
  return out;
}

}  // namespace

std::string format_float(float f) { return format_shortest(f); }
std::string format_float(double f) { return format_shortest(f); }

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(has_entry_.size() * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_entry_.empty()) return;
  if (has_entry_.back()) out_ += ',';
  has_entry_.back() = true;
  if (style_ == Style::Pretty) newline_indent();
}

void Writer::null() {
  if (tree_) return (void)put(Value());
  if (sorted_ && !sorted_value()) return;
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  if (tree_) return (void)put(Value(b));
  if (sorted_ && !sorted_value()) return;
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::number(std::uint64_t u) {
  if (tree_) return (void)put(Value(u));
  if (sorted_ && !sorted_value()) return;
  before_value();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, res.ptr);
}

void Writer::number(std::int64_t i) {
  if (tree_) return (void)put(Value(i));
  if (sorted_ && !sorted_value()) return;
  before_value();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, res.ptr);
}

void Writer::number(double f) {
  if (tree_) return (void)put(float_value(format_float(f)));
  if (sorted_) {
    if (sorted_value()) sorted_scalar(float_value(format_float(f)));
    return;
  }
  before_value();
  out_ += format_float(f);
}

void Writer::number(float f) {
  if (tree_) return (void)put(float_value(format_float(f)));
  if (sorted_) {
    if (sorted_value()) sorted_scalar(float_value(format_float(f)));
    return;
  }
  before_value();
  out_ += format_float(f);
}

void Writer::string(std::string_view s) {
  if (tree_) return (void)put(Value(read_back(s)));
  // Quoting mends malformed UTF-8 as reading it back does.
  if (sorted_ && !sorted_value()) return;
  before_value();
  append_quoted(out_, s);
}

void Writer::begin_object() {
  if (tree_) return open_container(true, 0);
  if (sorted_ && !sorted_open()) return;
  before_value();
  out_ += '{';
  has_entry_.push_back(false);
  if (sorted_) sorted_open_.push_back({true, out_.size(), members_.size(), keys_.size()});
}

void Writer::key(std::string_view k) {
  if (tree_) {
    if (open_ == 0 || !frames_[open_ - 1].object || after_key_) tree_failed_ = true;
    if (tree_failed_) return;
    key_ = read_back(k);
    after_key_ = true;
    return;
  }
  if (sorted_) {
    if (tree_failed_ || sorted_open_.empty() || !sorted_open_.back().object || after_key_) {
      tree_failed_ = true;
      return;
    }
  }
  if (has_entry_.back()) out_ += ',';
  has_entry_.back() = true;
  if (sorted_) {
    const std::size_t at = keys_.size();
    if (std::all_of(k.begin(), k.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      keys_.append(k);
    else
      keys_.append(read_back(k));
    members_.push_back({out_.size(), at, keys_.size() - at});
  }
  if (style_ == Style::Pretty) newline_indent();
  append_quoted(out_, k);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  if (tree_) return close_container(true);
  if (sorted_ && !sorted_close(true)) return;
  close('}');
}

void Writer::close(char closer) {
  const bool had = has_entry_.back();
  has_entry_.pop_back();
  if (had && style_ == Style::Pretty) newline_indent();
  out_ += closer;
}

void Writer::begin_array() { begin_array(0); }

void Writer::begin_array(std::size_t size) {
  if (tree_) return open_container(false, size);
  if (sorted_ && !sorted_open()) return;
  before_value();
  out_ += '[';
  has_entry_.push_back(false);
  if (sorted_) sorted_open_.push_back({false, out_.size(), members_.size(), keys_.size()});
}

void Writer::end_array() {
  if (tree_) return close_container(false);
  if (sorted_ && !sorted_close(false)) return;
  close(']');
}

Writer Writer::tree_builder() {
  Writer w(Style::Compact);
  w.tree_ = true;
  return w;
}

// Whatever the text would not read back as one value (two values at the
// top, a key out of place, a container left open) fails the tree, and the
// caller falls back on the text. Checks that a value may stand here, and
// takes the key it stands under.
bool Writer::place(std::string& key) {
  if (tree_failed_) return false;
  if (open_ == 0) {
    if (has_root_) tree_failed_ = true;
    has_root_ = true;
    return !tree_failed_;
  }
  if (!frames_[open_ - 1].object) {
    if (after_key_) tree_failed_ = true;
    return !tree_failed_;
  }
  if (!after_key_) {
    tree_failed_ = true;
    return false;
  }
  after_key_ = false;
  key = std::move(key_);
  return true;
}

void Writer::attach(std::string key, Value v) {
  if (open_ == 0) {
    root_ = std::move(v);
    return;
  }
  TreeFrame& parent = frames_[open_ - 1];
  if (parent.object)
    parent.members.emplace_back(std::move(key), std::move(v));
  else
    parent.elements.push_back(std::move(v));
}

void Writer::put(Value v) {
  std::string key;
  if (place(key)) attach(std::move(key), std::move(v));
}

void Writer::open_container(bool object, std::size_t size) {
  // The reader's own limit, so that the text would be refused as deep.
  if (open_ >= static_cast<std::size_t>(kMaxDepth)) tree_failed_ = true;
  std::string key;
  if (!place(key)) return;
  if (frames_.size() == open_) frames_.emplace_back();
  TreeFrame& frame = frames_[open_++];
  frame.object = object;
  frame.key = std::move(key);
  frame.elements.clear();
  frame.members.clear();
  if (size != 0) frame.elements.reserve(size);
}

void Writer::close_container(bool object) {
  if (tree_failed_) return;
  if (open_ == 0 || frames_[open_ - 1].object != object || after_key_) {
    tree_failed_ = true;
    return;
  }
  TreeFrame& frame = frames_[--open_];
  Value made =
      object ? detail::Layout::adopt(frame.members) : detail::Layout::adopt(frame.elements);
  frame.elements.clear();
  frame.members.clear();
  attach(std::move(frame.key), std::move(made));
}

Writer Writer::sorted_builder() {
  Writer w(Style::Compact);
  w.sorted_ = true;
  return w;
}

// The sorted builder fails where the tree builder would, so that its
// caller can fall back on the tree and get the same answer.
bool Writer::sorted_value() {
  if (tree_failed_) return false;
  if (sorted_open_.empty()) {
    if (has_root_) tree_failed_ = true;
    has_root_ = true;
  } else if (sorted_open_.back().object != after_key_) {
    tree_failed_ = true;
  }
  return !tree_failed_;
}

bool Writer::sorted_open() {
  if (sorted_open_.size() >= static_cast<std::size_t>(kMaxDepth)) tree_failed_ = true;
  return sorted_value();
}

bool Writer::sorted_close(bool object) {
  if (tree_failed_ || sorted_open_.empty() || sorted_open_.back().object != object || after_key_) {
    tree_failed_ = true;
    return false;
  }
  const SortedOpen open = sorted_open_.back();
  if (object) sort_members(open);
  sorted_open_.pop_back();
  members_.resize(open.members);
  keys_.resize(open.keys);
  return true;
}

// A scalar as the tree holds it, written as the tree writer writes it.
void Writer::sorted_scalar(const Value& v) {
  before_value();
  switch (v.kind()) {
    case Value::Kind::Null: out_ += "null"; break;
    case Value::Kind::Bool: out_ += v.as_bool() ? "true" : "false"; break;
    case Value::Kind::Unsigned:
    case Value::Kind::Signed: {
      char buf[24];
      const auto res = v.kind() == Value::Kind::Unsigned
                           ? std::to_chars(buf, buf + sizeof buf, v.as_unsigned())
                           : std::to_chars(buf, buf + sizeof buf, v.as_signed());
      out_.append(buf, res.ptr);
      break;
    }
    case Value::Kind::Float: out_ += format_float(v.as_float()); break;
    case Value::Kind::String: append_quoted(out_, v.as_string()); break;
    case Value::Kind::Array:
    case Value::Kind::Object: KAVO_INVARIANT(false, "a float read back as a container");
  }
}

// Most objects come in key order and stay as written; the others are
// rewritten from a copy of their members in order, each repeated key's
// last member kept.
void Writer::sort_members(const SortedOpen& open) {
  const std::size_t n = members_.size() - open.members;
  if (n < 2) return;
  const SortedMember* m = members_.data() + open.members;
  const std::string_view keys = keys_;
  const auto key = [&](std::size_t i) { return keys.substr(m[i].key_begin, m[i].key_size); };
  bool ordered = true;
  for (std::size_t i = 1; i < n && ordered; ++i) ordered = key(i - 1) < key(i);
  if (ordered) return;

  order_.resize(n);
  for (std::size_t i = 0; i < n; ++i) order_[i] = static_cast<std::uint32_t>(i);
  const auto before = [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); };
  if (n <= 32) {
    for (std::size_t i = 1; i < n; ++i) {
      const std::uint32_t x = order_[i];
      std::size_t j = i;
      for (; j > 0 && before(x, order_[j - 1]); --j) order_[j] = order_[j - 1];
      order_[j] = x;
    }
  } else {
    std::stable_sort(order_.begin(), order_.end(), before);
  }

  scratch_.assign(out_, open.body);
  out_.resize(open.body);
  bool first = true;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t i = order_[k];
    if (k + 1 < n && key(i) == key(order_[k + 1])) continue;
    // A member runs to the comma before the next one written, or to the end.
    const std::size_t begin = m[i].begin - open.body;
    const std::size_t end = i + 1 < n ? m[i + 1].begin - 1 - open.body : scratch_.size();
    if (!first) out_ += ',';
    first = false;
    out_.append(scratch_, begin, end - begin);
  }
}

std::optional<std::string> Writer::take_sorted() {
  if (!sorted_ || tree_failed_ || !has_root_ || !sorted_open_.empty()) return std::nullopt;
  has_root_ = false;
  return std::move(out_);
}

std::optional<Value> Writer::take_tree() {
  if (!tree_ || tree_failed_ || !has_root_ || open_ != 0) return std::nullopt;
  has_root_ = false;
  return std::move(root_);
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: null(); break;
    case Value::Kind::Bool: boolean(v.as_bool()); break;
    case Value::Kind::Unsigned: number(v.as_unsigned()); break;
    case Value::Kind::Signed: number(v.as_signed()); break;
    case Value::Kind::Float: number(v.as_float()); break;
    case Value::Kind::String: string(v.as_string()); break;
    case Value::Kind::Array:
      begin_array(v.as_array().size());
      for (const auto& e : v.as_array()) value(e);
      end_array();
      break;
    case Value::Kind::Object:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

std::string write_sorted(const Value& v) {
  Value sorted = v;
  sorted.sort_keys();
  Writer w(Style::Compact);
  w.value(sorted);
  return w.take();
}

}  // namespace kavo::json
