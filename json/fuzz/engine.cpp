// The fuzzing engine: mutation, corpus, replay, minimisation and the
// checks that do not depend on a shape (see engine.hpp).
#include "json/fuzz/engine.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace kavo::fuzz {

namespace {

struct Target {
  ShapesFn shapes;
  std::span<const char* const> seeds;
};

std::vector<Target>& targets() {
  static std::vector<Target> all;
  return all;
}

}  // namespace

Registration::Registration(ShapesFn shapes, std::span<const char* const> seeds) {
  targets().push_back({shapes, seeds});
}

// Equal as their text is: an integer holds its value whichever sign kind
// the reader gave it, since the written text cannot tell them apart.
bool same_value(const json::Value& a, const json::Value& b) {
  using K = json::Value::Kind;
  auto integral = [](const json::Value& v) {
    return v.kind() == K::Unsigned || v.kind() == K::Signed;
  };
  if (integral(a) && integral(b)) {
    auto wide = [](const json::Value& v) -> __int128 {
      return v.kind() == K::Unsigned ? static_cast<__int128>(v.as_unsigned())
                                     : static_cast<__int128>(v.as_signed());
    };
    return wide(a) == wide(b);
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case K::Array: {
      const auto &x = a.as_array(), &y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!same_value(x[i], y[i])) return false;
      return true;
    }
    case K::Object: {
      const auto &x = a.as_object(), &y = b.as_object();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i].first != y[i].first || !same_value(x[i].second, y[i].second)) return false;
      return true;
    }
    default: return a == b;
  }
}

// -------------------------------------------------------- failure reports

std::string g_input;  // the input under test, saved when the process dies
std::string g_name = "fuzz";
std::string g_crash_path_text;
const char* g_crash_path = nullptr;
bool g_quiet = false;

extern "C" void save_input() {
  if (g_crash_path == nullptr) return;
  const int fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < g_input.size()) {
    const ssize_t n = ::write(fd, g_input.data() + done, g_input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

extern "C" void on_signal(int sig) {
  save_input();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

std::string escaped(std::string_view s, std::size_t limit, bool lines) {
  std::string out;
  for (std::size_t i = 0; i < s.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (lines && c == '\n') {
      out += "\n  ";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (s.size() > limit) out += "...";
  return out;
}

[[noreturn]] void broken(std::string_view shape, std::string_view what, std::string_view detail) {
  save_input();
  if (!g_quiet) {
    std::fprintf(stderr, "%s: %.*s: %.*s\n  input (%zu bytes): %s\n  %s\n", g_name.c_str(),
                 static_cast<int>(shape.size()), shape.data(), static_cast<int>(what.size()),
                 what.data(), g_input.size(), escaped(g_input).c_str(),
                 escaped(detail, 2000, true).c_str());
    if (g_crash_path != nullptr) std::fprintf(stderr, "  saved to %s\n", g_crash_path);
  }
  std::abort();
}

Stats g_stats;
std::vector<std::string> g_outcomes;
std::vector<std::string_view> g_read_as;

std::string outline(std::string_view text) {
  std::string out;
  char quote = 0;
  bool escape = false;
  for (char c : text) {
    if (quote != 0) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == quote) {
        quote = 0;
        out += c;
      }
      continue;
    }
    if (c == '"' || c == '`') {
      quote = c;
      out += c;
    } else if (c >= '0' && c <= '9') {
      if (out.empty() || out.back() != '#') out += '#';
    } else {
      out += c;
    }
    if (out.size() >= 256) break;
  }
  return out;
}

void check_error(std::string_view shape, std::string_view text, const json::Error& e) {
  if (e.message.empty()) broken(shape, "error without a message", "");
  if (!e.has_position()) broken(shape, "text error without a position", e.message);
  const auto lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (e.line > lines || e.column > text.size())
    broken(shape, "error position outside the text", e.text());
  (void)e.text();
}

void check_tree(std::string_view text, const std::expected<json::Value, json::Error>& tree) {
  if (!tree) {
    check_error("Value", text, tree.error());
    g_outcomes.push_back(outline(tree.error().message));
    return;
  }
  g_outcomes.push_back("ok " + outline(json::write_compact(*tree)));
  round_trip("Value", *tree, "parse");
  // The sorted form keeps, of a repeated key, the member read last.
  json::Value sorted = *tree;
  sorted.sort_keys();
  auto back = json::parse(json::write_sorted(*tree));
  if (!back || !same_value(*back, sorted))
    broken("Value", "sorted form does not read back as the sorted tree", json::write_sorted(*tree));
  // Written in one pass, the sorted form is the same text.
  json::Writer one_pass = json::Writer::sorted_builder();
  one_pass.value(*tree);
  if (one_pass.take_sorted() != json::write_sorted(*tree))
    broken("Value", "sorted builder differs from the sorted tree", json::write_sorted(*tree));
  // Reading the same text typed as a tree gives the same tree.
  auto typed = json::read<json::Value>(text);
  if (!typed || !same_value(*typed, *tree)) broken("Value", "read<Value> differs from parse", "");
}

void run_one(std::string_view input) {
  g_input.assign(input);
  // A buffer of exactly the input's size, so that reading one byte past the
  // end is a sanitizer report rather than a read of spare capacity.
  const std::unique_ptr<char[]> exact(new char[input.size()]);
  std::memcpy(exact.get(), input.data(), input.size());
  const std::string_view text(exact.get(), input.size());
  g_outcomes.clear();
  g_read_as.clear();
  const auto tree = json::parse(text);
  check_tree(text, tree);
  const Input in(text, tree);
  for (const Target& t : targets()) t.shapes(in);
}

std::vector<std::string> load_corpus(const char* dir) {
  std::vector<std::string> corpus;
  for (const Target& t : targets()) corpus.insert(corpus.end(), t.seeds.begin(), t.seeds.end());
  if (dir == nullptr) return corpus;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return corpus;
}

// -------------------------------------------------------------- mutation

using Rng = std::mt19937_64;

const char kBytes[] =
    "{}[]\",:\\/0123456789-+.eEtfnu \n\t\r\x00\x01\x1f\x7f\x80\xbf\xc0\xc3\xe0\xed\xef\xf0\xf4\xff";
const char* const kTokens[] = {"null",
                               "true",
                               "false",
                               "-0",
                               "0",
                               "-1",
                               "1.5",
                               "1e400",
                               "-1e400",
                               "1e-400",
                               "18446744073709551615",
                               "18446744073709551616",
                               "9223372036854775808",
                               "-9223372036854775808",
                               "-9223372036854775809",
                               "4294967296",
                               "65536",
                               "256",
                               "-129",
                               "3.4028236e38",
                               "\"\"",
                               "\"\\u0000\"",
                               "\"\\ud800\"",
                               "\"\\udc00\"",
                               "\"\\ud83d\\ude80\"",
                               "\"\\uD834\\uDD1E\"",
                               "\"\\x\"",
                               "\"\\u12\"",
                               "\"caf\xc3\xa9\"",
                               "\"\xed\xa0\x80\"",
                               "\"\xf4\x90\x80\x80\"",
                               "\"\xc0\xaf\"",
                               "\"kind\"",
                               "\"version\"",
                               "\"name\"",
                               "\"shapes\"",
                               "\"circle\"",
                               "\"polygon\"",
                               "\"red\"",
                               "\"green\"",
                               "\"blue\"",
                               "\"purple\"",
                               "\"center\"",
                               "\"radius\"",
                               "\"points\"",
                               "\"meta\"",
                               "\"extra\"",
                               "\"focus\"",
                               "\"owner\"",
                               "\"x\"",
                               "\"y\"",
                               "\"0e2d7f8a-3b1c-4d5e-8f90-a1b2c3d4e5f6\"",
                               "\"0E2D7F8A3B1C4D5E8F90A1B2C3D4E5F6\"",
                               "\"urn:uuid:0e2d7f8a-3b1c-4d5e-8f90-a1b2c3d4e5f6\"",
                               "\"0e2d7f8a-3b1c-4d5e-8f90a1b2c3d4e5f6\"",
                               "{}",
                               "[]",
                               "[[]]",
                               "{\"kind\":\"circle\"}",
                               "{\"red\":null}",
                               "{\"red\":{}}",
                               ",",
                               ":",
                               "\"k\":",
                               "\"kind\":0",
                               "\"kind\":1"};

std::size_t pick(Rng& rng, std::size_t n) {
  return n == 0 ? 0 : static_cast<std::size_t>(rng() % n);
}

std::size_t span_len(Rng& rng) {
  switch (rng() % 4) {
    case 0: return 1;
    case 1: return 1 + pick(rng, 4);
    case 2: return 1 + pick(rng, 16);
    default: return 1 + pick(rng, 128);
  }
}

std::string mutate(std::string s, Rng& rng, const std::vector<std::string>& corpus) {
  const int rounds = rng() % 2 ? 1 : 2 + static_cast<int>(rng() % (rng() % 4 == 0 ? 12 : 3));
  for (int r = 0; r < rounds; ++r) {
    const std::size_t at = pick(rng, s.size() + 1);
    switch (rng() % 12) {
      case 0:  // flip a bit
        if (!s.empty()) s[pick(rng, s.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:  // overwrite with a telling byte
        if (!s.empty()) s[pick(rng, s.size())] = kBytes[pick(rng, sizeof kBytes - 1)];
        break;
      case 2:  // insert a byte
        s.insert(at, 1,
                 rng() % 2 ? kBytes[pick(rng, sizeof kBytes - 1)] : static_cast<char>(rng()));
        break;
      case 3:  // delete a span
      case 4:
        if (!s.empty()) s.erase(pick(rng, s.size()), span_len(rng));
        break;
      case 5: {  // duplicate a span elsewhere
        if (s.empty()) break;
        const std::size_t from = pick(rng, s.size());
        const std::string part = s.substr(from, span_len(rng));
        s.insert(pick(rng, s.size() + 1), part);
        break;
      }
      case 6: {  // splice in a span of another input
        const std::string& other = corpus[pick(rng, corpus.size())];
        if (other.empty()) break;
        const std::size_t from = pick(rng, other.size());
        const std::string part = other.substr(from, span_len(rng) * 2);
        if (rng() % 2 && !s.empty())
          s.replace(pick(rng, s.size()), span_len(rng), part);
        else
          s.insert(at, part);
        break;
      }
      case 7: {  // repeat a bracket
        std::vector<std::size_t> brackets;
        for (std::size_t i = 0; i < s.size(); ++i)
          if (std::strchr("[]{}", s[i]) != nullptr && s[i] != '\0') brackets.push_back(i);
        if (brackets.empty()) break;
        const std::size_t i = brackets[pick(rng, brackets.size())];
        s.insert(i, rng() % 4 == 0 ? 100 + pick(rng, 200) : 1 + pick(rng, 3), s[i]);
        break;
      }
      case 8: {  // wrap a span in nested arrays or objects
        const std::size_t end = std::min(s.size(), at + span_len(rng) * 4);
        const std::size_t depth = rng() % 4 == 0 ? 120 + pick(rng, 20) : 1 + pick(rng, 3);
        const bool object = rng() % 2;
        std::string open, close;
        for (std::size_t d = 0; d < depth; ++d) {
          open += object ? "{\"a\":" : "[";
          close += object ? '}' : ']';
        }
        s.insert(end, close);
        s.insert(at, open);
        break;
      }
      case 9:  // insert a token
      case 10: s.insert(at, kTokens[pick(rng, std::size(kTokens))]); break;
      default: {  // replace a number by another
        std::size_t i = at;
        while (i < s.size() && !(s[i] >= '0' && s[i] <= '9')) ++i;
        if (i >= s.size()) break;
        std::size_t j = i;
        while (j < s.size() && std::strchr("0123456789.eE+-", s[j]) != nullptr && s[j] != '\0') ++j;
        static const char* const kNumbers[] = {"0",
                                               "-0",
                                               "1",
                                               "255",
                                               "256",
                                               "-128",
                                               "-129",
                                               "65535",
                                               "65536",
                                               "2147483647",
                                               "2147483648",
                                               "4294967295",
                                               "4294967296",
                                               "1.0",
                                               "2.5e-3",
                                               "1e308",
                                               "1e309",
                                               "5e-324",
                                               "18446744073709551616"};
        s.replace(i, j - i, kNumbers[pick(rng, std::size(kNumbers))]);
        break;
      }
    }
    if (s.size() > (1u << 16)) s.resize(1u << 16);
  }
  return s;
}

// ------------------------------------------------------------ the modes

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", g_name.c_str(), path);
    std::exit(2);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the input fails a check, run in a child so that failing is safe.
bool fails(const std::string& input) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) ::dup2(null_fd, 2);
    g_crash_path = nullptr;
    g_quiet = true;
    run_one(input);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

int minimize(const char* path) {
  std::string s = read_file(path);
  if (!fails(s)) {
    std::fprintf(stderr, "%s: %s does not fail\n", g_name.c_str(), path);
    return 1;
  }
  for (std::size_t chunk = std::max<std::size_t>(1, s.size() / 2);; chunk /= 2) {
    for (bool progress = true; progress;) {
      progress = false;
      // Small inputs try every offset, so a span need not be aligned.
      const std::size_t step = s.size() <= 256 ? 1 : chunk;
      for (std::size_t at = 0; at < s.size();) {
        std::string shorter = s;
        shorter.erase(at, chunk);
        if (fails(shorter)) {
          s = std::move(shorter);
          progress = true;
        } else {
          at += step;
        }
      }
    }
    if (chunk == 1) break;
  }
  const std::string out = std::string(path) + ".min";
  std::ofstream(out, std::ios::binary) << s;
  std::printf("minimal input (%zu bytes, in %s): %s\n", s.size(), out.c_str(), escaped(s).c_str());
  std::fflush(stdout);
  g_crash_path = nullptr;
  run_one(s);  // shows the report
  return 0;
}

int fuzz(double seconds, std::uint64_t seed, const char* corpus_dir) {
  Rng rng(seed);
  std::vector<std::string> corpus = load_corpus(corpus_dir);
  const std::size_t seeds = corpus.size();
  std::set<std::string> seen;
  // Inputs that some record shape read: mutating them reaches deeper.
  // One pool per shape, so that rarely fitting shapes get their share.
  std::map<std::string_view, std::vector<std::string>> readable;
  auto note = [&](const std::string& input) {
    bool fresh = false;
    for (std::size_t i = 0; i < g_outcomes.size(); ++i)
      fresh |= seen.insert(std::to_string(i) + ':' + g_outcomes[i]).second;
    if (!fresh) return;
    auto keep = [&](std::vector<std::string>& pool, std::size_t fixed) {
      if (pool.size() < 4096)
        pool.push_back(input);
      else
        pool[fixed + pick(rng, pool.size() - fixed)] = input;
    };
    keep(corpus, seeds);
    for (std::string_view shape : g_read_as) keep(readable[shape], 0);
  };
  for (std::size_t i = 0; i < seeds; ++i) {
    const std::string input = corpus[i];
    run_one(input);
    note(input);
  }
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration<double>(seconds);
  std::uint64_t runs = 0;
  while (runs % 64 != 0 || std::chrono::steady_clock::now() < deadline) {
    const std::vector<std::string>* pool = &corpus;
    if (!readable.empty() && rng() % 2)
      pool = &std::next(readable.begin(), static_cast<long>(pick(rng, readable.size())))->second;
    const std::string input = mutate((*pool)[pick(rng, pool->size())], rng, corpus);
    run_one(input);
    note(input);
    ++runs;
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %llu inputs in %.1f s (seed %llu), corpus %zu, outcomes %zu\n", g_name.c_str(),
              static_cast<unsigned long long>(runs), took, static_cast<unsigned long long>(seed),
              corpus.size(), seen.size());
  for (const auto& [shape, n] : g_stats.reads_ok)
    std::printf("  read ok %-26s %llu\n", shape.c_str(), static_cast<unsigned long long>(n));
  std::printf("  tree accepted, text refused: %llu; text accepted, tree refused: %llu\n",
              static_cast<unsigned long long>(g_stats.tree_only_ok),
              static_cast<unsigned long long>(g_stats.text_only_ok));
  for (const auto& s : g_stats.tree_only_samples) std::printf("    tree only: %s\n", s.c_str());
  for (const auto& s : g_stats.text_only_samples) std::printf("    text only: %s\n", s.c_str());
  return 0;
}

}  // namespace kavo::fuzz

int main(int argc, char** argv) {
  using namespace kavo::fuzz;
  g_name = std::filesystem::path(argv[0]).filename().string();
  g_crash_path_text = g_name + "_crash.json";
  g_crash_path = g_crash_path_text.c_str();
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(save_input);
#endif
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, on_signal);

  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "--run") {
    for (int i = 2; i < argc; ++i) run_one(read_file(argv[i]));
    std::printf("%s: %d input(s) passed\n", g_name.c_str(), argc - 2);
    return 0;
  }
  if (mode == "--minimize" && argc == 3) return minimize(argv[2]);
  if (argc < 2 || argc > 4 || mode.starts_with("-")) {
    std::fprintf(stderr,
                 "usage: %s <seconds> [seed] [corpus-dir]\n"
                 "       %s --run FILE...\n"
                 "       %s --minimize FILE\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  const double seconds = std::strtod(argv[1], nullptr);
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  return fuzz(seconds, seed, argc > 3 ? argv[3] : nullptr);
}
