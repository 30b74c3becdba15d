// Glob matching must stay linear in the text whatever the pattern: a
// pattern full of stars against a long command line is the worst case of a
// backtracking matcher.
#include <benchmark/benchmark.h>

#include <string>

#include "domain/permission/glob.hpp"
#include "domain/permission/permission.hpp"

namespace kavo::domain {
namespace {

// 64 characters: `*` and `**` between single letters.
std::string star_pattern(char last) {
  std::string p;
  while (p.size() < 60) p += "*a**";
  p += "*a*";
  p += last;
  return p;
}

// 4 KiB of a command line with path separators in it.
std::string long_command() {
  std::string c = "npm run ";
  while (c.size() < 4096) c += "a/aa ";
  c.resize(4095);
  c += ' ';
  return c;
}

void BM_GlobStarsNoMatch(benchmark::State& state) {
  const Glob g{star_pattern('z')};
  const std::string text = long_command();
  for (auto _ : state) benchmark::DoNotOptimize(g.matches(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GlobStarsNoMatch);

void BM_GlobStarsMatch(benchmark::State& state) {
  const Glob g{star_pattern(' ')};
  const std::string text = long_command();
  for (auto _ : state) benchmark::DoNotOptimize(g.matches(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GlobStarsMatch);

// A decision through ten glob rules that all fail.
void BM_DecideBashGlobRules(benchmark::State& state) {
  EffectivePermissions perms{{}, Posture::Ask};
  for (int i = 0; i < 10; ++i)
    perms.rules.push_back(PermissionRule{Capability::ExecuteBash,
                                         Effect::Allow,
                                         {},
                                         {{CommandGlob{Glob{star_pattern('z')}}, Effect::Allow}}});
  const std::string text = long_command();
  for (auto _ : state) benchmark::DoNotOptimize(perms.decide_bash(text));
}
BENCHMARK(BM_DecideBashGlobRules);

}  // namespace
}  // namespace kavo::domain
