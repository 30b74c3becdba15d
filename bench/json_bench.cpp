// Throughput of the JSON module on a stored document of realistic shape,
// beside other parsers reading the same bytes into a tree: nlohmann-json,
// RapidJSON (the fastest conventional reader) and simdjson (about as fast
// as the bytes can be validated at all). A slowdown of the reader or the
// writer shows against fixed yardsticks.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "domain/ids.hpp"
#include "json/json.hpp"

namespace kavo::bench_json {

// Bench-only records shaped like a profile store: every kind of field the
// stored records use.
enum class AgentKind { Claude, Codex, Gemini, Shell };
constexpr auto json_schema(json::Tag<AgentKind>) {
  return json::names<AgentKind>({{AgentKind::Claude, "claude"},
                                 {AgentKind::Codex, "codex"},
                                 {AgentKind::Gemini, "gemini"},
                                 {AgentKind::Shell, "shell"}});
}

struct LocalLauncher {
  std::string command;
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  friend bool operator==(const LocalLauncher&, const LocalLauncher&) = default;
};
constexpr auto json_schema(json::Tag<LocalLauncher>) {
  return json::record<LocalLauncher>("LocalLauncher",
                                     json::required("command", &LocalLauncher::command),
                                     json::defaulted("args", &LocalLauncher::args),
                                     json::optional("cwd", &LocalLauncher::cwd, json::omit_absent));
}

struct RemoteLauncher {
  std::string host;
  std::uint16_t port = 22;
  std::optional<std::string> user;
  friend bool operator==(const RemoteLauncher&, const RemoteLauncher&) = default;
};
constexpr auto json_schema(json::Tag<RemoteLauncher>) {
  return json::record<RemoteLauncher>("RemoteLauncher",
                                      json::required("host", &RemoteLauncher::host),
                                      json::defaulted("port", &RemoteLauncher::port),
                                      json::optional("user", &RemoteLauncher::user));
}

using Launcher = std::variant<LocalLauncher, RemoteLauncher>;
constexpr auto json_schema(json::Tag<Launcher>) {
  return json::internally_tagged<Launcher>("Launcher", "type",
                                           json::alternative<LocalLauncher>("local"),
                                           json::alternative<RemoteLauncher>("remote"));
}

struct EnvVar {
  std::string name;
  std::string value;
  bool secret = false;
  friend bool operator==(const EnvVar&, const EnvVar&) = default;
};
constexpr auto json_schema(json::Tag<EnvVar>) {
  return json::record<EnvVar>("EnvVar", json::required("name", &EnvVar::name),
                              json::required("value", &EnvVar::value),
                              json::defaulted("secret", &EnvVar::secret));
}

struct Profile {
  domain::ProfileId id;
  std::string name;
  AgentKind agent = AgentKind::Claude;
  Launcher launcher;
  std::vector<EnvVar> env;
  std::vector<std::vector<std::string>> tag_groups;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  bool pinned = false;
  std::optional<std::string> note;
  std::optional<Uuid> parent;
  std::uint32_t order = 0;
  friend bool operator==(const Profile&, const Profile&) = default;
};
constexpr auto json_schema(json::Tag<Profile>) {
  return json::record<Profile>(
      "Profile", json::required("id", &Profile::id), json::required("name", &Profile::name),
      json::required("agent", &Profile::agent), json::required("launcher", &Profile::launcher),
      json::defaulted("env", &Profile::env), json::defaulted("tagGroups", &Profile::tag_groups),
      json::required("createdAt", &Profile::created_at),
      json::required("updatedAt", &Profile::updated_at),
      json::defaulted("pinned", &Profile::pinned),
      json::optional("note", &Profile::note, json::omit_absent),
      json::optional("parent", &Profile::parent), json::defaulted("order", &Profile::order));
}

struct ProfileStore {
  std::uint32_t version = 1;
  std::vector<Profile> profiles;
  friend bool operator==(const ProfileStore&, const ProfileStore&) = default;
};
constexpr auto json_schema(json::Tag<ProfileStore>) {
  return json::record<ProfileStore>("ProfileStore",
                                    json::required("version", &ProfileStore::version),
                                    json::required("profiles", &ProfileStore::profiles));
}

namespace {

Uuid random_uuid(std::mt19937_64& rng) {
  Uuid::Bytes b{};
  const std::uint64_t hi = rng(), lo = rng();
  for (int i = 0; i < 8; ++i) {
    b[i] = static_cast<std::uint8_t>(hi >> (8 * i));
    b[8 + i] = static_cast<std::uint8_t>(lo >> (8 * i));
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  return Uuid(b);
}

// Mostly plain ASCII, as real names and paths are; some escapes and some
// multi-byte characters.
const char* const kWords[] = {
    "build",  "release", "agent",        "review",    "docs",      "frontend", "backend",
    "tests",  "nightly", "café",         "naïve",     "日本語",    "Ünïcödé",  "emoji 🚀",
    "tab\tx", "quote\"", "back\\slash",  "line\nbrk", "C:\\work",  "ascii",    "profile",
    "main",   "feature", "refactor-all", "long-name", "über-mode", "Ωmega",    "data"};

std::string phrase(std::mt19937_64& rng, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i) s += ' ';
    s += kWords[rng() % std::size(kWords)];
  }
  return s;
}

ProfileStore make_store(std::size_t count) {
  std::mt19937_64 rng(20240611);
  ProfileStore store;
  store.profiles.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Profile p;
    p.id = domain::ProfileId::from_uuid(random_uuid(rng));
    p.name = phrase(rng, 1 + static_cast<int>(rng() % 3));
    p.agent = static_cast<AgentKind>(rng() % 4);
    if (rng() % 3 != 0) {
      LocalLauncher l;
      l.command = "/usr/local/bin/" + phrase(rng, 1);
      for (std::uint64_t a = rng() % 3; a > 0; --a) l.args.push_back("--" + phrase(rng, 1));
      if (rng() % 2) l.cwd = "/home/user/projects/" + phrase(rng, 2);
      p.launcher = std::move(l);
    } else {
      RemoteLauncher r;
      r.host = "host-" + std::to_string(rng() % 1000) + ".example.org";
      r.port = static_cast<std::uint16_t>(1024 + rng() % 60000);
      if (rng() % 2) r.user = phrase(rng, 1);
      p.launcher = std::move(r);
    }
    for (std::uint64_t e = rng() % 3; e > 0; --e)
      p.env.push_back({"VAR_" + std::to_string(rng() % 100), phrase(rng, 2), rng() % 5 == 0});
    for (std::uint64_t g = rng() % 2; g > 0; --g) {
      auto& group = p.tag_groups.emplace_back();
      for (std::uint64_t t = 1 + rng() % 3; t > 0; --t) group.push_back(phrase(rng, 1));
    }
    p.created_at = 1'700'000'000'000ULL + rng() % 100'000'000'000ULL;
    p.updated_at = p.created_at + rng() % 1'000'000'000ULL;
    p.pinned = rng() % 4 == 0;
    if (rng() % 2) p.note = phrase(rng, 2 + static_cast<int>(rng() % 5));
    if (rng() % 3 == 0) p.parent = random_uuid(rng);
    p.order = static_cast<std::uint32_t>(i);
    store.profiles.push_back(std::move(p));
  }
  return store;
}

// About 1 MB written pretty.
const ProfileStore& store() {
  static const ProfileStore s = make_store(1600);
  return s;
}

const std::string& document() {
  static const std::string text = json::write(store(), json::Style::Pretty);
  return text;
}

void JsonReadRecords(benchmark::State& state) {
  const std::string& text = document();
  if (json::read<ProfileStore>(text) != store()) {
    state.SkipWithError("the document does not read back as written");
    return;
  }
  for (auto _ : state) {
    auto r = json::read<ProfileStore>(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["doc_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(JsonReadRecords)->Unit(benchmark::kMillisecond);

void JsonParseTree(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(JsonParseTree)->Unit(benchmark::kMillisecond);

void JsonNlohmannParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(JsonNlohmannParse)->Unit(benchmark::kMillisecond);

void JsonRapidJsonParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    if (d.HasParseError()) {
      state.SkipWithError("RapidJSON refused the document");
      return;
    }
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(JsonRapidJsonParse)->Unit(benchmark::kMillisecond);

// simdjson wants padding after the bytes and keeps its buffers between
// documents, as it is meant to be used: both are set up outside the loop.
void JsonSimdjsonParse(benchmark::State& state) {
  const simdjson::padded_string text(document());
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto doc = parser.parse(text);
    if (doc.error()) {
      state.SkipWithError("simdjson refused the document");
      return;
    }
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(JsonSimdjsonParse)->Unit(benchmark::kMillisecond);

// The readers in turn on the same document, round after round, so that a
// busy machine slows each alike: the tree and the records beside
// RapidJSON's DOM and simdjson, as ratios of throughput with their spread
// over the rounds (min/median/max).
void JsonReadBesidePeers(benchmark::State& state) {
  const std::string& text = document();
  const simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](auto&& read) {
    const auto start = Clock::now();
    read();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::vector<double> tree, records, rapid, simd;
  for (auto _ : state) {
    tree.push_back(seconds([&] {
      auto v = json::parse(text);
      benchmark::DoNotOptimize(v);
    }));
    records.push_back(seconds([&] {
      auto r = json::read<ProfileStore>(text);
      benchmark::DoNotOptimize(r);
    }));
    rapid.push_back(seconds([&] {
      rapidjson::Document d;
      d.Parse(text.data(), text.size());
      benchmark::DoNotOptimize(d);
    }));
    simd.push_back(seconds([&] {
      auto doc = parser.parse(padded);
      benchmark::DoNotOptimize(doc);
    }));
  }
  const auto spread = [&](std::string_view name, auto ratio) {
    std::vector<double> r;
    for (std::size_t i = 0; i < tree.size(); ++i) r.push_back(ratio(i));
    std::ranges::sort(r);
    state.counters[std::string(name) + "_min"] = r.front();
    state.counters[std::string(name) + "_med"] = r[r.size() / 2];
    state.counters[std::string(name) + "_max"] = r.back();
  };
  const double mb = static_cast<double>(text.size()) / 1e6;
  // Ratios in per cent: the console spells fractions with a milli prefix.
  spread("tree_vs_rapidjson_pct", [&](std::size_t i) { return 100 * rapid[i] / tree[i]; });
  spread("records_vs_rapidjson_pct", [&](std::size_t i) { return 100 * rapid[i] / records[i]; });
  spread("records_vs_tree_pct", [&](std::size_t i) { return 100 * tree[i] / records[i]; });
  spread("tree_MBps", [&](std::size_t i) { return mb / tree[i]; });
  spread("records_MBps", [&](std::size_t i) { return mb / records[i]; });
  spread("rapidjson_MBps", [&](std::size_t i) { return mb / rapid[i]; });
  spread("simdjson_MBps", [&](std::size_t i) { return mb / simd[i]; });
}
BENCHMARK(JsonReadBesidePeers)->Iterations(41)->Unit(benchmark::kMillisecond);

void JsonWritePretty(benchmark::State& state) {
  const ProfileStore& s = store();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = json::write(s, json::Style::Pretty);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(JsonWritePretty)->Unit(benchmark::kMillisecond);

void JsonWriteCompact(benchmark::State& state) {
  const ProfileStore& s = store();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = json::write_compact(s);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(JsonWriteCompact)->Unit(benchmark::kMillisecond);

void JsonNlohmannDumpPretty(benchmark::State& state) {
  const nlohmann::json tree = nlohmann::json::parse(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = tree.dump(2);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(JsonNlohmannDumpPretty)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavo::bench_json
