#include "domain/agent/manifest.hpp"

#include <gtest/gtest.h>

#include "domain/agent/testing.hpp"
#include "json/json.hpp"

namespace kavo::domain {
namespace {

using testing::id_of;
using testing::refusal;

ManifestEntry entry(std::uint8_t n, std::string md_path) {
  ManifestEntry e;
  e.agent_id = id_of<AgentId>(n);
  e.name = "agent " + std::to_string(n);
  e.md_path = std::move(md_path);
  e.profile_id = id_of<ProfileId>(0xee);
  return e;
}

std::string duplicate(std::string_view path) {
  return fmt::format("manifest entry inconsistent: duplicate md_path `{}`", path);
}

TEST(AgentManifest, ChecksPathsThenDesignation) {
  const std::string unknown =
      "manifest entry inconsistent: designated orchestrator "
      "`00000000-0000-0000-0000-000000000009` is not a known agent";
  struct Case {
    std::vector<ManifestEntry> agents;
    std::optional<AgentId> orchestrator;
    std::string refusal;
  };
  const Case cases[] = {
      {{}, std::nullopt, ""},
      {{entry(1, "agents/ada.md"), entry(2, "agents/ada.md")},
       std::nullopt,
       duplicate("agents/ada.md")},
      {{entry(1, "a.md"), entry(2, "b.md"), entry(3, "a.md"), entry(4, "b.md")},
       std::nullopt,
       duplicate("a.md")},
      {{entry(1, "agents/ada.md"), entry(2, "agents/Ada.md")}, std::nullopt, ""},
      {{entry(1, "ada.md"), entry(2, "./ada.md"), entry(3, " ada.md")}, std::nullopt, ""},
      {{entry(1, "a.md"), entry(2, "b.md"), entry(3, "c.md")}, id_of<AgentId>(2), ""},
      {{entry(1, "a.md"), entry(2, "b.md")}, id_of<AgentId>(9), unknown},
      {{}, id_of<AgentId>(9), unknown},
      {{entry(1, "a.md"), entry(2, "a.md")}, id_of<AgentId>(9), duplicate("a.md")},
  };
  for (const Case& c : cases) {
    const auto m = AgentManifest::with_orchestrator(4, c.agents, c.orchestrator);
    EXPECT_EQ(refusal(m), c.refusal);
    if (m) {
      EXPECT_EQ(*m, (AgentManifest{4, c.agents, c.orchestrator}));
    }
  }
}

TEST(AgentManifest, OrchestratorDesignation) {
  EXPECT_EQ(AgentManifest::create(1, {})->orchestrator_designation(), std::nullopt);
  EXPECT_EQ(
      AgentManifest::create(1, {entry(3, "c.md"), entry(1, "a.md")})->orchestrator_designation(),
      id_of<AgentId>(3));
  EXPECT_EQ(
      AgentManifest::with_orchestrator(1, {entry(3, "c.md"), entry(1, "a.md")}, id_of<AgentId>(1))
          ->orchestrator_designation(),
      id_of<AgentId>(1));
  // Read documents are not checked: the designation stands even unlisted.
  const AgentManifest read{1, {entry(1, "a.md")}, id_of<AgentId>(9)};
  EXPECT_EQ(read.orchestrator_designation(), id_of<AgentId>(9));
}

TEST(AgentManifest, RebuildingKeepsVersionAndDesignationWhileItsAgentIsListed) {
  const AgentManifest m =
      *AgentManifest::with_orchestrator(7, {entry(1, "a.md"), entry(2, "b.md")}, id_of<AgentId>(2));
  struct Case {
    std::vector<ManifestEntry> agents;
    std::optional<AgentId> kept;
    std::string refusal;
  };
  const Case cases[] = {
      {{entry(1, "a.md"), entry(2, "b.md"), entry(3, "c.md")}, id_of<AgentId>(2), ""},
      {{entry(2, "b.md")}, id_of<AgentId>(2), ""},
      {{entry(1, "a.md"), entry(3, "c.md")}, std::nullopt, ""},
      {{}, std::nullopt, ""},
      {{entry(2, "b.md"), entry(3, "b.md")}, std::nullopt, duplicate("b.md")},
  };
  for (const Case& c : cases) {
    const auto rebuilt = m.with_agents(c.agents);
    EXPECT_EQ(refusal(rebuilt), c.refusal);
    if (rebuilt) {
      EXPECT_EQ(*rebuilt, (AgentManifest{7, c.agents, c.kept}));
    }
  }
  // A stored designation that names no entry is dropped, not refused.
  const AgentManifest read{3, {entry(1, "a.md")}, id_of<AgentId>(9)};
  EXPECT_EQ(read.with_agents(read.agents)->orchestrator, std::nullopt);
}

TEST(ManifestEntry, ToAgent) {
  const std::string sync = "a synchronized agent must originate from a template";
  const TemplateId tpl = id_of<TemplateId>(5);
  struct Case {
    std::string name, md_path;
    std::optional<TemplateId> template_id;
    std::optional<TemplateVersion> version;
    bool synchronized;
    std::string refusal;
    AgentOrigin origin = ScratchOrigin{};
  };
  const Case cases[] = {
      {"Ada", "a.md", tpl, 4, true, "", TemplateOrigin{tpl, 4}},
      {"Ada", "a.md", tpl, std::nullopt, false, ""},
      {"Ada", "a.md", std::nullopt, 4, false, ""},
      {"Ada", "a.md", tpl, std::nullopt, true, sync},
      {"Ada", "a.md", std::nullopt, 4, true, sync},
      {" ", "a.md", std::nullopt, std::nullopt, false, "field `agent.name` must not be empty"},
      {"Ada", "/a.md", std::nullopt, std::nullopt, false,
       "path `/a.md` must be relative and must not contain `..`"},
      {"", "/a.md", std::nullopt, std::nullopt, true, "field `agent.name` must not be empty"},
  };
  for (const Case& c : cases) {
    ManifestEntry e = entry(1, c.md_path);
    e.name = c.name;
    e.template_id = c.template_id;
    e.synced_template_version = c.version;
    e.synchronized = c.synchronized;
    const auto a = e.to_agent();
    EXPECT_EQ(refusal(a), c.refusal) << c.name << c.md_path;
    if (a) {
      EXPECT_EQ(a->origin, c.origin);
    }
  }
}

TEST(ManifestEntry, ToAgentKeepsTheFirstReferenceOfARepeatedSkill) {
  ManifestEntry e = entry(1, "a.md");
  const SkillRef first{id_of<SkillId>(1), SkillScope::Project};
  const SkillRef other{id_of<SkillId>(2), SkillScope::Global};
  e.skills = {first, other, {id_of<SkillId>(1), SkillScope::Global}, first};
  EXPECT_EQ(e.to_agent()->skills, (std::vector{first, other}));
}

// The two round trips between agents and entries.
TEST(ManifestEntry, RoundTrips) {
  std::vector<Agent> agents;
  agents.push_back(*Agent::create(id_of<AgentId>(1), " Ada ", "agents/ada.md", id_of<ProfileId>(2),
                                  ScratchOrigin{}, false));
  agents.push_back(*Agent::create(id_of<AgentId>(3), "Bob", "b.md", id_of<ProfileId>(4),
                                  TemplateOrigin{id_of<TemplateId>(5), 0}, true));
  Agent with_skills = *Agent::create(id_of<AgentId>(6), "Cy", "c.md", id_of<ProfileId>(4),
                                     TemplateOrigin{id_of<TemplateId>(5), ~0ull}, false);
  with_skills.assign_skill({id_of<SkillId>(8), SkillScope::Global});
  with_skills.assign_skill({id_of<SkillId>(7), SkillScope::Project});
  with_skills.unassign_skill(id_of<SkillId>(8));
  agents.push_back(with_skills);
  for (const Agent& a : agents) {
    const ManifestEntry e = ManifestEntry::from_agent(a);
    EXPECT_EQ(e.to_agent(), a) << a.name;
    EXPECT_EQ(ManifestEntry::from_agent(*e.to_agent()), e) << a.name;
  }
}

TEST(AgentManifest, ToAgentsFailsWholeOnTheFirstBadEntry) {
  const AgentManifest m{1, {entry(1, "a.md"), entry(2, ".."), entry(3, "/c.md")}, std::nullopt};
  EXPECT_EQ(refusal(m.to_agents()), "path `..` must be relative and must not contain `..`");
  const AgentManifest ok{1, {entry(1, "a.md"), entry(2, "b.md")}, std::nullopt};
  const auto agents = ok.to_agents();
  ASSERT_TRUE(agents);
  ASSERT_EQ(agents->size(), 2u);
  EXPECT_EQ((*agents)[1].id, id_of<AgentId>(2));
}

constexpr std::string_view kAda = R"("agentId":"00000000-0000-0000-0000-000000000001",)"
                                  R"("name":"Ada","mdPath":"a.md",)"
                                  R"("profileId":"00000000-0000-0000-0000-0000000000ee")";

TEST(AgentManifest, Document) {
  EXPECT_EQ(manifest_document(*AgentManifest::create(1, {})),
            "{\n  \"version\": 1,\n  \"agents\": []\n}\n");

  ManifestEntry scratch = entry(1, "a.md");
  scratch.name = "Ada";
  ManifestEntry from_template = scratch;
  from_template.template_id = id_of<TemplateId>(5);
  from_template.synced_template_version = 2;
  from_template.skills = {{id_of<SkillId>(7), SkillScope::Project}};
  EXPECT_EQ(json::write_compact(scratch), fmt::format(R"({{{},"synchronized":false}})", kAda));
  EXPECT_EQ(
      json::write_compact(from_template),
      fmt::format(R"({{{},"templateId":"00000000-0000-0000-0000-000000000005",)"
                  R"("synchronized":false,"syncedTemplateVersion":2,"skills":[{{)"
                  R"("skillId":"00000000-0000-0000-0000-000000000007","scope":"project"}}]}})",
                  kAda));
  const AgentManifest designated{1, {scratch}, id_of<AgentId>(1)};
  EXPECT_TRUE(json::write_compact(designated)
                  .ends_with(R"(],"orchestrator":"00000000-0000-0000-0000-000000000001"})"));
}

TEST(AgentManifest, Read) {
  const std::string e = fmt::format(R"({{{},"synchronized":false)", kAda);
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {R"({"agents":[]})", "missing field `version`"},
      {R"({"version":1})", "missing field `agents`"},
      {R"({"version":1,"agents":[],"orchestrator":5})", "invalid type: integer `5`"},
      {R"({"version":1,"version":2,"agents":[]})", "duplicate field `version`"},
      {R"({"version":-1,"agents":[]})", "invalid value: integer `-1`"},
      {R"({"version":1,"agents":[)" + e + R"(,"skills":null}]})", "invalid type: null"},
      {R"({"version":1,"agents":[)" + e + R"(,"syncedTemplateVersion":-2}]})",
       "invalid value: integer `-2`"},
      {R"({"version":1,"agents":[{"name":"Ada"}]})", "missing field `agentId`"},
      {R"({"version":1,"agents":[)" + e + R"(,"name":"x"}]})", "duplicate field `name`"},
  };
  for (const Case& c : cases) {
    const auto r = json::read<AgentManifest>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
  }

  // Unknown keys are dropped, nulls read as absent, nothing else is checked.
  const std::string stored = R"({"version":9,"extra":1,"orchestrator":null,"agents":[)" + e +
                             R"(,"templateId":null,"syncedTemplateVersion":null,"more":{}},)" + e +
                             R"(}]})";
  const auto m = json::read<AgentManifest>(stored);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->version, 9u);
  EXPECT_EQ(m->orchestrator, std::nullopt);
  ASSERT_EQ(m->agents.size(), 2u);
  EXPECT_TRUE(m->agents[0].skills.empty());
  EXPECT_EQ(json::write_compact(*m),
            fmt::format(R"({{"version":9,"agents":[{{{},"synchronized":false}},{{{},)"
                        R"("synchronized":false}}]}})",
                        kAda, kAda));
}

}  // namespace
}  // namespace kavo::domain
