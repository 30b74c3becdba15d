#include "json/reader.hpp"

namespace kavo::json {

bool TreeReader::fail(std::string message) {
  if (failed_) return false;
  failed_ = true;
  error_.message = std::move(message);
  return false;
}

const Value* TreeReader::take() {
  const Value* v = cur_;
  cur_ = nullptr;
  return v;
}

void TreeReader::push(const Value* container) {
  if (open_ < kInlineFrames)
    frames_[open_] = {container, 0};
  else
    deeper_.push_back({container, 0});
  ++open_;
}

TreeReader::Frame& TreeReader::top() {
  return open_ <= kInlineFrames ? frames_[open_ - 1] : deeper_.back();
}

const TreeReader::Frame& TreeReader::top() const {
  return open_ <= kInlineFrames ? frames_[open_ - 1] : deeper_.back();
}

void TreeReader::pop() {
  if (open_ > kInlineFrames) deeper_.pop_back();
  --open_;
}

Token TreeReader::peek() {
  if (failed_) return Token::Invalid;
  if (!root_taken_) {
    root_taken_ = true;
    cur_ = root_;
  }
  if (cur_ == nullptr) return Token::End;
  switch (cur_->kind()) {
    case Value::Kind::Null: return Token::Null;
    case Value::Kind::Bool: return cur_->as_bool() ? Token::True : Token::False;
    case Value::Kind::Unsigned:
    case Value::Kind::Signed:
    case Value::Kind::Float: return Token::Number;
    case Value::Kind::String: return Token::String;
    case Value::Kind::Array: return Token::Array;
    case Value::Kind::Object: return Token::Object;
  }
  return Token::Invalid;
}

bool TreeReader::null() {
  if (failed_) return false;
  take();
  return true;
}

bool TreeReader::boolean(bool& out) {
  if (failed_) return false;
  out = take()->as_bool();
  return true;
}

bool TreeReader::number(Number& out) {
  if (failed_) return false;
  const Value* v = take();
  switch (v->kind()) {
    case Value::Kind::Unsigned: out = Number::of_unsigned(v->as_unsigned()); break;
    case Value::Kind::Signed: out = Number::of_signed(v->as_signed()); break;
    default: out = Number::of_float(v->as_float()); break;
  }
  return true;
}

bool TreeReader::string(std::string_view& out) {
  if (failed_) return false;
  out = take()->as_string();
  return true;
}

bool TreeReader::enter_array() {
  if (failed_) return false;
  push(take());
  return true;
}

bool TreeReader::next_element(bool& more) {
  if (failed_) return false;
  Frame& f = top();
  const auto& items = f.container->as_array();
  more = f.next < items.size();
  if (more) cur_ = &items[f.next++];
  return true;
}

std::size_t TreeReader::remaining() const {
  const Frame& f = top();
  return f.container->as_array().size() - f.next;
}

std::size_t TreeReader::length() const { return top().container->as_array().size(); }

bool TreeReader::leave_array() {
  if (failed_) return false;
  pop();
  cur_ = nullptr;
  return true;
}

bool TreeReader::enter_object() {
  if (failed_) return false;
  push(take());
  return true;
}

bool TreeReader::next_key(std::string_view& key, bool& more) {
  if (failed_) return false;
  Frame& f = top();
  const auto& members = f.container->as_object();
  more = f.next < members.size();
  if (more) {
    const Member& m = members[f.next++];
    key = m.first;
    cur_ = &m.second;
  }
  return true;
}

bool TreeReader::leave_object() {
  if (failed_) return false;
  pop();
  cur_ = nullptr;
  return true;
}

bool TreeReader::skip() {
  if (failed_) return false;
  take();
  return true;
}

bool TreeReader::capture(Value& out) {
  if (failed_) return false;
  out = *take();
  return true;
}

bool TreeReader::fail_invalid_type(std::string_view expected) {
  if (failed_) return false;
  if (peek() == Token::End) return fail("EOF while parsing a value");
  return fail(invalid_type(describe(*take()), expected));
}

}  // namespace kavo::json
