// The JSON writer: the two-space pretty form of stored documents and the
// compact form of command results, both with keys in the order given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace kavo::json {

enum class Style : std::uint8_t { Pretty, Compact };

class Writer {
 public:
  explicit Writer(Style style = Style::Pretty) : style_(style) {}

  // A writer that builds, instead of text, the tree that its compact text
  // reads back as: strings with malformed UTF-8 mended, floats by their
  // shortest text, non-finite ones null.
  static Writer tree_builder();

  // A writer of the compact text of that same tree with the members of
  // every object ordered by the bytes of their keys, the last of a
  // repeated key kept: the text `write_sorted` gives of it, written in one
  // pass. Take it with take_sorted.
  static Writer sorted_builder();

  void null();
  void boolean(bool b);
  void number(std::uint64_t u);
  void number(std::int64_t i);
  // Shortest text that reads back as the same value; see format_float.
  void number(double f);
  void number(float f);
  void string(std::string_view s);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  // With the number of elements to come, for which a tree makes room.
  void begin_array(std::size_t size);
  void end_array();

  // Writes a tree as it stands, members in their stored order.
  void value(const Value& v);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

  // What a tree builder built; none where its text would not be one
  // document or would nest deeper than a document may.
  std::optional<Value> take_tree();
  // What a sorted builder wrote; none where the tree builder would have
  // built none.
  std::optional<std::string> take_sorted();

 private:
  void before_value();
  void newline_indent();
  void close(char closer);

  bool place(std::string& key);
  void attach(std::string key, Value v);
  void put(Value v);
  void open_container(bool object, std::size_t size);
  void close_container(bool object);

  bool sorted_value();
  bool sorted_open();
  bool sorted_close(bool object);
  void sorted_scalar(const Value& v);
  struct SortedOpen;
  void sort_members(const SortedOpen& open);

  Style style_;
  std::string out_;
  // Per open container: whether it has an entry yet.
  std::vector<bool> has_entry_;
  bool after_key_ = false;

  // The tree builder's state: the containers open, innermost last (each
  // gathered in the builders and made a value when it closes, under the
  // key it was opened at), and the key of the member to come. Frames past
  // `open_` are kept for their room.
  struct TreeFrame {
    bool object = false;
    std::string key;
    Array elements;
    Object members;
  };
  bool tree_ = false;
  bool tree_failed_ = false;
  bool has_root_ = false;
  Value root_;
  std::vector<TreeFrame> frames_;
  std::size_t open_ = 0;
  std::string key_;

  // The sorted builder's state. Each member of an open object is its span
  // in `out_` (from its key to the next comma or the closing brace) and its
  // key as the tree would hold it, kept in `keys_`; an object whose keys
  // did not come in order is rewritten when it closes.
  struct SortedMember {
    std::size_t begin;
    std::size_t key_begin;
    std::size_t key_size;
  };
  struct SortedOpen {
    bool object;
    std::size_t body;
    std::size_t members;
    std::size_t keys;
  };
  bool sorted_ = false;
  std::vector<SortedOpen> sorted_open_;
  std::vector<SortedMember> members_;
  std::string keys_;
  std::vector<std::uint32_t> order_;
  std::string scratch_;
};

// Shortest round-trip text of a float, always with a fraction or an
// exponent: "1.0", "0.1", "-0.0"; exponent notation with a signed exponent
// ("1e+13", "1.5e-7") below one millionth and from ten to the thirteenth
// on. A non-finite value gives "null".
std::string format_float(float f);
std::string format_float(double f);

// JSON string literal of `s`, quotes included.
void append_quoted(std::string& out, std::string_view s);

// Compact text of a tree with the members of every object ordered by key,
// for peers that expect canonical objects.
std::string write_sorted(const Value& v);

}  // namespace kavo::json
