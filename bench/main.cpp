// The benchmarks run under the allocator policy of the application.
//
// Kavo's diagnostics (a line per MCP call, per confined start: hundreds of
// thousands in a run) would bury the report, so standard error, which the
// components and the children they start write to, goes to a file beside
// the executable; the benchmark library's own messages (the machine, the
// rows that cannot run) still reach the terminal.
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "base/allocator.hpp"

namespace {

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
  // std::cerr is unit-buffered: each message is written out at once.
  static __gnu_cxx::stdio_filebuf<char> to_terminal(terminal, std::ios::out);
  std::cerr.rdbuf(&to_terminal);
  std::cerr << "Kavo's diagnostics of this run: " << log.string() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  kavo::keep_freed_memory();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // After the flags: the library reports a bad one on standard error.
  diagnostics_to_file();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
