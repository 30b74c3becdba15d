// The stores of the user data folder and of a project, on real files.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "diag/capture.hpp"
#include "domain/project.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/issues/store.hpp"
#include "infrastructure/store/content_hash.hpp"
#include "infrastructure/store/document.hpp"
#include "infrastructure/store/context.hpp"
#include "infrastructure/store/device_session.hpp"
#include "infrastructure/fs/atomic_write.hpp"
#include "infrastructure/store/live_state.hpp"
#include "infrastructure/store/permission.hpp"
#include "infrastructure/store/profile.hpp"
#include "infrastructure/store/project.hpp"
#include "infrastructure/store/secrets.hpp"
#include "infrastructure/store/skill.hpp"
#include "infrastructure/store/template.hpp"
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

domain::Project a_project(int n, std::string_view name = "P") {
  return read_json<domain::Project>(fmt::format(
      R"({{"id":"{}","name":"{}{}","root":"/w/p{}","remote":{{"kind":"local"}},"createdAt":{}}})",
      uuid_of(n).to_string(), name, n, n, 1000 + n));
}

domain::AgentTemplate a_template(int n, std::string content = "# t", std::uint64_t version = 1) {
  return domain::AgentTemplate{domain::TemplateId::from_uuid(uuid_of(n)), fmt::format("T{}", n),
                               std::move(content), version,
                               domain::ProfileId::from_uuid(uuid_of(900))};
}

// A project whose folder is "p" in the test folder.
domain::Project project_at(const TempDir& dir) {
  return read_json<domain::Project>(fmt::format(
      R"({{"id":"{}","name":"P","root":"{}","remote":{{"kind":"local"}},"createdAt":1}})",
      uuid_of(1).to_string(), dir / "p"));
}

std::string message_of(const auto& r) { return r ? std::string("ok") : r.error().message(); }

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
    EXPECT_EQ(project::FsProjectStore(c.base, fs).registry_path(),
              c.profiles.substr(0, c.profiles.size() - 13) + "projects.json");
    EXPECT_EQ(project::FsProjectStore(c.base, fs).workspace_path(),
              c.profiles.substr(0, c.profiles.size() - 13) + "workspace.json");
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
  // What a document that does not read fails with, before the reader's text.
  std::string unreadable = "serialization failed: ";
};

std::vector<Change> changes() {
  auto fs = std::make_shared<LocalFileSystem>();
  return {
      {"profile save", "profiles.json",
       [fs](const TempDir& d, int t, int i) {
         return message_of(profile::FsProfileStore(d.path(), fs).save(agent_profile(t * 100 + i)));
       },
       [fs](const TempDir& d) { return size_of(profile::FsProfileStore(d.path(), fs).list()); }},
      {"embedder save", "embedder.json",
       [fs](const TempDir& d, int t, int i) {
         auto p = domain::EmbedderProfile::none();
         p.id = fmt::format("e{}-{}", t, i);
         return message_of(profile::FsEmbedderProfileStore(d.path(), fs).save(p));
       },
       [fs](const TempDir& d) {
         return size_of(profile::FsEmbedderProfileStore(d.path(), fs).list());
       }},
      {"skill save", "skills/index.json",
       [fs](const TempDir& d, int t, int i) {
         return message_of(skill::FsSkillStore(d.path(), fs)
                            .save(skill(t * 100 + i, domain::SkillScope::Global), project(d)));
       },
       [fs](const TempDir& d) {
         return size_of(
             skill::FsSkillStore(d.path(), fs).list(domain::SkillScope::Global, project(d)));
       }},
      {"live-state upsert", "p/.kavoi/live-state.json",
       [](const TempDir& d, int t, int i) {
         return message_of(live_state::FsLiveStateStore(d / "p").upsert(live_entry(t * 100 + i)));
       },
       [](const TempDir& d) {
         auto s = live_state::FsLiveStateStore(d / "p").load();
         return s ? static_cast<long>(s->entries.size()) : -1;
       }},
      {"update_devices", "security/devices.json",
       [](const TempDir& d, int t, int i) {
         return message_of(device_session::FsDeviceSessionStore(d.path()).update_devices(
             [&](std::vector<domain::PairedDevice>& list) {
               list.push_back(device(t * 100 + i));
               return true;
             }));
       },
       [](const TempDir& d) {
         return size_of(device_session::FsDeviceSessionStore(d.path()).load_devices());
       }},
      {"project save", "projects.json",
       [fs](const TempDir& d, int t, int i) {
         return message_of(
             project::FsProjectStore(d.path(), fs).save_project(a_project(t * 100 + i)));
       },
       [fs](const TempDir& d) {
         return size_of(project::FsProjectStore(d.path(), fs).list_projects());
       }},
      {"template save", "templates/index.json",
       [fs](const TempDir& d, int t, int i) {
         return message_of(template_::FsTemplateStore(d.path(), fs).save(a_template(t * 100 + i)));
       },
       [fs](const TempDir& d) { return size_of(template_::FsTemplateStore(d.path(), fs).list()); }},
      {"permissions update", "p/.kavoi/permissions.json",
       [fs](const TempDir& d, int t, int i) {
         auto r = permission::FsPermissionStore(fs).update_permissions(
             project_at(d), [&](domain::ProjectPermissions& doc) {
               doc.set_agent_permissions(domain::AgentId::from_uuid(uuid_of(t * 100 + i)),
                                         domain::PermissionSet{});
               return true;
             });
         return r ? std::string("ok") : r.error().message();
       },
       [fs](const TempDir& d) {
         auto doc = permission::FsPermissionStore(fs).load_permissions(project_at(d));
         return doc ? static_cast<long>(doc->agents.size()) : -1;
       }},
      {"secret put", "secrets.json",
       [fs](const TempDir& d, int t, int i) {
         return message_of(secrets::FsSecretStore(d.path(), fs)
                            .put(domain::SecretRef(fmt::format("s{}-{}", t, i)), "v"));
       },
       [fs](const TempDir& d) {
         auto doc = secrets::FsSecretStore(d.path(), fs).read_doc();
         return doc ? static_cast<long>(doc->entries.size()) : -1;
       },
       "secret store io failed: secrets.json parse error: "},
  };
}

// One case per store, so each stands alone under the test timeout and the
// stores run side by side.
class StoresUnderLoad : public ::testing::TestWithParam<std::size_t> {};

std::string case_name(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name = changes()[info.param].name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

TEST_P(StoresUnderLoad, ConcurrentChangesLoseNoUpdateAndReadersNeverFail) {
  constexpr int kThreads = 16, kEach = 50;
  const Change c = changes()[GetParam()];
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

INSTANTIATE_TEST_SUITE_P(Stores, StoresUnderLoad,
                         ::testing::Range<std::size_t>(0, changes().size()), case_name);

TEST(Stores, EmptyOrMalformedDocumentFailsAndIsNeverOverwritten) {
  struct Doc {
    std::string text;
    std::string error;
  };
  const Doc docs[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\"text\"", "invalid type: string \"text\", expected "},
      {"{} {}", ""},
  };
  for (const Change& c : changes()) {
    for (const Doc& d : docs) {
      TempDir dir;
      spit(dir / c.document, d.text);
      const std::string r = c.run(dir, 0, 1);
      EXPECT_TRUE(r.starts_with(c.unreadable + d.error)) << c.name << ": " << r;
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

// Two processes of eight writers each change one document at once, its
// folder there or not yet; the lock beside the document keeps every
// change. Rerun, since a lost update needs an unlucky interleaving. The
// documents two windows of the user change most.
class StoresOfTwoProcesses : public ::testing::TestWithParam<std::size_t> {};

std::vector<std::size_t> shared_documents() {
  std::vector<std::size_t> out;
  const auto all = changes();
  for (std::size_t i = 0; i < all.size(); ++i)
    for (const char* name : {"projects.json", "secrets.json", "p/.kavoi/permissions.json",
                             "p/.kavoi/live-state.json"})
      if (all[i].document == name) out.push_back(i);
  return out;
}

TEST_P(StoresOfTwoProcesses, LoseNoUpdate) {
  constexpr int kWriters = 8, kRuns = 20;
  const Change c = changes()[GetParam()];
  for (int run = 0; run < kRuns; ++run) {
    TempDir dir;
    // Every other run finds the project's folder there, as for an open
    // project; the rest make it, and the first document, at once.
    if (run % 2 == 0) std::filesystem::create_directories(dir / "p/.kavoi");
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        std::atomic<int> failures = 0;
        std::latch start(kWriters);
        std::vector<std::thread> writers;
        for (int t = 0; t < kWriters; ++t)
          writers.emplace_back([&, t] {
            start.arrive_and_wait();
            if (c.run(dir, process * kWriters + t, run) != "ok") ++failures;
          });
        for (auto& w : writers) w.join();
        ::_exit(failures == 0 ? 0 : 1);
      }
      children.push_back(child);
    }
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << " run " << run;
    }
    ASSERT_EQ(c.count(dir), 2 * kWriters) << c.name << " run " << run;
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, StoresOfTwoProcesses, ::testing::ValuesIn(shared_documents()),
                         case_name);

// What a writer killed between making its temporary file and renaming it
// leaves goes at the next change of the document; other files stay, and
// so does the lock file.
TEST(Stores, AKilledWritersTemporaryFileGoesAtTheNextChange) {
  for (const Change& c : changes()) {
    TempDir dir;
    ASSERT_EQ(c.run(dir, 0, 0), "ok") << c.name;
    const std::string doc = dir / c.document;
    const std::string folder = doc.substr(0, doc.rfind('/'));
    const std::string name = doc.substr(doc.rfind('/') + 1);
    const std::string left = fmt::format(".{}.0123456789ab.tmp", name);
    const std::vector<std::string> kept = {fmt::format(".{}.not-ours.tmp", name), name + ".tmp",
                                           fmt::format(".other.json.0123456789ab.tmp")};
    spit(folder + "/" + left, "{ half");
    for (const std::string& k : kept) spit(folder + "/" + k, "kept");
    ASSERT_EQ(c.run(dir, 0, 1), "ok") << c.name;
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + left)) << c.name;
    for (const std::string& k : kept)
      EXPECT_TRUE(std::filesystem::exists(folder + "/" + k)) << c.name << ": " << k;
    EXPECT_TRUE(std::filesystem::exists(document::lock_file_path(doc))) << c.name;
    EXPECT_EQ(c.count(dir), 2) << c.name;
  }
}

// A confined agent can write its project, so it can plant links in Kavo's
// folder. The stores write and read through none of them: the live state,
// the ticket index and an agent's context file, each a link to a file
// outside, are refused with the path named, and the outside is untouched.
TEST(Stores, FollowNoLinkPlantedInTheProjectsFolder) {
  TempDir dir;
  const std::string root = dir / "p";
  const std::string outside = dir / "outside";
  spit(outside + "/secret", "theirs");
  spit(root + "/.kavoi/agents/.keep", "");
  spit(root + "/.kavoi/tickets/.keep", "");
  for (const char* name : {"live-state.json", "tickets/index.json", "agents/a.md"})
    ASSERT_EQ(::symlink((outside + "/secret").c_str(), (root + "/.kavoi/" + name).c_str()), 0);
  auto fs = std::make_shared<LocalFileSystem>();
  domain::Project project = read_json<domain::Project>(fmt::format(
      R"({{"id":"{}","name":"p","root":"{}","remote":{{"kind":"local"}},"createdAt":1}})",
      uuid_of(1).to_string(), root));
  store::context::KavoiContextStore contexts(fs);
  domain::AgentManifest manifest;
  domain::ManifestEntry entry;
  entry.agent_id = domain::AgentId::from_uuid(uuid_of(2));
  entry.name = "a";
  entry.md_path = "agents/a.md";
  entry.profile_id = domain::ProfileId::from_uuid(uuid_of(3));
  manifest.agents.push_back(entry);
  ASSERT_EQ(message_of(contexts.save_manifest(project, manifest)), "ok");

  const std::string live = message_of(
      store::live_state::FsLiveStateStore(root).upsert(live_entry(1)));
  const auto index = issues::write_index(root, {});
  const std::string read_back =
      message_of(contexts.read_context(project, domain::AgentId::from_uuid(uuid_of(2))));
  const std::string written = message_of(
      contexts.write_context(project, domain::AgentId::from_uuid(uuid_of(2)), "agent text"));
  for (const auto& [what, text] :
       {std::pair{"live state", live}, std::pair{"ticket index", index ? "ok" : index.error().message()},
        std::pair{"context read", read_back}, std::pair{"context write", written}}) {
    EXPECT_NE(text.find(root + "/.kavoi/"), std::string::npos) << what << ": " << text;
    EXPECT_NE(text.find("symbolic link"), std::string::npos) << what << ": " << text;
  }
  EXPECT_EQ(slurp(outside + "/secret"), "theirs");
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"secret"});
}

TEST(ProfileStore, DocumentAndOperations) {
  TempDir dir;
  auto fs = std::make_shared<LocalFileSystem>();
  profile::FsProfileStore store(dir / "data", fs);
  EXPECT_EQ(store.is_configured(), false);
  EXPECT_EQ(message_of(store.delete_(domain::ProfileId::from_uuid(uuid_of(1)))), "not found");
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

TEST(ProjectStore, RegistryDocument) {
  TempDir dir;
  auto fs = std::make_shared<LocalFileSystem>();
  project::FsProjectStore store(dir / "data/nested/", fs);
  EXPECT_EQ(size_of(store.list_projects()), 0);
  EXPECT_EQ(message_of(store.load_project(a_project(1).id)), "not found");
  EXPECT_FALSE(testing::exists(dir / "data")) << "reads write nothing";

  ASSERT_TRUE(store.save_project(a_project(1)));
  EXPECT_EQ(slurp(dir / "data/nested/projects.json"), fmt::format(R"({{
  "version": 1,
  "projects": [
    {{
      "id": "{}",
      "name": "P1",
      "root": "/w/p1",
      "remote": {{
        "kind": "local"
      }},
      "createdAt": 1001
    }}
  ]
}})",
                                                                  uuid_of(1).to_string()));

  // Two rows share id 1: only the first is seen and replaced. The version
  // and the order stay; a new id goes last.
  spit(dir / "data/nested/projects.json",
       fmt::format(R"({{"version":7,"projects":[{},{},{}],"other":0}})",
                   json::write_compact(a_project(2)), json::write_compact(a_project(1, "first")),
                   json::write_compact(a_project(1, "second"))));
  EXPECT_EQ(store.load_project(a_project(1).id)->name, "first1");
  ASSERT_TRUE(store.save_project(a_project(1, "new")));
  ASSERT_TRUE(store.save_project(a_project(3)));
  EXPECT_EQ(slurp(dir / "data/nested/projects.json"),
            json::write(project::Registry{
                7, {a_project(2), a_project(1, "new"), a_project(1, "second"), a_project(3)}}));

  for (const char* bad : {"", R"({"projects":[]})"}) {
    spit(dir / "data/nested/projects.json", bad);
    EXPECT_TRUE(message_of(store.list_projects()).starts_with("serialization failed: ")) << bad;
    EXPECT_TRUE(
        message_of(store.load_project(a_project(2).id)).starts_with("serialization failed: "));
  }
}

TEST(ProjectStore, WorkspaceDocument) {
  TempDir dir;
  auto fs = std::make_shared<LocalFileSystem>();
  project::FsProjectStore store(dir / "data", fs);
  EXPECT_EQ(store.load_workspace(), domain::layout::Workspace{});
  EXPECT_FALSE(testing::exists(dir / "data"));
  ASSERT_TRUE(store.save_workspace(domain::layout::Workspace{}));
  EXPECT_EQ(slurp(dir / "data/workspace.json"), "{\n  \"windows\": []\n}");

  spit(dir / "data/workspace.json", "{}");
  EXPECT_EQ(message_of(store.load_workspace()).substr(0, 22), "serialization failed: ");
  ::chmod((dir / "data").c_str(), 0500);
  if (::geteuid() != 0) {
    EXPECT_EQ(message_of(store.save_workspace(domain::layout::Workspace{})).substr(0, 35),
              "store io failed: permission denied:");
  }
  ::chmod((dir / "data").c_str(), 0700);
}

TEST(TemplateStore, IndexAndMarkdownFiles) {
  TempDir dir;
  auto fs = std::make_shared<LocalFileSystem>();
  template_::FsTemplateStore store(dir / "data/", fs);
  const auto id = a_template(1).id;
  EXPECT_EQ(size_of(store.list()), 0);
  EXPECT_EQ(message_of(store.get(id)), "not found");
  EXPECT_EQ(message_of(store.delete_(id)), "not found");
  EXPECT_FALSE(testing::exists(dir / "data"));

  ASSERT_TRUE(store.save(a_template(1, "first")));
  ASSERT_TRUE(store.save(a_template(2, "")));
  ASSERT_TRUE(store.save(a_template(1, "no newline", 2)));  // replaced where it stands
  const auto row = [](int n, std::uint64_t version, std::string_view content) {
    return fmt::format(R"(
    {{
      "id": "{}",
      "name": "T{}",
      "version": {},
      "contentHash": "{}",
      "defaultProfileId": "{}"
    }})",
                       uuid_of(n).to_string(), n, version, content_hash(content),
                       uuid_of(900).to_string());
  };
  EXPECT_EQ(slurp(dir / "data/templates/index.json"), "{\n  \"version\": 1,\n  \"templates\": [" +
                                                          row(1, 2, "no newline") + "," +
                                                          row(2, 1, "") + "\n  ]\n}");
  EXPECT_EQ(content_hash(""), fmt::format("{:016x}", siphash_1_3(0, 0, "\xff")));
  EXPECT_EQ(slurp(dir / "data/templates/md/" + uuid_of(1).to_string() + ".md"), "no newline");
  EXPECT_EQ(store.get(id), a_template(1, "no newline", 2));
  EXPECT_EQ(store.list(), (std::vector{a_template(1, "no newline", 2), a_template(2, "")}));

  const std::string index_before = slurp(dir / "data/templates/index.json");
  EXPECT_EQ(message_of(store.delete_(a_template(3).id)), "not found");
  EXPECT_EQ(slurp(dir / "data/templates/index.json"), index_before);
  ASSERT_TRUE(store.delete_(id));
  EXPECT_EQ(message_of(store.get(id)), "not found");
  EXPECT_TRUE(testing::exists(dir / "data/templates/md/" + uuid_of(1).to_string() + ".md"));

  const std::string md2 = dir / "data/templates/md/" + uuid_of(2).to_string() + ".md";
  spit(md2, "bad\xfe");
  EXPECT_TRUE(
      message_of(store.get(a_template(2).id)).starts_with("serialization failed: invalid utf-8"));
  ASSERT_TRUE(store.save(a_template(3, "third")));
  std::filesystem::remove(md2);
  EXPECT_EQ(message_of(store.get(a_template(2).id)), "not found");
  // The list leaves the broken template out, names it, and lists the rest.
  diag::Capture capture(diag::Capture::Echo::kOff);
  EXPECT_EQ(store.list(), std::vector{a_template(3, "third")});
  EXPECT_EQ(capture.diag_lines(), std::vector<std::string>{fmt::format(
                                      "[templates] template {} left out of the list: not found",
                                      uuid_of(2).to_string())});
}

TEST(SkillStore, IndexAndMarkdownFiles) {
  TempDir dir;
  auto fs = std::make_shared<LocalFileSystem>();
  skill::FsSkillStore store(dir / "data", fs);
  const auto root = project(dir);
  const auto id = domain::SkillId::from_uuid(uuid_of(1));
  EXPECT_EQ(message_of(store.get(domain::SkillScope::Global, root, id)), "not found");
  EXPECT_EQ(message_of(store.delete_(domain::SkillScope::Global, root, id)), "not found");
  EXPECT_FALSE(testing::exists(dir / "data"));

  ASSERT_TRUE(store.save(skill(1, domain::SkillScope::Global, "abc"), root));
  ASSERT_TRUE(
      store.save(std::move(skill(2, domain::SkillScope::Global)).with_description("d"), root));
  EXPECT_EQ(slurp(dir / "data/skills/index.json"),
            fmt::format(R"({{
  "version": 1,
  "skills": [
    {{
      "id": "{}",
      "name": "S1",
      "description": null,
      "contentHash": "ef09e0f4895a251d"
    }},
    {{
      "id": "{}",
      "name": "S2",
      "description": "d",
      "contentHash": "{}"
    }}
  ]
}})",
                        uuid_of(1).to_string(), uuid_of(2).to_string(), content_hash("# body")));
  EXPECT_EQ(slurp(dir / "data/skills/md/" + uuid_of(1).to_string() + ".md"), "abc");
  EXPECT_EQ(message_of(store.list(domain::SkillScope::Project, root)), "ok");
  EXPECT_TRUE(store.list(domain::SkillScope::Project, root)->empty()) << "scopes are apart";
  EXPECT_EQ(store.get(domain::SkillScope::Global, root, id)->scope, domain::SkillScope::Global);

  struct Bad {
    std::string content;
    std::string error;
  };
  const Bad bad[] = {
      {"", "serialization failed: field `skill.content_md` must not be empty"},
      {"ok\xff", "serialization failed: invalid utf-8 sequence from index 2"},
  };
  for (const Bad& b : bad) {
    spit(dir / "data/skills/md/" + uuid_of(1).to_string() + ".md", b.content);
    EXPECT_EQ(message_of(store.get(domain::SkillScope::Global, root, id)), b.error);
  }
  std::filesystem::remove(dir / "data/skills/md/" + uuid_of(1).to_string() + ".md");
  EXPECT_EQ(message_of(store.list(domain::SkillScope::Global, root)), "not found");
}

TEST(LiveStateStore, DocumentAndPruning) {
  TempDir dir;
  live_state::FsLiveStateStore store(dir / "p");
  EXPECT_TRUE(store.load()->entries.empty());
  EXPECT_FALSE(testing::exists(dir / "p"));
  ASSERT_TRUE(store.upsert(live_entry(1, 10)));
  ASSERT_TRUE(store.upsert(live_entry(2, 20)));
  auto again = live_entry(1, 30);
  again.intent = "second";
  ASSERT_TRUE(store.upsert(again));
  EXPECT_EQ(slurp(dir / "p/.kavoi/live-state.json"),
            fmt::format(R"({{
  "entries": [
    {{
      "agentId": "{}",
      "ticket": null,
      "intent": "second",
      "status": "idle",
      "progress": null,
      "lastDelegation": null,
      "updatedAtMs": 30
    }},
    {{
      "agentId": "{}",
      "ticket": null,
      "intent": "i2",
      "status": "idle",
      "progress": null,
      "lastDelegation": null,
      "updatedAtMs": 20
    }}
  ]
}})",
                        uuid_of(1).to_string(), uuid_of(2).to_string()));
  EXPECT_EQ(names_in(dir / "p/.kavoi"),
            (std::vector<std::string>{".live-state.json.lock", "live-state.json"}))
      << "no temporary file stays";
  ASSERT_TRUE(store.prune(35, 10, 5));
  ASSERT_EQ(store.load()->entries.size(), 1u);
  ASSERT_TRUE(store.prune(35, -1, 5));
  EXPECT_EQ(slurp(dir / "p/.kavoi/live-state.json"), "{\n  \"entries\": []\n}");
}

TEST(DeviceSessionStore, PrivateDocumentAndLockedRemoval) {
  TempDir dir;
  device_session::FsDeviceSessionStore store(dir / "data");
  EXPECT_EQ(store.remove_device(domain::DeviceId::from_uuid(uuid_of(1))), false);
  EXPECT_FALSE(testing::exists(dir / "data"));
  ASSERT_TRUE(store.save_devices({}));
  EXPECT_EQ(slurp(dir / "data/security/devices.json"),
            "{\n  \"version\": 1,\n  \"devices\": []\n}\n");
  EXPECT_EQ(testing::mode_of(dir / "data/security"), 0700u & ~0u);
  EXPECT_EQ(testing::mode_of(dir / "data/security/devices.json"), 0600u);
  ASSERT_TRUE(store.save_devices({device(1), device(2), device(1)}));
  EXPECT_EQ(slurp(dir / "data/security/devices.json"),
            fmt::format(R"({{
  "version": 1,
  "devices": [
    {{
      "deviceId": "{0}",
      "name": "d1",
      "pairedAtMs": 1,
      "lastSeenAtMs": 2,
      "sessionTokenHash": "sha256:x"
    }},
    {{
      "deviceId": "{1}",
      "name": "d2",
      "pairedAtMs": 1,
      "lastSeenAtMs": 2,
      "sessionTokenHash": "sha256:x"
    }},
    {{
      "deviceId": "{0}",
      "name": "d1",
      "pairedAtMs": 1,
      "lastSeenAtMs": 2,
      "sessionTokenHash": "sha256:x"
    }}
  ]
}}
)",
                        uuid_of(1).to_string(), uuid_of(2).to_string()));
  EXPECT_EQ(store.remove_device(domain::DeviceId::from_uuid(uuid_of(1))), true);
  EXPECT_EQ(store.load_devices(), std::vector<domain::PairedDevice>{device(2)});

  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"version":2,"devices":[]})", "serialization failed: unsupported devices.json version 2"},
      {R"({"devices":[]})", "serialization failed: missing field `version` at line 1 column 14"},
      {R"([1,[]])", "ok"},
  };
  for (const Case& c : cases) {
    spit(dir / "data/security/devices.json", c.text);
    EXPECT_EQ(message_of(store.load_devices()), c.error) << c.text;
  }
}

TEST(WindowStateStore, SavesAndLoadsTheSnapshot) {
  TempDir dir;
  auto fs = std::make_shared<LocalFileSystem>();
  window_state::FsWindowStateStore store(dir / "new/data//", fs);
  EXPECT_EQ(store.load_window_state(), domain::layout::WindowStateSnapshot{});
  EXPECT_FALSE(testing::exists(dir / "new"));
  spit(dir / "new/data/windows.json", R"({"windows":[],"version":7})");
  auto snapshot = *store.load_window_state();
  EXPECT_EQ(snapshot.version, 7u);
  ASSERT_TRUE(store.save_window_state(snapshot));
  EXPECT_EQ(*store.load_window_state(), snapshot);
  EXPECT_EQ(message_of(fs->read(dir / "new/data/windows.json")), "ok");
  EXPECT_FALSE(slurp(dir / "new/data/windows.json").ends_with("\n"));
  spit(dir / "new/data/windows.json", R"({"version":1,"windows":[]} [])");
  EXPECT_EQ(message_of(store.load_window_state()),
            "serialization failed: trailing characters at line 1 column 28");
}

}  // namespace
}  // namespace kavo::infrastructure::store
