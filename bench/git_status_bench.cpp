// `status` of the git adapter on a repository of 10,000 files (100 of them
// modified, 100 untracked) beside `git status --porcelain` on the same
// repository. The files' times are set an hour back before they are
// committed, so the index is older than none of them and neither side
// re-hashes racily clean files on every run.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "domain/project.hpp"
#include "infrastructure/git/repository.hpp"

namespace kavo::bench_git {
namespace {

struct Repo {
  std::string dir;
  domain::ProjectPath root;
  ~Repo() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

const Repo& repo() {
  static const Repo r = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavo-bench-git-XXXXXX").string();
    std::string dir = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/.config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    const std::string work = dir + "/repo";
    for (int d = 0; d < 100; ++d) {
      const std::string folder = work + "/d" + std::to_string(d);
      std::filesystem::create_directories(folder);
      for (int f = 0; f < 100; ++f)
        write(folder + "/f" + std::to_string(f) + ".txt",
              "line " + std::to_string(d * 100 + f) + "\n");
    }
    const bool made = sh("cd '" + work +
                         "' && git init -q -b main && find . -path ./.git -prune -o -type f "
                         "-exec touch -d '1 hour ago' {} + && git add -A && git -c user.name=B "
                         "-c user.email=b@b commit -q -m base");
    for (int i = 0; i < 100; ++i) {
      write(work + "/d" + std::to_string(i) + "/f0.txt", "changed " + std::to_string(i) + "\n");
      write(work + "/d" + std::to_string(i) + "/new.txt", "new\n");
    }
    const bool refreshed = sh("cd '" + work + "' && git update-index -q --refresh >/dev/null");
    if (!made || !refreshed) std::abort();
    auto root = domain::ProjectPath::create(work);
    if (!root) std::abort();
    return Repo{dir, *root};
  }();
  return r;
}

void BM_GitStatusLibGit2(benchmark::State& state) {
  const Repo& r = repo();
  infrastructure::git::LibGitRepository git;
  std::size_t n = 0;
  for (auto _ : state) {
    auto st = git.status(r.root);
    if (!st) state.SkipWithError("status failed");
    n = st ? st->size() : 0;
    benchmark::DoNotOptimize(n);
  }
  state.counters["entries"] = static_cast<double>(n);
}
BENCHMARK(BM_GitStatusLibGit2)->Unit(benchmark::kMillisecond);

void BM_GitStatusCli(benchmark::State& state) {
  const Repo& r = repo();
  const std::string cmd = "git -C '" + r.root.text() + "' status --porcelain";
  std::size_t lines = 0;
  for (auto _ : state) {
    FILE* p = ::popen(cmd.c_str(), "r");
    std::array<char, 65536> buf;
    lines = 0;
    while (std::size_t got = fread(buf.data(), 1, buf.size(), p))
      for (std::size_t i = 0; i < got; ++i) lines += buf[i] == '\n';
    ::pclose(p);
  }
  state.counters["entries"] = static_cast<double>(lines);
}
BENCHMARK(BM_GitStatusCli)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavo::bench_git
