// The two sources that records are read from: JSON text, read in one pass
// with line and column positions, and a value tree (command arguments, or
// a value collected before the reader knew how to read it).
//
// Both offer the same pull interface, so every codec is written once, as a
// template over the source. Operations return false once the source has
// failed; the first error is kept and later ones are ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/scan.hpp"
#include "json/value.hpp"

namespace kavo::json {
namespace detail {
class Arena;
struct RawValue;
}  // namespace detail

// A member's opening as writers spell it, the quoted key and the colon,
// laid out to be compared with 16 bytes of text at once; a key too long
// for that has none (an empty mask) and is compared byte by byte.
struct MemberOpening {
  std::array<char, 16> bytes{};
  std::uint16_t mask = 0;

  static constexpr MemberOpening of(std::string_view key) {
    MemberOpening m;
    if (key.size() + 3 > m.bytes.size()) return m;
    m.bytes[0] = '"';
    for (std::size_t i = 0; i < key.size(); ++i) m.bytes[i + 1] = key[i];
    m.bytes[key.size() + 1] = '"';
    m.bytes[key.size() + 2] = ':';
    m.mask = static_cast<std::uint16_t>((1u << (key.size() + 3)) - 1);
    return m;
  }
};

// What the next value is, judged by its first byte for text.
enum class Token : std::uint8_t { End, Null, True, False, Number, String, Array, Object, Invalid };

struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  static Number of_unsigned(std::uint64_t v) { return {Kind::Unsigned, v, 0, 0}; }
  static Number of_signed(std::int64_t v) { return {Kind::Signed, 0, v, 0}; }
  static Number of_float(double v) { return {Kind::Float, 0, 0, v}; }

  double as_double() const;
  // "integer `5`" or "floating point `1.5`", as messages name what was found.
  std::string describe() const;
};

// Texts of the messages that the reader's rules share.
std::string describe_string(std::string_view s);  // "string \"...\"" with escapes
std::string describe(const Value& v);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// "unknown variant `x`, expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view name, const std::string_view* names,
                            std::size_t count);

inline constexpr int kMaxDepth = 127;

class TextReader {
 public:
  // Quick: values as writers give them are read by shorter paths, which
  // hand anything else to the rules' step-by-step reading from where the
  // value starts. Exact: that reading alone, which the quick one is
  // checked against.
  enum class Reading : std::uint8_t { Quick, Exact };
  explicit TextReader(std::string_view text, Reading reading = Reading::Quick)
      : text_(text), quick_(reading == Reading::Quick) {}
  ~TextReader();
  // It may hold its thread's capture stacks, which it gives back once.
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Text is never collected content: the stricter rules apply.
  static constexpr bool collected() { return false; }
  static constexpr bool positioned() { return true; }

  bool ok() const { return !failed_; }
  const Error& error() const { return error_; }
  Error take_error() { return std::move(error_); }

  // Skips whitespace and says what comes next, without consuming it.
  // Inline, as the codecs ask it before every value.
  Token peek() {
    if (failed_) return Token::Invalid;
    skip_space();
    if (pos_ >= text_.size()) return Token::End;
    return kFirstByteToken[static_cast<unsigned char>(text_[pos_])];
  }

  bool null();
  bool boolean(bool& out);
  bool number(Number& out);
  // The view lives until the next call on this reader.
  bool string(std::string_view& out);

  // Arrays: enter_array, then next_element before each element until it
  // says there is none, then leave_array.
  bool enter_array();
  bool next_element(bool& more);
  bool leave_array();

  // Objects: enter_object, then next_key until it says there is none; after
  // a key, colon() before the value. leave_object consumes the brace.
  bool enter_object();
  bool next_key(std::string_view& key, bool& more);
  bool colon() {
    if (failed_) return false;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ':') {
      ++pos_;
      return true;
    }
    return colon_refused();
  }
  bool leave_object();
  // The next member's key and colon, where the key is `key` (plain ASCII)
  // spelled as writers give it: no escape, the colon straight after it,
  // and after a member the comma straight after its value. Otherwise
  // nothing is read, and the member is left to next_key and colon.
  // `opening` is MemberOpening::of(key).
  bool member_named(std::string_view key, const MemberOpening& opening) {
    if (failed_) return false;
    const std::size_t n = text_.size();
    const char* const text = text_.data();
    const bool first = first_pending();
    std::size_t at = pos_;
    if (!first) {
      if (at >= n || text[at] != ',') return false;
      ++at;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    if (at < n && scan::is_whitespace(bytes[at])) at = scan::whitespace_end(bytes, at + 1, n);
#if defined(__SSE2__)
    if (opening.mask != 0 && n - at >= opening.bytes.size()) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(opening.bytes.data()));
      const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, want)));
      if ((same & opening.mask) != opening.mask) return false;
      if (first) set_first_pending(false);
      pos_ = at + key.size() + 3;
      return true;
    }
#endif
    // The quotes, the key and the colon.
    if (n - at < key.size() + 3) return false;
    const std::size_t end = at + 1 + key.size();
    if (text[at] != '"' || text[end] != '"' || text[end + 1] != ':') return false;
    for (std::size_t i = 0; i < key.size(); ++i)
      if (text[at + 1 + i] != key[i]) return false;
    if (first) set_first_pending(false);
    pos_ = end + 2;
    return true;
  }

  // Passes over one well-formed value without limit of depth.
  bool skip();
  // Reads one value into a tree, counting its depth like any read value.
  bool capture(Value& out);
  // Passes over one value by the rules `capture` reads it by (depth,
  // numbers, escapes), and gives its text, which a later read may take up.
  bool pass(std::string_view& text);
  // Where the reader stands, after the whitespace `peek` passed over; and
  // the text from such a place to where it stands now.
  std::size_t position() const { return pos_; }
  std::string_view text_since(std::size_t start) const { return text_.substr(start, pos_ - start); }
  // Only whitespace may follow the document.
  bool finish();

  // A place to read again from, as if nothing after it had been read (a
  // failure since included), for a reading tried on the chance that the
  // text is as its writer gives it. Taken where no value is being captured.
  struct Mark {
    std::size_t pos;
    int depth;
    std::array<std::uint64_t, 2> first;
  };
  Mark mark() const { return {pos_, depth_, first_}; }
  bool reads_quickly() const { return quick_; }
  void rewind(const Mark& m);

  // A data error at the point the reader has reached.
  bool fail(std::string message);
  // Consumes the next value where it is a scalar and fails with the
  // invalid-type message naming it.
  bool fail_invalid_type(std::string_view expected);
  // Fails with an error that arose reading a collected value: its message,
  // at the point this reader has reached.
  bool fail_with(const Error& inner);

  std::size_t depth() const { return static_cast<std::size_t>(depth_); }

 private:
  bool syntax(std::string_view message);       // at the peeked byte
  bool syntax_here(std::string_view message);  // at the consumed position
  bool set_error(std::string message, std::size_t index);
  // Most strings are plain ASCII without an escape: taken in place, here;
  // any other (escapes, other bytes, an error) is read from its quote again.
  bool parse_string(std::string_view& out, bool keep) {
    const std::size_t n = text_.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t at = scan::plain_run_end(bytes, pos_ + 1, n);
    if (at < n && bytes[at] == '"') [[likely]] {
      out = std::string_view(text_.data() + pos_ + 1, at - pos_ - 1);
      pos_ = at + 1;
      return true;
    }
    return parse_string_slowly(out, keep);
  }
  bool parse_string_slowly(std::string_view& out, bool keep);
  bool parse_escape(std::string& out);
  bool parse_hex4(std::uint32_t& out);
  bool parse_number(Number& out, bool convert = true);
  bool literal(std::string_view rest);
  bool capture_value(detail::RawValue& out, detail::Arena& arena);
  // Reads well-formed input only, without a message: on anything else it
  // stops, and the value is read again by capture_value from its start.
  bool capture_quickly(detail::RawValue& out, int depth, detail::Arena& arena);
  bool pass_value();
  bool skip_scalar();
  bool skip_value_at_depth();
  // Inlined at every call: called between any two tokens, mostly to pass
  // no whitespace or a single space.
  [[gnu::always_inline]] std::size_t skip_ws() {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    if (pos_ < text_.size() && scan::is_whitespace(bytes[pos_]))
      pos_ = scan::whitespace_end(bytes, pos_ + 1, text_.size());
    return pos_;
  }
  // Before a value: mostly the one space writers put after a colon, passed
  // over without a scan; other whitespace as skip_ws.
  [[gnu::always_inline]] std::size_t skip_space() {
    if (pos_ + 1 < text_.size() && text_[pos_] == ' ' &&
        !scan::is_whitespace(static_cast<unsigned char>(text_[pos_ + 1])))
      return ++pos_;
    return skip_ws();
  }
  bool colon_refused();

  static constexpr std::array<Token, 256> kFirstByteToken = [] {
    std::array<Token, 256> t{};
    t.fill(Token::Invalid);
    t['n'] = Token::Null;
    t['t'] = Token::True;
    t['f'] = Token::False;
    t['"'] = Token::String;
    t['['] = Token::Array;
    t['{'] = Token::Object;
    t['-'] = Token::Number;
    for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = Token::Number;
    return t;
  }();
  // Whether the innermost open array or object has no element read yet.
  bool first_pending() const { return (first_[depth_ >> 6] >> (depth_ & 63)) & 1; }
  void set_first_pending(bool on) {
    const std::uint64_t bit = std::uint64_t{1} << (depth_ & 63);
    first_[depth_ >> 6] = on ? first_[depth_ >> 6] | bit : first_[depth_ >> 6] & ~bit;
  }

  // Elements and members of the containers being captured, innermost
  // last: each container is laid out once at its full size when it closes.
  // Borrowed from the thread on the first container captured, so that a
  // reader per request grows no stack of its own; a reader is made, used
  // and ended on one thread, as every read runs to its end at once.
  struct CaptureStacks;
  CaptureStacks& stacks();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  // One bit per open level: no element read yet.
  static_assert(kMaxDepth < 128);
  std::array<std::uint64_t, 2> first_{};
  std::string scratch_;
  CaptureStacks* stacks_ = nullptr;
  bool quick_;
  bool failed_ = false;
  Error error_;
};

class TreeReader {
 public:
  // `collected` is true for values the text reader held; false for command
  // arguments given as a tree. They differ only in that collected content
  // also names a variant by its position.
  TreeReader(const Value& root, bool collected) : root_(&root), collected_(collected) {}

  bool collected() const { return collected_; }
  static constexpr bool positioned() { return false; }
  // Variant tags may be given by position only in collected content.
  bool accepts_variant_index() const { return collected_; }

  bool ok() const { return !failed_; }
  const Error& error() const { return error_; }
  Error take_error() { return std::move(error_); }

  Token peek();
  bool null();
  bool boolean(bool& out);
  bool number(Number& out);
  bool string(std::string_view& out);

  bool enter_array();
  bool next_element(bool& more);
  bool leave_array();
  // Elements not yet read of the innermost array, and how many it holds.
  std::size_t remaining() const;
  std::size_t length() const;

  bool enter_object();
  bool next_key(std::string_view& key, bool& more);
  bool colon() { return true; }
  bool leave_object();

  bool skip();
  bool capture(Value& out);
  // The value that comes next, to look into without consuming it.
  const Value* current() const { return cur_; }

  bool fail(std::string message);
  bool fail_invalid_type(std::string_view expected);
  bool fail_with(const Error& inner) { return fail(inner.message); }

 private:
  struct Frame {
    const Value* container;
    std::size_t next;
  };
  const Value* take();
  void push(const Value* container);
  Frame& top();
  const Frame& top() const;
  void pop();

  const Value* root_;
  const Value* cur_ = nullptr;
  bool root_taken_ = false;
  bool collected_;
  // The open containers, innermost last: arguments seldom nest deeper than
  // the inline frames, so reading them takes no allocation.
  static constexpr std::size_t kInlineFrames = 8;
  std::size_t open_ = 0;
  std::array<Frame, kInlineFrames> frames_{};
  std::vector<Frame> deeper_;
  bool failed_ = false;
  Error error_;
};

}  // namespace kavo::json
