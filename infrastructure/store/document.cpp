#include "infrastructure/store/document.hpp"

#include <fmt/core.h>

#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "base/invariant.hpp"
#include "base/utf8.hpp"

namespace kavo::infrastructure::store::document {

std::string_view trim_root(std::string_view base) {
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.remove_suffix(1);
  return base;
}

std::string join(std::string_view base, std::initializer_list<std::string_view> parts) {
  std::string out(trim_root(base));
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

domain::StoreError io_error(const domain::FsError& e) {
  return domain::StoreError::Io{e.message()};
}

domain::StoreError serialization_error(const json::Error& e) {
  return domain::StoreError::Serialization{e.text()};
}

domain::StoreResult<std::optional<std::string>> read_bytes(domain::FileSystem& fs,
                                                           std::string_view path) {
  auto bytes = fs.read(path);
  if (bytes) return std::move(*bytes);
  if (std::holds_alternative<domain::FsError::NotFound>(bytes.error().value)) return std::nullopt;
  return std::unexpected(io_error(bytes.error()));
}

domain::StoreResult<void> write_bytes(domain::FileSystem& fs, std::string_view folder,
                                      std::string_view path, std::string_view bytes,
                                      Access access) {
  if (auto made = fs.create_dir_all(folder); !made) return std::unexpected(io_error(made.error()));
  auto written =
      access == Access::OwnerOnly ? fs.write_private(path, bytes) : fs.write(path, bytes);
  if (!written)
    return std::unexpected(io_error(written.error()));
  return {};
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence_length(p + i, bytes.size() - i);
    if (n == 0) return fmt::format("invalid utf-8 sequence from index {}", i);
    i += n;
  }
  return std::nullopt;
}

// One mutex per path, kept while anyone holds or waits for it.
struct Lock::Entry {
  std::string key;
  std::mutex mutex;
  std::size_t users = 0;
};

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<Lock::Entry>> entries;
};

Registry& registry() {
  // Never destroyed: locks may still be released while statics go away.
  static auto* r = new Registry;
  return *r;
}

std::string key_of(std::string_view path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) p = std::filesystem::path(path);
  return p.lexically_normal().string();
}

void release(Lock::Entry* e) {
  e->mutex.unlock();
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  if (--e->users == 0) r.entries.erase(e->key);
}

}  // namespace

Lock lock(std::string_view path) {
  Registry& r = registry();
  std::string key = key_of(path);
  Lock::Entry* e = nullptr;
  {
    std::lock_guard guard(r.mutex);
    auto& slot = r.entries[key];
    if (!slot) {
      slot = std::make_unique<Lock::Entry>();
      slot->key = std::move(key);
    }
    e = slot.get();
    ++e->users;
  }
  e->mutex.lock();
  return Lock(e);
}

Lock::Lock(Lock&& o) noexcept : entry_(std::exchange(o.entry_, nullptr)) {}

Lock& Lock::operator=(Lock&& o) noexcept {
  if (this != &o) {
    if (entry_) release(entry_);
    entry_ = std::exchange(o.entry_, nullptr);
  }
  return *this;
}

Lock::~Lock() {
  if (entry_) release(entry_);
}

std::size_t locks_in_use() {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  return r.entries.size();
}

}  // namespace kavo::infrastructure::store::document
