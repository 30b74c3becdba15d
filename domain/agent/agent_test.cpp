#include "domain/agent/agent.hpp"

#include <gtest/gtest.h>

#include "domain/agent/testing.hpp"
#include "json/json.hpp"

namespace kavo::domain {
namespace {

using testing::id_of;
using testing::refusal;

const AgentOrigin kFromTemplate = TemplateOrigin{id_of<TemplateId>(7), 3};

DomainResult<Agent> agent(std::string name, std::string path, AgentOrigin origin = ScratchOrigin{},
                          bool synchronized = false) {
  return Agent::create(id_of<AgentId>(1), std::move(name), std::move(path), id_of<ProfileId>(2),
                       std::move(origin), synchronized);
}

TEST(Agent, CreateChecksNameThenPathThenSynchronization) {
  const std::string sync = "a synchronized agent must originate from a template";
  const auto path = [](std::string p) {
    return "path `" + p + "` must be relative and must not contain `..`";
  };
  struct Case {
    std::string name, path;
    AgentOrigin origin;
    bool synchronized;
    std::string refusal;
  };
  const Case cases[] = {
      {" \t ", "/abs.md", ScratchOrigin{}, true, "field `agent.name` must not be empty"},
      {"Ada", "/abs.md", ScratchOrigin{}, true, path("/abs.md")},
      {"Ada", "ada.md", ScratchOrigin{}, true, sync},
      {"Ada", "ada.md", kFromTemplate, true, ""},
      {"Ada", "ada.md", kFromTemplate, false, ""},
      {"Ada", "agents/ada.md", ScratchOrigin{}, false, ""},
      {"Ada", "", ScratchOrigin{}, false, path("")},
      {"Ada", "\\ada.md", ScratchOrigin{}, false, path("\\ada.md")},
      {"Ada", "C:ada.md", ScratchOrigin{}, false, path("C:ada.md")},
      {"Ada", "c:", ScratchOrigin{}, false, path("c:")},
      {"Ada", "1:ada.md", ScratchOrigin{}, false, ""},
      {"Ada", "a/../ada.md", ScratchOrigin{}, false, path("a/../ada.md")},
      {"Ada", "a\\..\\ada.md", ScratchOrigin{}, false, path("a\\..\\ada.md")},
      {"Ada", "..", ScratchOrigin{}, false, path("..")},
      {"Ada", "a/..ada.md", ScratchOrigin{}, false, ""},
      {"Ada", "./ada.md", ScratchOrigin{}, false, ""},
      {"Ada", "a//ada.md", ScratchOrigin{}, false, ""},
      {"Ada", "agents/", ScratchOrigin{}, false, ""},
  };
  for (const Case& c : cases) {
    const auto a = agent(c.name, c.path, c.origin, c.synchronized);
    EXPECT_EQ(refusal(a), c.refusal) << c.name << " " << c.path;
    if (a) {
      EXPECT_EQ(a->context_path, c.path);
      EXPECT_EQ(a->origin, c.origin);
      EXPECT_TRUE(a->skills.empty());
    }
  }
}

TEST(Agent, KeepsTheNameUntrimmed) { EXPECT_EQ(agent("  Ada ", "a.md")->name, "  Ada "); }

TEST(Agent, JsonForm) {
  EXPECT_EQ(json::write_compact(*agent("Ada", "ada.md")),
            R"({"id":"00000000-0000-0000-0000-000000000001","name":"Ada","contextPath":"ada.md",)"
            R"("profileId":"00000000-0000-0000-0000-000000000002","origin":{"type":"scratch"},)"
            R"("synchronized":false,"skills":[]})");
  Agent a = *agent("Ada", "ada.md", kFromTemplate, true);
  a.assign_skill({id_of<SkillId>(9), SkillScope::Global});
  EXPECT_EQ(json::write_compact(a),
            R"({"id":"00000000-0000-0000-0000-000000000001","name":"Ada","contextPath":"ada.md",)"
            R"("profileId":"00000000-0000-0000-0000-000000000002","origin":{"type":"fromTemplate",)"
            R"("templateId":"00000000-0000-0000-0000-000000000007","syncedTemplateVersion":3},)"
            R"("synchronized":true,"skills":[{"skillId":"00000000-0000-0000-0000-000000000009",)"
            R"("scope":"global"}]})");
}

const SkillRef kAProject{id_of<SkillId>(0xa), SkillScope::Project};
const SkillRef kAGlobal{id_of<SkillId>(0xa), SkillScope::Global};
const SkillRef kBGlobal{id_of<SkillId>(0xb), SkillScope::Global};

TEST(Agent, SkillsAreComparedByIdAlone) {
  Agent a = *agent("Ada", "a.md");
  EXPECT_TRUE(a.assign_skill(kAProject));
  EXPECT_FALSE(a.assign_skill(kAGlobal));
  EXPECT_TRUE(a.assign_skill(kBGlobal));
  EXPECT_EQ(a.skills, (std::vector{kAProject, kBGlobal}));

  EXPECT_FALSE(a.unassign_skill(id_of<SkillId>(0xc)));
  EXPECT_TRUE(a.unassign_skill(kAGlobal.skill_id));
  EXPECT_EQ(a.skills, (std::vector{kBGlobal}));
  EXPECT_TRUE(a.unassign_skill(kBGlobal.skill_id));
  EXPECT_FALSE(a.unassign_skill(kBGlobal.skill_id));
}

TEST(Agent, WithSkillsReplacesTheListKeepingTheFirstOfEachId) {
  Agent a = *agent("Ada", "a.md");
  a.assign_skill({id_of<SkillId>(0xc), SkillScope::Project});
  a = std::move(a).with_skills({kAProject, kBGlobal, kAGlobal, kBGlobal});
  EXPECT_EQ(a.skills, (std::vector{kAProject, kBGlobal}));
}

}  // namespace
}  // namespace kavo::domain
