// The stores of the user data folder and of a project, on real files.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "domain/project.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/store/device_session.hpp"
#include "infrastructure/store/live_state.hpp"
#include "infrastructure/store/profile.hpp"
#include "infrastructure/store/skill.hpp"
#include "infrastructure/store/window_state.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure::store {
namespace {

using domain::StoreResult;
using testing::names_in;
using testing::slurp;
using testing::spit;
using testing::TempDir;

Uuid uuid_of(int n) {
  Uuid::Bytes b{};
  b[6] = 0x40;
  b[8] = 0x80;
  b[14] = static_cast<std::uint8_t>(n >> 8);
  b[15] = static_cast<std::uint8_t>(n);
  return Uuid(b);
}

template <class T>
T read_json(const std::string& text) {
  auto r = json::read<T>(text);
  KAVO_INVARIANT(r.has_value(), "test record does not read");
  return *r;
}

domain::AgentProfile agent_profile(int n, std::string_view extra = "") {
  return read_json<domain::AgentProfile>(fmt::format(
      R"({{"id":"{}","name":"P{}","command":"c","args":[],"contextInjection":{{"strategy":"stdin"}},"cwdTemplate":""{}}})",
      uuid_of(n).to_string(), n, extra));
}

domain::LiveEntry live_entry(int n, std::uint64_t at = 5) {
  return read_json<domain::LiveEntry>(
      fmt::format(R"({{"agentId":"{}","intent":"i{}","status":"idle","updatedAtMs":{}}})",
                  uuid_of(n).to_string(), n, at));
}

domain::PairedDevice device(int n) {
  return read_json<domain::PairedDevice>(fmt::format(
      R"({{"deviceId":"{}","name":"d{}","pairedAtMs":1,"lastSeenAtMs":2,"sessionTokenHash":"sha256:x"}})",
      uuid_of(n).to_string(), n));
}

domain::Skill skill(int n, domain::SkillScope scope, std::string content = "# body") {
  return *domain::Skill::create(domain::SkillId::from_uuid(uuid_of(n)), fmt::format("S{}", n),
                                std::move(content), scope);
}

domain::ProjectPath project(const TempDir& dir) { return *domain::ProjectPath::create(dir / "p"); }

std::string message(const auto& r) { return r ? std::string("ok") : r.error().message(); }

// The number of entries read, or -1 when the read failed.
long size_of(const auto& r) { return r ? static_cast<long>(r->size()) : -1; }

TEST(DocumentPaths, TrailingSeparatorsAreTrimmed) {
  TempDir dir;
  auto fs = std::make_shared<LocalFileSystem>();
  struct Case {
    std::string base;
    std::string profiles;
  };
  const Case cases[] = {
      {"data", "data/profiles.json"},   {"data//", "data/profiles.json"},
      {"data\\", "data/profiles.json"}, {"data/\\/", "data/profiles.json"},
      {"", "/profiles.json"},           {"//\\", "/profiles.json"},
      {"d\xff", "d\xff/profiles.json"},  // folder bytes kept as given
  };
  for (const Case& c : cases) {
    EXPECT_EQ(profile::FsProfileStore(c.base, fs).path(), c.profiles) << c.base;
    EXPECT_EQ(window_state::FsWindowStateStore(c.base, fs).path(),
              c.profiles.substr(0, c.profiles.size() - 13) + "windows.json");
    EXPECT_EQ(device_session::FsDeviceSessionStore(c.base).path(),
              c.profiles.substr(0, c.profiles.size() - 13) + "security/devices.json");
  }
  EXPECT_EQ(live_state::FsLiveStateStore("/work/p/").path(), "/work/p/.kavoi/live-state.json");
  skill::FsSkillStore skills("base", fs);
  EXPECT_EQ(
      skills.index_path(domain::SkillScope::Project, *domain::ProjectPath::create("/work/p\\")),
      "/work/p/.kavoi/skills/index.json");
  EXPECT_EQ(skills.index_path(domain::SkillScope::Global, *domain::ProjectPath::create("/work/p")),
            "base/skills/index.json");
}

// A change of each store, and the document it touches, for the tables
// below.
struct Change {
  const char* name;
  std::string document;                                               // relative to the test folder
  std::function<std::string(const TempDir&, int thread, int i)> run;  // "ok" or the error
  std::function<long(const TempDir&)> count;  // entries stored; -1: the read failed
};

std::vector<Change> changes() {
  auto fs = std::make_shared<LocalFileSystem>();
  return {
      {"profile save", "profiles.json",
       [fs](const TempDir& d, int t, int i) {
         return message(profile::FsProfileStore(d.path(), fs).save(agent_profile(t * 100 + i)));
       },
       [fs](const TempDir& d) { return size_of(profile::FsProfileStore(d.path(), fs).list()); }},
      {"embedder save", "embedder.json",
       [fs](const TempDir& d, int t, int i) {
         auto p = domain::EmbedderProfile::none();
         p.id = fmt::format("e{}-{}", t, i);
         return message(profile::FsEmbedderProfileStore(d.path(), fs).save(p));
       },
       [fs](const TempDir& d) {
         return size_of(profile::FsEmbedderProfileStore(d.path(), fs).list());
       }},
      {"skill save", "skills/index.json",
       [fs](const TempDir& d, int t, int i) {
         return message(skill::FsSkillStore(d.path(), fs)
                            .save(skill(t * 100 + i, domain::SkillScope::Global), project(d)));
       },
       [fs](const TempDir& d) {
         return size_of(
             skill::FsSkillStore(d.path(), fs).list(domain::SkillScope::Global, project(d)));
       }},
      {"live-state upsert", "p/.kavoi/live-state.json",
       [](const TempDir& d, int t, int i) {
         return message(live_state::FsLiveStateStore(d / "p").upsert(live_entry(t * 100 + i)));
       },
       [](const TempDir& d) {
         auto s = live_state::FsLiveStateStore(d / "p").load();
         return s ? static_cast<long>(s->entries.size()) : -1;
       }},
      {"update_devices", "security/devices.json",
       [](const TempDir& d, int t, int i) {
         return message(device_session::FsDeviceSessionStore(d.path()).update_devices(
             [&](std::vector<domain::PairedDevice>& list) {
               list.push_back(device(t * 100 + i));
               return true;
             }));
       },
       [](const TempDir& d) {
         return size_of(device_session::FsDeviceSessionStore(d.path()).load_devices());
       }},
  };
}

TEST(Stores, ConcurrentChangesLoseNoUpdateAndReadersNeverFail) {
  constexpr int kThreads = 16, kEach = 50;
  for (const Change& c : changes()) {
    TempDir dir;
    std::atomic<bool> done = false;
    std::atomic<int> failures = 0;
    std::thread reader([&] {
      while (!done) {
        if (c.count(dir) < 0) ++failures;
      }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i)
          if (c.run(dir, t, i) != "ok") ++failures;
      });
    for (auto& w : writers) w.join();
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0) << c.name;
    EXPECT_EQ(c.count(dir), kThreads * kEach) << c.name;
  }
}

TEST(Stores, EmptyOrMalformedDocumentFailsAndIsNeverOverwritten) {
  struct Doc {
    std::string text;
    std::string error;
  };
  const Doc docs[] = {
      {"", "serialization failed: EOF while parsing a value at line 1 column 0"},
      {"\"text\"", "serialization failed: invalid type: string \"text\", expected "},
      {"{} {}", "serialization failed: "},
  };
  for (const Change& c : changes()) {
    for (const Doc& d : docs) {
      TempDir dir;
      spit(dir / c.document, d.text);
      const std::string r = c.run(dir, 0, 1);
      EXPECT_TRUE(r.starts_with(d.error)) << c.name << ": " << r;
      EXPECT_EQ(slurp(dir / c.document), d.text) << c.name;
    }
  }
}

// A forked child changes the document in a loop and is killed at a random
// moment: the document always reads whole.
TEST(Stores, AChangeKilledAtAnyMomentLeavesAReadableDocument) {
  std::mt19937 rng(7);
  for (const Change& c : changes()) {
    TempDir dir;
    ASSERT_EQ(c.run(dir, 0, 0), "ok") << c.name;
    for (int round = 0; round < 10; ++round) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        for (int i = 1;; ++i) (void)c.run(dir, round + 1, i % 90);
      }
      ::usleep(std::uniform_int_distribution<useconds_t>(0, 30000)(rng));
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      EXPECT_GE(c.count(dir), 1) << c.name << " round " << round;
    }
  }
}

TEST(ProfileStore, DocumentAndOperations) {
  TempDir dir;
  auto fs = std::make_shared<LocalFileSystem>();
  profile::FsProfileStore store(dir / "data", fs);
  EXPECT_EQ(store.is_configured(), false);
  EXPECT_EQ(message(store.delete_(domain::ProfileId::from_uuid(uuid_of(1)))), "not found");
  EXPECT_FALSE(testing::exists(dir / "data")) << "a failed delete writes nothing";
  ASSERT_TRUE(store.mark_configured());
  EXPECT_EQ(slurp(dir / "data/profiles.json"), "{\n  \"version\": 1,\n  \"profiles\": []\n}");
  EXPECT_EQ(store.is_configured(), true);

  spit(dir / "data/profiles.json", fmt::format(R"({{"extra":[1],"profiles":[{}],"version":7}})",
                                               json::write_compact(agent_profile(1))));
  ASSERT_TRUE(store.save(agent_profile(2)));
  ASSERT_TRUE(store.save(agent_profile(1, R"(,"detect":"d")")));
  // Version kept, the stored profile replaced where it stood, the new one
  // appended, the unknown key dropped.
  EXPECT_EQ(slurp(dir / "data/profiles.json"),
            json::write(
                domain::ProfilesDoc{7, {agent_profile(1, R"(,"detect":"d")"), agent_profile(2)}}));
}

}  // namespace
}  // namespace kavo::infrastructure::store
