#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/utf8.hpp"
#include "json/json.hpp"
#include "json/layout.hpp"
#include "json/reader.hpp"

namespace kavo::json {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Whether a well-formed number is at least 1 in magnitude, judged by the
// power of ten of its first significant digit.
bool at_least_one(std::string_view number) {
  constexpr std::int64_t kFar = std::int64_t{1} << 40;  // past any double's exponent
  const std::size_t n = number.size();
  std::size_t i = number.front() == '-' ? 1 : 0;
  // No leading zeros: a whole part other than "0" holds the first digit.
  const bool whole = number[i] != '0';
  const std::size_t whole_start = i;
  while (i < n && is_digit(number[i])) ++i;
  std::int64_t lead = std::min<std::int64_t>(static_cast<std::int64_t>(i - whole_start), kFar) - 1;
  bool found = whole;
  if (i < n && number[i] == '.') {
    const std::size_t point = i++;
    for (; i < n && is_digit(number[i]); ++i) {
      if (!found && number[i] != '0') {
        found = true;
        lead = -std::min<std::int64_t>(static_cast<std::int64_t>(i - point), kFar);
      }
    }
  }
  if (!found) return false;
  std::int64_t exponent = 0;
  if (i < n && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    const bool minus = number[i] == '-';
    if (number[i] == '+' || number[i] == '-') ++i;
    for (; i < n; ++i) exponent = std::min(exponent * 10 + (number[i] - '0'), kFar);
    if (minus) exponent = -exponent;
  }
  return lead + exponent >= 0;
}

}  // namespace

// A thread keeps its stacks up to this many entries; longer ones are freed
// when the reader gives them back.
constexpr std::size_t kKeptEntries = 256;

struct TextReader::CaptureStacks {
  std::vector<detail::RawValue> elements;
  std::vector<detail::RawMember> members;
  bool lent = false;
  bool owned = false;  // made for a reader while the thread's were lent
};

TextReader::CaptureStacks& TextReader::stacks() {
  if (stacks_ == nullptr) {
    thread_local CaptureStacks kept;
    if (!kept.lent) {
      kept.lent = true;
      stacks_ = &kept;
    } else {
      // A reader inside another's codec on the same thread.
      stacks_ = new CaptureStacks;
      stacks_->owned = true;
    }
  }
  return *stacks_;
}

namespace {

using detail::Layout;
using detail::RawMember;
using detail::RawValue;

// A container's entries, from `base` to the stack's top, laid out in the
// arena and taken off the stack.
template <class Raw>
RawValue close_container(std::vector<Raw>& stack, std::size_t base, detail::Arena& arena) {
  constexpr bool kArray = std::is_same_v<Raw, RawValue>;
  using Entry = std::conditional_t<kArray, Value, Member>;
  constexpr Value::Kind kind = kArray ? Value::Kind::Array : Value::Kind::Object;
  const std::size_t n = stack.size() - base;
  const void* at = nullptr;
  if (n != 0) at = Layout::place(arena.take(n * sizeof(Entry)), stack.data() + base, n);
  stack.resize(base);
  return Layout::container(kind, at, n);
}

RawValue number_value(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned: return Layout::scalar(Value(number.u));
    case Number::Kind::Signed: return Layout::scalar(Value(number.i));
    case Number::Kind::Float: break;
  }
  return Layout::scalar(Value(number.f));
}

}  // namespace

TextReader::~TextReader() {
  if (stacks_ == nullptr) return;
  if (stacks_->owned) {
    delete stacks_;
    return;
  }
  // A failed capture leaves its entries behind.
  stacks_->elements.clear();
  stacks_->members.clear();
  if (stacks_->elements.capacity() > kKeptEntries) stacks_->elements = {};
  if (stacks_->members.capacity() > kKeptEntries) stacks_->members = {};
  stacks_->lent = false;
}

bool TextReader::set_error(std::string message, std::size_t index) {
  if (failed_) return false;
  failed_ = true;
  index = std::min(index, text_.size());
  const std::string_view before = text_.substr(0, index);
  const std::size_t last_nl = before.rfind('\n');
  error_.message = std::move(message);
  error_.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  error_.column = last_nl == std::string_view::npos ? index : index - last_nl - 1;
  return false;
}

bool TextReader::syntax(std::string_view message) {
  return set_error(std::string(message), pos_ + 1);
}
bool TextReader::syntax_here(std::string_view message) {
  return set_error(std::string(message), pos_);
}
bool TextReader::fail(std::string message) { return set_error(std::move(message), pos_); }
bool TextReader::fail_with(const Error& inner) { return fail(inner.message); }

bool TextReader::literal(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return syntax_here("EOF while parsing a value");
    if (text_[pos_++] != expected) return syntax_here("expected ident");
  }
  return true;
}

bool TextReader::null() {
  if (failed_) return false;
  ++pos_;
  return literal("ull");
}

bool TextReader::boolean(bool& out) {
  if (failed_) return false;
  out = text_[pos_++] == 't';
  return literal(out ? "rue" : "alse");
}

bool TextReader::number(Number& out) {
  if (failed_) return false;
  return parse_number(out);
}

bool TextReader::parse_number(Number& out, bool convert) {
  const std::size_t start = pos_;
  const std::size_t n = text_.size();
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= n) return syntax_here("EOF while parsing a value");
  const char first = text_[pos_++];
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    if (pos_ < n && is_digit(text_[pos_])) return syntax("invalid number");
  } else if (is_digit(first)) {
    significand = static_cast<std::uint64_t>(first - '0');
    while (pos_ < n && is_digit(text_[pos_])) {
      const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (!overflow && significand > (UINT64_MAX - d) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + d;
      ++pos_;
    }
  } else {
    return syntax_here("invalid number");
  }
  bool is_float = overflow;
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    is_float = true;
    if (pos_ >= n) return syntax("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return syntax("invalid number");
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    is_float = true;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return syntax_here("EOF while parsing a value");
    if (!is_digit(text_[pos_++])) return syntax_here("invalid number");
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
  }
  // A skipped number is only checked for its form, not for its range.
  if (!convert) return true;
  if (!is_float) {
    if (!negative) {
      out = Number::of_unsigned(significand);
      return true;
    }
    if (significand <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      out = Number::of_signed(static_cast<std::int64_t>(0 - significand));
      return true;
    }
  }
  // from_chars, not strtod: the process locale (set by the toolkit from the
  // user's environment) may spell the decimal mark as a comma.
  const std::string_view spelled = text_.substr(start, pos_ - start);
  double v = 0;
  const auto res = std::from_chars(spelled.data(), spelled.data() + spelled.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Out of range both ways: a subnormal is still given, so a tiny number
    // reported here rounds to zero; only a large one is refused.
    if (at_least_one(spelled)) return syntax_here("number out of range");
    v = negative ? -0.0 : 0.0;
  }
  if (!std::isfinite(v)) return syntax_here("number out of range");
  out = Number::of_float(v);
  return true;
}

bool TextReader::parse_hex4(std::uint32_t& out) {
  if (pos_ + 4 > text_.size()) {
    pos_ = text_.size();
    return syntax_here("EOF while parsing a string");
  }
  out = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(text_[pos_++]);
    if (d < 0) return syntax_here("invalid escape");
    out = out << 4 | static_cast<std::uint32_t>(d);
  }
  return true;
}

bool TextReader::parse_escape(std::string& out) {
  if (pos_ >= text_.size()) return syntax_here("EOF while parsing a string");
  const char c = text_[pos_++];
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return syntax_here("invalid escape");
  }
  std::uint32_t cp = 0;
  if (!parse_hex4(cp)) return false;
  if (cp >= 0xdc00 && cp <= 0xdfff) return syntax_here("lone leading surrogate in hex escape");
  if (cp >= 0xd800 && cp <= 0xdbff) {
    if (pos_ >= text_.size()) return syntax_here("EOF while parsing a string");
    if (text_[pos_] != '\\') {
      ++pos_;
      return syntax_here("unexpected end of hex escape");
    }
    ++pos_;
    if (pos_ >= text_.size()) return syntax_here("EOF while parsing a string");
    if (text_[pos_] != 'u') {
      ++pos_;
      return syntax_here("unexpected end of hex escape");
    }
    ++pos_;
    std::uint32_t low = 0;
    if (!parse_hex4(low)) return false;
    if (low < 0xdc00 || low > 0xdfff) return syntax_here("lone leading surrogate in hex escape");
    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
  }
  append_utf8(out, cp);
  return true;
}

bool TextReader::parse_string_slowly(std::string_view& out, bool keep) {
  ++pos_;  // the opening quote
  const std::size_t n = text_.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  std::size_t run = pos_;
  bool copied = false;
  if (keep) scratch_.clear();
  for (;;) {
    pos_ = scan::plain_run_end(bytes, pos_, n);
    if (pos_ >= n) return syntax_here("EOF while parsing a string");
    const unsigned char c = bytes[pos_];
    if (c == '"') {
      if (!copied) {
        out = text_.substr(run, pos_ - run);
      } else {
        if (keep) scratch_.append(text_.data() + run, pos_ - run);
        out = scratch_;
      }
      ++pos_;
      return true;
    }
    if (c == '\\') {
      if (keep) scratch_.append(text_.data() + run, pos_ - run);
      copied = true;
      ++pos_;
      if (keep) {
        if (!parse_escape(scratch_)) return false;
      } else {
        std::string sink;
        if (!parse_escape(sink)) return false;
      }
      run = pos_;
      continue;
    }
    if (c < 0x20) {
      ++pos_;
      return syntax_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    const std::size_t len = utf8_sequence_length(bytes + pos_, n - pos_);
    if (len == 0) return syntax("invalid unicode code point");
    pos_ += len;
  }
}

bool TextReader::string(std::string_view& out) {
  if (failed_) return false;
  return parse_string(out, true);
}

// Objects open the same way: one more level, nothing read in it yet.
bool TextReader::enter_array() {
  if (failed_) return false;
  if (depth_ >= kMaxDepth) return syntax("recursion limit exceeded");
  ++depth_;
  ++pos_;
  set_first_pending(true);
  return true;
}

bool TextReader::next_element(bool& more) {
  if (failed_) return false;
  skip_ws();
  if (pos_ >= text_.size()) return syntax("EOF while parsing a list");
  const char c = text_[pos_];
  if (c == ']') {
    more = false;
    return true;
  }
  if (first_pending()) {
    set_first_pending(false);
    more = true;
    return true;
  }
  if (c != ',') return syntax("expected `,` or `]`");
  ++pos_;
  skip_ws();
  if (pos_ >= text_.size()) return syntax("EOF while parsing a value");
  if (text_[pos_] == ']') return syntax("trailing comma");
  more = true;
  return true;
}

bool TextReader::leave_array() {
  if (failed_) return false;
  skip_ws();
  if (pos_ >= text_.size()) return syntax("EOF while parsing a list");
  const char c = text_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    return true;
  }
  if (c == ',') {
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') return syntax("trailing comma");
  }
  return syntax("trailing characters");
}

bool TextReader::enter_object() { return enter_array(); }

bool TextReader::next_key(std::string_view& key, bool& more) {
  if (failed_) return false;
  skip_ws();
  if (pos_ >= text_.size()) return syntax("EOF while parsing an object");
  char c = text_[pos_];
  if (c == '}') {
    more = false;
    return true;
  }
  if (first_pending()) {
    set_first_pending(false);
  } else {
    if (c != ',') return syntax("expected `,` or `}`");
    ++pos_;
    skip_ws();
    if (pos_ >= text_.size()) return syntax("EOF while parsing a value");
    c = text_[pos_];
    if (c == '}') return syntax("trailing comma");
  }
  if (c != '"') return syntax("key must be a string");
  more = true;
  return parse_string(key, true);
}

bool TextReader::colon_refused() {
  if (pos_ >= text_.size()) return syntax("EOF while parsing an object");
  return syntax("expected `:`");
}

bool TextReader::leave_object() {
  if (failed_) return false;
  skip_ws();
  if (pos_ >= text_.size()) return syntax("EOF while parsing an object");
  const char c = text_[pos_];
  if (c == '}') {
    ++pos_;
    --depth_;
    return true;
  }
  if (c == ',') return syntax("trailing comma");
  return syntax("trailing characters");
}

bool TextReader::skip_scalar() {
  switch (peek()) {
    case Token::End: return syntax("EOF while parsing a value");
    case Token::Null: return null();
    case Token::True:
    case Token::False: {
      bool b;
      return boolean(b);
    }
    case Token::Number: {
      Number n;
      return parse_number(n, false);
    }
    case Token::String: {
      std::string_view s;
      return parse_string(s, false);
    }
    default: return syntax("expected value");
  }
}

// Iterative, so that a skipped value may nest as deep as it likes; the
// closers in a string, so that shallow ones take no allocation.
bool TextReader::skip() {
  if (failed_) return false;
  std::string open;
  const std::size_t n = text_.size();
  for (;;) {
    // A value starts here.
    const Token t = peek();
    if (t == Token::Array || t == Token::Object) {
      const char closer = t == Token::Array ? ']' : '}';
      ++pos_;
      skip_ws();
      if (pos_ >= n)
        return syntax(closer == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (text_[pos_] == closer) {
        ++pos_;
      } else {
        open.push_back(closer);
        if (closer == '}') {
          if (text_[pos_] != '"') return syntax("key must be a string");
          std::string_view k;
          if (!parse_string(k, false) || !colon()) return false;
        }
        continue;
      }
    } else if (!skip_scalar()) {
      return false;
    }
    // After a value: close what ends here, or move to the next entry.
    for (;;) {
      if (open.empty()) return true;
      skip_ws();
      const char closer = open.back();
      if (pos_ >= n)
        return syntax(closer == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
      const char c = text_[pos_];
      if (c == closer) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (c != ',') return syntax(closer == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
      ++pos_;
      skip_ws();
      if (pos_ >= n) return syntax("EOF while parsing a value");
      if (text_[pos_] == closer) return syntax("trailing comma");
      if (closer == '}') {
        if (text_[pos_] != '"') return syntax("key must be a string");
        std::string_view k;
        if (!parse_string(k, false) || !colon()) return false;
      }
      break;
    }
  }
}

void TextReader::rewind(const Mark& m) {
  pos_ = m.pos;
  depth_ = m.depth;
  first_ = m.first;
  failed_ = false;
  error_ = Error{};
  // Only a failed capture leaves entries, and none was open at the mark.
  if (stacks_ != nullptr) {
    stacks_->elements.clear();
    stacks_->members.clear();
  }
}

bool TextReader::capture(Value& out) {
  if (failed_) return false;
  const std::size_t start = skip_ws();
  detail::Arena arena;
  RawValue raw{};
  bool read = false;
  if (quick_ && start < text_.size()) {
    // Stacks are borrowed only once a container is met.
    const std::size_t elements = stacks_ != nullptr ? stacks_->elements.size() : 0;
    const std::size_t members = stacks_ != nullptr ? stacks_->members.size() : 0;
    read = capture_quickly(raw, depth_, arena);
    if (!read) {
      // Malformed (or nested too deep): the rules' own reading gives the
      // message and the place.
      if (stacks_ != nullptr) {
        stacks_->elements.resize(elements);
        stacks_->members.resize(members);
      }
      failed_ = false;
      error_ = Error{};
      pos_ = start;
    }
  }
  if (!read && !capture_value(raw, arena)) return false;
  out = Layout::root(raw, arena);
  return true;
}

// The same values as capture_value builds, from the same steps where a
// value may be malformed (strings, numbers); the punctuation between them
// is only checked, as any doubt sends the value back to capture_value.
bool TextReader::capture_quickly(RawValue& out, int depth, detail::Arena& arena) {
  const std::size_t n = text_.size();
  const char* const text = text_.data();
  const auto scalar = [&](RawValue& put) {
    switch (text[pos_]) {
      case '"': {
        std::string_view s;
        if (!parse_string(s, true)) return false;
        put = Layout::string(arena, s);
        return true;
      }
      case 'n':
        if (n - pos_ < 4 || std::memcmp(text + pos_, "null", 4) != 0) return false;
        pos_ += 4;
        put = Layout::scalar(Value());
        return true;
      case 't':
        if (n - pos_ < 4 || std::memcmp(text + pos_, "true", 4) != 0) return false;
        pos_ += 4;
        put = Layout::scalar(Value(true));
        return true;
      case 'f':
        if (n - pos_ < 5 || std::memcmp(text + pos_, "false", 5) != 0) return false;
        pos_ += 5;
        put = Layout::scalar(Value(false));
        return true;
      default: {
        if (text[pos_] != '-' && !is_digit(text[pos_])) return false;
        Number number;
        if (!parse_number(number)) return false;
        put = number_value(number);
        return true;
      }
    }
  };
  // The whitespace before the value is passed over: pos_ < n.
  switch (text[pos_]) {
    case '[': {
      if (depth >= kMaxDepth) return false;
      ++pos_;
      std::vector<RawValue>& elements = stacks().elements;
      const std::size_t base = elements.size();
      if (skip_ws() >= n) return false;
      if (text[pos_] != ']') {
        for (;;) {
          const char c = text[pos_];
          RawValue item;
          if (c == '[' || c == '{') {
            if (!capture_quickly(item, depth + 1, arena)) return false;
          } else if (!scalar(item)) {
            return false;
          }
          elements.push_back(item);
          if (skip_ws() >= n) return false;
          const char after = text[pos_++];
          if (after == ']') break;
          if (after != ',' || skip_ws() >= n) return false;
        }
      } else {
        ++pos_;
      }
      out = close_container(elements, base, arena);
      return true;
    }
    case '{': {
      if (depth >= kMaxDepth) return false;
      ++pos_;
      std::vector<RawMember>& members = stacks().members;
      const std::size_t base = members.size();
      if (skip_ws() >= n) return false;
      if (text[pos_] != '}') {
        for (;;) {
          if (text[pos_] != '"') return false;
          std::string_view key;
          if (!parse_string(key, true)) return false;
          // Kept before the value is read: an escaped key lies in the
          // scratch string the value's own strings use.
          RawMember member{arena.copy(key), key.size(), {}};
          if (skip_ws() >= n || text[pos_] != ':') return false;
          ++pos_;
          if (skip_space() >= n) return false;
          const char c = text[pos_];
          if (c == '[' || c == '{') {
            if (!capture_quickly(member.value, depth + 1, arena)) return false;
          } else if (!scalar(member.value)) {
            return false;
          }
          members.push_back(member);
          if (skip_ws() >= n) return false;
          const char after = text[pos_++];
          if (after == '}') break;
          if (after != ',' || skip_ws() >= n) return false;
        }
      } else {
        ++pos_;
      }
      out = close_container(members, base, arena);
      return true;
    }
    default: return scalar(out);
  }
}

bool TextReader::capture_value(RawValue& out, detail::Arena& arena) {
  switch (peek()) {
    case Token::Null: out = Layout::scalar(Value()); return null();
    case Token::True:
    case Token::False: {
      bool b = false;
      if (!boolean(b)) return false;
      out = Layout::scalar(Value(b));
      return true;
    }
    case Token::Number: {
      Number n;
      if (!parse_number(n)) return false;
      out = number_value(n);
      return true;
    }
    case Token::String: {
      std::string_view s;
      if (!parse_string(s, true)) return false;
      out = Layout::string(arena, s);
      return true;
    }
    case Token::Array: {
      if (!enter_array()) return false;
      std::vector<RawValue>& elements = stacks().elements;
      const std::size_t base = elements.size();
      for (;;) {
        bool more = false;
        if (!next_element(more)) return false;
        if (!more) break;
        RawValue item;
        if (!capture_value(item, arena)) return false;
        elements.push_back(item);
      }
      if (!leave_array()) return false;
      out = close_container(elements, base, arena);
      return true;
    }
    case Token::Object: {
      if (!enter_object()) return false;
      std::vector<RawMember>& members = stacks().members;
      const std::size_t base = members.size();
      for (;;) {
        std::string_view key;
        bool more = false;
        if (!next_key(key, more)) return false;
        if (!more) break;
        RawMember member{arena.copy(key), key.size(), {}};
        if (!colon() || !capture_value(member.value, arena)) return false;
        members.push_back(member);
      }
      if (!leave_object()) return false;
      out = close_container(members, base, arena);
      return true;
    }
    case Token::End: return syntax("EOF while parsing a value");
    default: return syntax("expected value");
  }
}

bool TextReader::pass(std::string_view& text) {
  if (failed_) return false;
  peek();
  const std::size_t start = pos_;
  if (!pass_value()) return false;
  text = text_since(start);
  return true;
}

// As capture_value, step by step, building nothing: what one refuses the
// other refuses with the same message.
bool TextReader::pass_value() {
  switch (peek()) {
    case Token::Null: return null();
    case Token::True:
    case Token::False: {
      bool b = false;
      return boolean(b);
    }
    case Token::Number: {
      Number n;
      return parse_number(n);
    }
    case Token::String: {
      std::string_view s;
      return parse_string(s, true);
    }
    case Token::Array: {
      if (!enter_array()) return false;
      for (;;) {
        bool more = false;
        if (!next_element(more)) return false;
        if (!more) break;
        if (!pass_value()) return false;
      }
      return leave_array();
    }
    case Token::Object: {
      if (!enter_object()) return false;
      for (;;) {
        std::string_view key;
        bool more = false;
        if (!next_key(key, more)) return false;
        if (!more) break;
        if (!colon() || !pass_value()) return false;
      }
      return leave_object();
    }
    case Token::End: return syntax("EOF while parsing a value");
    default: return syntax("expected value");
  }
}

bool TextReader::finish() {
  if (failed_) return false;
  skip_ws();
  if (pos_ < text_.size()) return syntax("trailing characters");
  return true;
}

bool TextReader::fail_invalid_type(std::string_view expected) {
  switch (peek()) {
    case Token::End: return syntax("EOF while parsing a value");
    case Token::Null:
      if (!null()) return false;
      return fail(invalid_type("null", expected));
    case Token::True:
    case Token::False: {
      bool b = false;
      if (!boolean(b)) return false;
      return fail(invalid_type(b ? "boolean `true`" : "boolean `false`", expected));
    }
    case Token::Number: {
      Number n;
      if (!parse_number(n)) return false;
      return fail(invalid_type(n.describe(), expected));
    }
    case Token::String: {
      std::string_view s;
      if (!parse_string(s, true)) return false;
      return fail(invalid_type(describe_string(s), expected));
    }
    case Token::Array: return fail(invalid_type("sequence", expected));
    case Token::Object: return fail(invalid_type("map", expected));
    default:
      if (failed_) return false;
      return syntax("expected value");
  }
}

std::expected<Value, Error> parse(std::string_view text) {
  TextReader in(text);
  Value v;
  if (in.capture(v) && in.finish()) return v;
  return std::unexpected(in.take_error());
}

}  // namespace kavo::json
