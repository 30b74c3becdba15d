// The benchmarks run under the allocator policy of the application.
//
// Kavo's diagnostics (a line per MCP call, per confined start: hundreds of
// thousands in a run) would bury the report, so standard error, which the
// components and the children they start write to, goes to a file beside
// the executable; the benchmark library's own messages (the machine, the
// rows that cannot run) still reach the terminal.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <system_error>

#include "base/allocator.hpp"

namespace {

// Unbuffered writes to a descriptor, as std::cerr is used.
class FdBuf final : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return write_all(&ch, 1) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override { return write_all(s, n) ? n : 0; }

 private:
  bool write_all(const char* s, std::streamsize n) {
    while (n > 0) {
      const ssize_t w = ::write(fd_, s, static_cast<std::size_t>(n));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      s += w;
      n -= w;
    }
    return true;
  }
  int fd_;
};

void diagnostics_to_file() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  const std::filesystem::path log = exe.parent_path() / (exe.filename().string() + ".log");
  const int terminal = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (terminal < 0 || file < 0 || ::dup2(file, STDERR_FILENO) < 0) {
    if (terminal >= 0) ::close(terminal);
    if (file >= 0) ::close(file);
    return;
  }
  ::close(file);
  static FdBuf to_terminal(terminal);
  std::cerr.rdbuf(&to_terminal);
  std::cerr << "Kavo's diagnostics of this run: " << log.string() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  kavo::keep_freed_memory();
  diagnostics_to_file();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
