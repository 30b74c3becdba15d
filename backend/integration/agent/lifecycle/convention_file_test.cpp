#include "application/agent/lifecycle/convention_file.hpp"

#include <gtest/gtest.h>

#include "backend/integration/testing/lifecycle_support.hpp"
#include "domain/ports/spawn_spec.hpp"

namespace kavo::application {
namespace {

using domain::WorkStatus;
namespace tt = infrastructure::testing;

domain::Skill skill(std::string name, std::string content, std::optional<std::string> description) {
  auto created = domain::Skill::create(domain::SkillId::new_random(), std::move(name),
                                       std::move(content), domain::SkillScope::Project);
  EXPECT_TRUE(created);
  return std::move(*created).with_description(std::move(description));
}

domain::MemoryIndexEntry memory(std::string slug, std::string title, std::string hook,
                                domain::MemoryType type) {
  return {*domain::MemorySlug::create(std::move(slug)), std::move(title), std::move(hook), type};
}

domain::Handoff handoff(std::string summary, std::optional<std::string> objective) {
  return {std::move(summary), std::move(objective), domain::TurnId::new_random()};
}

// Every block: the MCP flag, skills, context, memory, live rows, hand-off.
ConventionFileInputs full_inputs() {
  ConventionFileInputs in;
  in.project_root = "/home/u/proj/";
  in.project_context = "\n  # Projet\n\nUne API en Rust.\n\n \n";
  in.agent_context = "# Agent back-end\n\nTu écris le serveur.\n";
  in.skills = {skill("release", "# Publier une version\n\n1. Taguer.\n", std::nullopt),
               skill("review", "Relire.\n", "  Relecture de code  ")};
  in.memory = {memory("style-guide", "Style", "tabs, not spaces", domain::MemoryType::Feedback),
               memory("api-doc", "API", "see docs/api.md", domain::MemoryType::Reference)};
  in.handoff = handoff("- **Fait** : le schéma.\n- Reste : les tests.", "  Finir la migration  ");
  in.live_rows = {{"front", "  maquette de l'accueil ", WorkStatus::Working},
                  {"qa", " \t", WorkStatus::Blocked}};
  in.mcp = true;
  return in;
}

TEST(ConventionFile, Golden) {
  testing::expect_golden("convention_tools.md", compose_convention_file(full_inputs()));

  ConventionFileInputs requests = full_inputs();
  requests.mcp = false;
  requests.memory.clear();
  requests.live_rows.clear();
  requests.handoff.reset();
  testing::expect_golden("convention_requests.md", compose_convention_file(requests));

  ConventionFileInputs minimal;
  minimal.project_root = "/p";
  testing::expect_golden("convention_minimal.md", compose_convention_file(minimal));
}

TEST(ConventionFile, Blocks) {
  auto with = [](auto change) {
    ConventionFileInputs in = full_inputs();
    change(in);
    return compose_convention_file(in);
  };
  struct Case {
    std::string name;
    std::string text;
    std::string present;  // "" when only `absent` is checked
    std::string absent;
  };
  const std::vector<Case> cases = {
      {"the file starts with the root as stored", compose_convention_file(full_inputs()), "", ""},
      {"a blank project context has no block",
       with([](auto& in) { in.project_context = " \n\n\t\n"; }), "", "# Contexte projet"},
      {"MCP without skills: no list, the paragraph keeps its text",
       with([](auto& in) { in.skills.clear(); }), "avec `kavo_create_skill`. Les skills",
       "# Skills disponibles"},
      {"MCP: skills are listed, not inserted", compose_convention_file(full_inputs()),
       "**release** — Publier une version\n**review** — Relecture de code\n", "\n## release"},
      {"an empty agent context: one separator runs into the next",
       with([](auto& in) { in.agent_context.clear(); }), "\n\n---\n\n\n\n---\n\n# Mémoire projet",
       ""},
      {"a blank intent: no middle dot", compose_convention_file(full_inputs()),
       "- **qa** — blocked\n", "blocked ·"},
      {"a trimmed intent after a middle dot", compose_convention_file(full_inputs()),
       "- **front** — working · maquette de l'accueil\n", ""},
      {"a memory line", compose_convention_file(full_inputs()),
       "- [API](.kavoi/memory/api-doc.md) — see docs/api.md (reference)\n", ""},
      {"a blank objective: the summary follows the heading",
       with([](auto& in) { in.handoff->objective = " "; }),
       "# Reprise de la conversation\n\n- **Fait**", "**Objectif :**"},
      {"the hand-off ends the file with its summary and a line feed",
       compose_convention_file(full_inputs()),
       "**Objectif :** Finir la migration\n\n- **Fait** : le schéma.\n- Reste : les tests.\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.text.starts_with("# Project root\n\n/home/u/proj/\n\nTous tes")) << c.name;
    if (!c.present.empty()) {
      EXPECT_NE(c.text.find(c.present), std::string::npos) << c.name;
    }
    if (!c.absent.empty()) {
      EXPECT_EQ(c.text.find(c.absent), std::string::npos) << c.name;
    }
  }
  EXPECT_TRUE(compose_convention_file(full_inputs()).ends_with("les tests.\n"));
}

TEST(ConventionFile, LiveRows) {
  std::vector<domain::ManifestEntry> agents;
  LeanLiveState live;
  for (int i = 0; i < 22; ++i) {
    domain::ManifestEntry e;
    e.agent_id = i == 0 ? testing::kAgent : domain::AgentId::new_random();
    e.name = "agent-" + std::to_string(i);
    agents.push_back(e);
    // Agent 3 has no entry; the entries are listed backwards.
    if (i != 3)
      live.insert(live.begin(),
                  LeanLiveEntry{e.agent_id, {}, "i" + std::to_string(i), WorkStatus::Working, {}});
  }
  const std::vector<InjectedLiveRow> rows = select_live_rows(agents, testing::kAgent, live);
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows.front(), (InjectedLiveRow{"agent-1", "i1", WorkStatus::Working}));
  EXPECT_EQ(rows[2].name, "agent-4");
  EXPECT_EQ(rows.back().name, "agent-17");
  EXPECT_TRUE(select_live_rows(agents, testing::kAgent, {}).empty());
}

TEST(ConventionFile, InjectionOnDisk) {
  using Plan = domain::ContextInjectionPlan;
  struct Case {
    std::string name;
    std::optional<Plan> plan;
    std::string file;      // expected written file, relative to the run folder
    domain::EnvPairs env;  // expected whole environment
    std::string error;     // expected error code
  };
  tt::TempDir tmp;
  const std::string run = tmp / "run";
  const std::string root = tmp.path();
  const std::vector<Case> cases = {
      {"convention file", Plan(Plan::ConventionFile{"CLAUDE.md"}), "CLAUDE.md", {{"A", "1"}}, ""},
      {"convention file replaced on the next launch",
       Plan(Plan::ConventionFile{"CLAUDE.md"}),
       "CLAUDE.md",
       {{"A", "1"}},
       ""},
      {"a missing subfolder is not created",
       Plan(Plan::ConventionFile{"sub/AGENTS.md"}),
       "",
       {{"A", "1"}},
       "NOT_FOUND"},
      {"environment: the context file's path appended",
       Plan(Plan::Env{"A"}),
       "",
       {{"A", "1"}, {"A", root + "/.kavoi/agents/back.md"}},
       ""},
      {"flag: nothing here", Plan(Plan::Flag{{"--message-file", "x"}}), "", {{"A", "1"}}, ""},
      {"standard input: nothing here", Plan(Plan::Stdin{}), "", {{"A", "1"}}, ""},
      {"no plan", std::nullopt, "", {{"A", "1"}}, ""},
  };
  infrastructure::LocalFileSystem fs;
  ASSERT_TRUE(fs.create_dir_all(run));
  ConventionFileInputs in = full_inputs();
  in.project_root = root + "/";
  for (const Case& c : cases) {
    tt::spit(run + "/CLAUDE.md", "old text that is longer than nothing");
    domain::SpawnSpec spec;
    spec.cwd = run;
    spec.env = {{"A", "1"}};
    spec.context_injection = c.plan;
    const auto done = apply_injection(spec, fs, "agents/back.md", in);
    EXPECT_EQ(done ? "" : std::string(done.error().code()), c.error) << c.name;
    EXPECT_EQ(spec.env, c.env) << c.name;
    if (!c.file.empty()) {
      EXPECT_EQ(tt::slurp(run + "/" + c.file), compose_convention_file(in)) << c.name;
    }
  }
  EXPECT_FALSE(tt::exists(run + "/sub"));
}

}  // namespace
}  // namespace kavo::application
