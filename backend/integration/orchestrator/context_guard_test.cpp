// The guarded context use cases over the real context store and file guard
// in a temporary project: name lookup, proposals that never overwrite one
// another, and leases that never let a writer share its document.
#include "application/orchestrator/context_guard.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "application/agent/catalogue.hpp"
#include "application/testing/fake_permission_store.hpp"
#include "application/testing/fake_profile_store.hpp"
#include "backend/integration/testing/orchestrator_support.hpp"
#include "domain/testing/fake_clock.hpp"

namespace kavo::application {
namespace {

using orchestrator_testing::MemoryNotes;
using orchestrator_testing::ProjectOnDisk;
using orchestrator_testing::RecordingGuard;
namespace fs = std::filesystem;

TEST(ResolveAgent, MatchesWholeNamesWithAsciiCaseFolded) {
  ProjectOnDisk p({"Alice", "alice", "\xc3\x89mile", "bob"});
  struct Case {
    std::string name;
    std::optional<std::string> found;  // none: NotFound
  };
  const std::vector<Case> cases = {
      {"Alice", "Alice"},   {"alice", "Alice"}, {"ALICE", "Alice"},
      {"Alice ", {}},       {"Alic", {}},       {"\xc3\x89mile", "\xc3\x89mile"},
      {"\xc3\xa9mile", {}}, {"bob", "bob"},     {"BOB", "bob"},
      {"carol", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto id = resolve_agent(*p.contexts, p.project, c.name);
    if (c.found) {
      ASSERT_TRUE(id.has_value()) << id.error().message();
      EXPECT_EQ(*id, p.ids.at(*c.found));
    } else {
      ASSERT_FALSE(id.has_value());
      EXPECT_EQ(id.error().message(), fmt::format("not found: agent `{}`", c.name));
    }
  }
}

// Each agent program reads its own file at the root: Claude Code
// "CLAUDE.md", Codex and OpenCode "AGENTS.md"; Aider takes its context by
// a flag and reads none.
TEST(ReadContext, WithoutTargetReadsTheFileTheRequestersProgramReads) {
  ProjectOnDisk p({"claude", "codex", "opencode", "aider", "stranger"});
  auto profiles = std::make_shared<testing::FakeProfileStore>();
  std::vector<domain::AgentProfile> stored = reference_profiles();
  profiles->put(stored);
  const auto profile_of = [&](std::string_view name) {
    for (const auto& profile : stored)
      if (profile.id == reference_profile_id(name)) return profile.id;
    return domain::ProfileId::new_random();
  };
  domain::AgentManifest manifest = *p.contexts->load_manifest(p.project);
  for (auto& entry : manifest.agents)
    entry.profile_id = profile_of(entry.name == "opencode" ? kOpenCodeSeedKey : entry.name);
  ASSERT_TRUE(p.contexts->save_manifest(p.project, manifest));
  (void)p.files->write(p.path("CLAUDE.md"), "for claude");
  (void)p.files->write(p.path("AGENTS.md"), "for codex");
  const ReadContext read({std::make_shared<RecordingGuard>(), p.contexts, p.files, profiles});

  const std::string none =
      "not found: no project context file: your agent program takes its context at launch and "
      "reads no file of its own; pass `target` with an agent's name to read that agent's context";
  const std::vector<std::pair<std::optional<domain::AgentId>, std::string>> cases = {
      {p.ids.at("claude"), "for claude"},
      {p.ids.at("codex"), "for codex"},
      {p.ids.at("opencode"), "for codex"},
      {p.ids.at("aider"), none},
      // A profile gone from the store, an agent of no manifest, the user.
      {p.ids.at("stranger"), "for claude"},
      {domain::AgentId::new_random(), "for claude"},
      {std::nullopt, "for claude"},
  };
  for (const auto& [requester, answer] : cases) {
    auto text = read.execute(p.project, requester, std::nullopt);
    EXPECT_EQ(text ? *text : text.error().message(), answer)
        << (requester ? requester->to_string() : "no requester");
  }

  fs::remove(p.path("AGENTS.md"));
  auto missing = read.execute(p.project, p.ids.at("codex"), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "NOT_FOUND");
  EXPECT_EQ(missing.error().message(),
            fmt::format("not found: {}: the project has no AGENTS.md yet, the context file your "
                        "agent program reads; pass `target` with an agent's name to read that "
                        "agent's context",
                        p.path("AGENTS.md")));
}

// Kavo reads for an agent only what the agent could read itself: where
// the context file leads is held against the requester's own permissions.
TEST(ReadContext, ReadsForARequesterOnlyWhatItsPermissionsLetItRead) {
  ProjectOnDisk p({"narrow", "wide"});
  auto permissions = std::make_shared<testing::FakePermissionStore>();
  domain::PermissionSet narrow;
  narrow.fallback = domain::Posture::Deny;
  narrow.rules.push_back({domain::Capability::Read,
                          domain::Effect::Allow,
                          {domain::Glob{"CLAUDE.md"}, domain::Glob{"docs/**"}},
                          {}});
  domain::ProjectPermissions stored;
  stored.set_agent_permissions(p.ids.at("narrow"), narrow);
  permissions->put(p.project, stored);
  (void)p.files->create_dir_all(p.path("docs"));
  (void)p.files->create_dir_all(p.path("private"));
  (void)p.files->write(p.path("docs/guide.md"), "guide");
  (void)p.files->write(p.path("private/notes.md"), "notes");
  const ReadContext read(
      {std::make_shared<RecordingGuard>(), p.contexts, p.files, nullptr, permissions});

  const std::string refused =
      fmt::format("invalid input: {} leads to {}, which your permissions do not let you read",
                  p.path("CLAUDE.md"), p.path("private/notes.md"));
  struct Case {
    std::string target;
    std::optional<domain::AgentId> requester;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"docs/guide.md", p.ids.at("narrow"), "guide"},
      {"private/notes.md", p.ids.at("narrow"), refused},
      {"private/notes.md", p.ids.at("wide"), "notes"},
      {"private/notes.md", std::nullopt, "notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    fs::remove(p.path("CLAUDE.md"));
    fs::create_symlink(c.target, p.path("CLAUDE.md"));
    auto text = read.execute(p.project, c.requester, std::nullopt);
    EXPECT_EQ(text ? *text : text.error().message(), c.answer);
  }
}

TEST(ProposeContext, ProposalsOfOneAgentInOneMillisecondKeepEveryText) {
  ProjectOnDisk p({"lead", "dev"});
  auto clock = std::make_shared<domain::testing::FakeClock>(1'700'000'000'123);
  const ProposeContext propose({std::make_shared<RecordingGuard>(), p.contexts, p.files, clock});
  const domain::AgentId dev = p.ids.at("dev");

  constexpr int kThreads = 6;
  std::vector<std::string> paths(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        auto filed = propose.execute(p.project, dev, std::nullopt, fmt::format("text {}", i));
        ASSERT_TRUE(filed.has_value()) << filed.error().message();
        ASSERT_TRUE(filed->has_value());
        paths[i] = **filed;
      });
  }
  const std::string stem = p.path(fmt::format(".kavoi/proposals/{}-1700000000123", dev));
  std::set<std::string> expected = {stem + ".md"};
  for (int n = 2; n <= kThreads; ++n) expected.insert(fmt::format("{}-{}.md", stem, n));
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), expected);
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(infrastructure::testing::slurp(paths[i]), fmt::format("text {}", i));
  EXPECT_FALSE(fs::exists(p.path("CLAUDE.md")));
}

// The orchestrator writes the project context where its own program reads
// it, and never a text that the read would then refuse.
TEST(ProposeContext, AnOrchestratorWritesTheFileItsProgramReads) {
  ProjectOnDisk p({"claude", "codex", "opencode", "aider"});
  auto profiles = std::make_shared<testing::FakeProfileStore>();
  std::vector<domain::AgentProfile> stored = reference_profiles();
  profiles->put(stored);
  domain::AgentManifest manifest = *p.contexts->load_manifest(p.project);
  for (auto& entry : manifest.agents)
    entry.profile_id =
        reference_profile_id(entry.name == "opencode" ? kOpenCodeSeedKey : entry.name);
  ASSERT_TRUE(p.contexts->save_manifest(p.project, manifest));
  auto clock = std::make_shared<domain::testing::FakeClock>(1'700'000'000'123);
  auto guard = std::make_shared<RecordingGuard>();
  const ProposeContext propose({guard, p.contexts, p.files, clock, profiles});
  const ReadContext read({guard, p.contexts, p.files, profiles});
  const auto designate = [&](std::string_view name) {
    domain::AgentManifest m = *p.contexts->load_manifest(p.project);
    m.orchestrator = p.ids.at(std::string(name));
    ASSERT_TRUE(p.contexts->save_manifest(p.project, m));
  };

  const std::string none =
      "not found: no project context file: your agent program takes its context at launch and "
      "reads no file of its own; pass `target` with an agent's name to write that agent's context";
  struct Case {
    std::string orchestrator;
    std::string file;  // empty: none is written
    std::string error;
  };
  const Case cases[] = {
      {"claude", "CLAUDE.md", ""},
      {"codex", "AGENTS.md", ""},
      {"opencode", "AGENTS.md", ""},
      {"aider", "", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orchestrator);
    designate(c.orchestrator);
    const domain::AgentId agent = p.ids.at(c.orchestrator);
    const std::string text = "rules of " + c.orchestrator;
    auto wrote = propose.execute(p.project, agent, std::nullopt, text);
    EXPECT_EQ(wrote ? "" : wrote.error().message(), c.error);
    if (c.file.empty()) continue;
    EXPECT_EQ(infrastructure::testing::slurp(p.path(c.file)), text);
    auto back = read.execute(p.project, agent, std::nullopt);
    EXPECT_EQ(back ? *back : back.error().message(), text);

    const std::string big(kContextFileMaxBytes + 1, 'x');
    auto refused = propose.execute(p.project, agent, std::nullopt, big);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              fmt::format("invalid input: {} is larger than 1048576 bytes, the most read here",
                          p.path(c.file)));
    auto unharmed = read.execute(p.project, agent, std::nullopt);
    EXPECT_EQ(unharmed ? *unharmed : unharmed.error().message(), text);
    EXPECT_TRUE(
        propose.execute(p.project, agent, std::nullopt, std::string(kContextFileMaxBytes, 'y')));
    EXPECT_EQ(read.execute(p.project, agent, std::nullopt)->size(), kContextFileMaxBytes);
  }
  EXPECT_FALSE(fs::exists(p.path(".kavoi/proposals")));
}

// Readers and proposers of one agent's context and of the project context,
// all at once: no writer ever shares its document, and nothing stays leased.
TEST(ContextLeases, WritersNeverOverlapAnybodyOnTheirDocument) {
  ProjectOnDisk p({"lead", "dev"}, /*designate_first=*/true);
  auto guard = std::make_shared<RecordingGuard>();
  auto clock = std::make_shared<domain::testing::FakeClock>(5);
  const ReadContext read({guard, p.contexts, p.files});
  const ProposeContext propose({guard, p.contexts, p.files, clock});
  auto notes = std::make_shared<MemoryNotes>();
  const ReadMemory read_memory({guard, notes});
  const WriteMemory write_memory({guard, notes});
  const domain::AgentId lead = p.ids.at("lead");
  (void)p.files->write(p.path("CLAUDE.md"), "v0");

  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::atomic<int> failures = 0;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          const std::string text = fmt::format("t{}-{}", t, i);
          bool ok = true;
          switch ((t + i) % 6) {
            case 0: ok = read.execute(p.project, lead, std::string("dev")).has_value(); break;
            case 1:
              ok = propose.execute(p.project, lead, std::string("DEV"), text).has_value();
              break;
            case 2: ok = read.execute(p.project, std::nullopt, std::nullopt).has_value(); break;
            case 3: ok = propose.execute(p.project, lead, std::nullopt, text).has_value(); break;
            case 4:
              ok = write_memory.execute(p.project, lead, "shared-note", text).has_value();
              break;
            case 5:
              // Before the first write the note is missing: only leases count.
              (void)read_memory.execute(p.project, lead, std::string("shared-note"));
              break;
          }
          // Failures too must leave nothing leased (a missing agent here).
          (void)read.execute(p.project, lead, std::string("nobody"));
          if (!ok) ++failures;
        }
      });
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(guard->overlaps(), 0);
  EXPECT_EQ(guard->held(), 0);
  EXPECT_GT(guard->grants(), kThreads * kRounds / 2);
}

// Every path of the four use cases, errors included, has dropped its lease
// by the time it answers.
TEST(ContextLeases, EveryAnswerComesWithNoLeaseHeld) {
  ProjectOnDisk p({"lead", "dev"});
  auto guard = std::make_shared<RecordingGuard>();
  auto notes = std::make_shared<MemoryNotes>();
  const ReadContext read({guard, p.contexts, p.files});
  const ProposeContext propose(
      {guard, p.contexts, p.files, std::make_shared<domain::testing::FakeClock>(9)});
  const ReadMemory read_memory({guard, notes});
  const WriteMemory write_memory({guard, notes});
  fs::create_directories(p.path("CLAUDE.md"));  // a folder: reads and writes fail

  struct Case {
    std::string name;
    std::function<bool()> run;  // true when it succeeded
    int grants;
  };
  const domain::AgentId lead = p.ids.at("lead");
  const std::vector<Case> cases = {
      {"read agent", [&] { return read.execute(p.project, lead, "dev").has_value(); }, 1},
      {"read project fails", [&] { return read.execute(p.project, lead, {}).has_value(); }, 1},
      {"write project fails",
       [&] { return propose.execute(p.project, std::nullopt, {}, "x").has_value(); }, 1},
      {"write agent", [&] { return propose.execute(p.project, lead, "dev", "x").has_value(); }, 1},
      {"empty note refused",
       [&] { return write_memory.execute(p.project, lead, "a-note", "").has_value(); }, 1},
      {"bad slug takes no lease",
       [&] { return write_memory.execute(p.project, lead, "Not A Slug", "x").has_value(); }, 0},
      {"missing note", [&] { return read_memory.execute(p.project, lead, "gone").has_value(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = guard->grants();
    (void)c.run();
    EXPECT_EQ(guard->held(), 0);
    EXPECT_EQ(guard->grants() - before, c.grants);
  }
}

}  // namespace
}  // namespace kavo::application
