// A record argument as its row's reader read it, of a type that only the
// row and the body name:
//
//   ipc::RecordArg held(std::move(request));      // the reader
//   auto* request = held.get<OpenTerminalRequestDto>();   // the body; null for another type
//
// Move-only, where std::any copies: holding a record never makes the
// compiler write the record's copy.
#pragma once

#include <memory>
#include <typeinfo>
#include <utility>

namespace kavo::desktop::ipc {

class RecordArg {
 public:
  template <class T>
  explicit RecordArg(T value) : held_(new T(std::move(value)), &destroy<T>), type_(&typeid(T)) {}

  template <class T>
  T* get() {
    return *type_ == typeid(T) ? static_cast<T*>(held_.get()) : nullptr;
  }

 private:
  template <class T>
  static void destroy(void* p) {
    delete static_cast<T*>(p);
  }

  std::unique_ptr<void, void (*)(void*)> held_;
  // type_info, not an address of our own: the record may be read in one
  // module and taken in another.
  const std::type_info* type_;
};

}  // namespace kavo::desktop::ipc
