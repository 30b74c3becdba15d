#include "desktop/app_module.hpp"

#include <dlfcn.h>
#include <fmt/core.h>
#include <unistd.h>

namespace kavo::desktop {

std::string beside_executable(std::string_view file) {
  std::string exe(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= exe.size()) return std::string(file);
  exe.resize(static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::string(file);
  exe.resize(slash + 1);
  exe += file;
  return exe;
}

std::string app_module_path() { return beside_executable(kAppModuleFile); }

Result<AppEntry, std::string> load_app_module(const std::string& path) {
  auto fail = [&](std::string_view why) {
    return std::unexpected(fmt::format("cannot load the application module {}: {}", path, why));
  };
  // A bare name would send the loader searching its paths.
  if (!path.starts_with('/')) return fail("not an absolute path");
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(why != nullptr ? why : "unknown error");
  }
  void* symbol = ::dlsym(handle, kAppEntrySymbol);
  if (symbol == nullptr) {
    ::dlclose(handle);
    return fail(fmt::format("it has no {}", kAppEntrySymbol));
  }
  return reinterpret_cast<AppEntry>(symbol);
}

}  // namespace kavo::desktop
