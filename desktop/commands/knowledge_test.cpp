// The memory, skill and template commands through the router over a real core in a
// temporary data folder: answers compared whole, which refusal comes
// first, and the events the changes publish.
#include <gtest/gtest.h>

#include "desktop/testing/command_fixture.hpp"
#include "domain/agent/manifest.hpp"
#include "domain/ports/agent_context_store.hpp"

// A namespace per file: CI compiles several test files as one unit.
namespace kavo::desktop::commands::testing::knowledge_test {
namespace {

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kAgent = "44444444-4444-4444-8444-444444444444";
constexpr std::string_view kProfile = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";

struct KnowledgeCommands : CommandTest {
  // The answer's JSON member `key`, or the whole answer when it is none.
  static std::string member(const std::string& answer, std::string_view key) {
    if (!answer.starts_with("ok ")) return answer;
    auto tree = json::parse(std::string_view(answer).substr(3));
    const json::Value* v = tree ? tree->find(key) : nullptr;
    return v ? json::write_compact(*v) : answer;
  }

  std::vector<std::string> event_types() {
    std::vector<std::string> out;
    for (const std::string& e : take_events()) out.push_back(member("ok " + e, "type"));
    return out;
  }
};

TEST_F(KnowledgeCommands, MemoryNotes) {
  add_project("proj", std::string(kP));
  const std::string pid = fmt::format(R"("projectId":"{}")", kP);
  const auto req = [&](std::string_view body) {
    return fmt::format(R"({{"request":{{{},{}}}}})", pid, body);
  };
  const auto slug = [&](std::string_view s) { return fmt::format(R"({{{},"slug":"{}"}})", pid, s); };
  struct Case {
    std::string command, args, answer;
  };
  const std::vector<Case> cases{
      {"list_memories", "{" + pid + "}", "ok []"},
      {"read_memory_index", "{" + pid + "}", "ok []"},
      {"recall_memory", req(R"("text":"build","tokenBudget":0)"), "ok []"},
      // Refusals, in the order they come.
      {"get_memory", R"({"projectId":"p1","slug":"Bad Slug"})", err("INVALID", "invalid project id: p1")},
      {"get_memory", slug("Bad Slug"), err("INVALID", "invalid memory slug: Bad Slug")},
      {"create_memory", req(R"("name":"Build Steps","description":"d","type":"user","content":"c")"),
       err("INVALID", "invalid input: `Build Steps` is not a valid kebab-case slug")},
      {"create_memory", req(R"("name":"blank","description":" ","type":"user","content":"c")"),
       err("INVALID", "invalid input: field `memory.description` must not be empty")},
      {"recall_memory", req(R"("text":"x","tokenBudget":-1)"),
       R"(err "invalid args `request` for command `recall_memory`: invalid value: integer `-1`, expected u64")"},
      {"create_memory", req(R"("name":"x","description":"d","type":"secret","content":"c")"),
       R"(err "invalid args `request` for command `create_memory`: unknown variant `secret`, expected one of `user`, `feedback`, `project`, `reference`")"},
      {"delete_memory", slug("build-steps"), err("NOT_FOUND", "not found: memory note")},
      {"resolve_memory_links", slug("build-steps"), err("NOT_FOUND", "not found: memory note")},
      {"list_memories", "{" + pid + "}", "ok []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    EXPECT_EQ(call(c.command, c.args), c.answer);
  }
  EXPECT_EQ(event_types(), std::vector<std::string>{});
}

// The writing commands over the note store: answers and documents compared
// whole, one event per write in order, and a description holding a line
// break refused by the store with nothing written or published.
TEST_F(KnowledgeCommands, MemoryNotesWrittenReadAndRecalled) {
  const auto p = add_project("proj", std::string(kP));
  const std::string folder = p.root.text() + "/.kavoi/memory";
  const std::string pid = fmt::format(R"("projectId":"{}")", kP);
  const auto q = [](std::string_view text) { return json::write_compact(std::string(text)); };
  const auto note = [&](std::string_view name, std::string_view description, std::string_view type,
                        std::string_view content) {
    return fmt::format(R"({{"name":{},"description":{},"type":"{}","content":{}}})", q(name),
                       q(description), type, q(content));
  };
  const auto write = [&](std::string_view field, std::string_view name,
                         std::string_view description, std::string_view type,
                         std::string_view content) {
    return fmt::format(R"({{"request":{{{},{}:{},"description":{},"type":"{}","content":{}}}}})",
                       pid, q(field), q(name), q(description), type, q(content));
  };
  const auto slug = [&](std::string_view s) { return fmt::format(R"({{{},"slug":"{}"}})", pid, s); };
  const auto recall = [&](int budget) {
    return fmt::format(R"({{"request":{{{},"text":"build","tokenBudget":{}}}}})", pid, budget);
  };
  const auto saved = [](std::string_view s) {
    return fmt::format(R"({{"type":"memorySaved","slug":"{}"}})", s);
  };
  const std::string build = note("build-steps", "How we build", "project",
                                 "Run make.\nSee [[style]] and [[gone]].");
  const std::string built = note("build-steps", "How we build it", "project",
                                 "Run make -j2.\nSee [[style]], [[gone]] and [[style]].");
  const std::string style = note("style", "House style", "feedback", "Two spaces.\n");
  const std::string fresh = note("fresh", "New", "user", " ");
  // The index carries each note's type; a recalled entry, the index line's alone.
  const auto entry = [](std::string_view s, std::string_view hook,
                        std::string_view type = "reference") {
    return fmt::format(R"({{"slug":"{}","title":"{}","hook":"{}","type":"{}"}})", s, s, hook,
                       type);
  };
  const std::string refused_line = err("INVALID", "invalid input: `description` must be a single line");

  struct Step {
    std::string command, args, answer;
    std::vector<std::string> events;
  };
  const std::vector<Step> steps{
      {"create_memory", write("name", "build-steps", "How we build", "project",
                              "Run make.\nSee [[style]] and [[gone]]."),
       "ok " + build, {saved("build-steps")}},
      {"create_memory", write("name", "style", "House style", "feedback", "Two spaces.\n"),
       "ok " + style, {saved("style")}},
      // Either line break would end the front matter line.
      {"create_memory", write("name", "late", "one\ntwo", "user", "x"), refused_line, {}},
      {"update_memory", write("slug", "build-steps", "a\r\nb", "project", "x"), refused_line, {}},
      {"update_memory", write("slug", "build-steps", "a\rb", "project", "x"), refused_line, {}},
      {"get_memory", slug("build-steps"), "ok " + build, {}},
      {"update_memory", write("slug", "build-steps", "How we build it", "project",
                              "Run make -j2.\nSee [[style]], [[gone]] and [[style]]."),
       "ok " + built, {saved("build-steps")}},
      // An update of a slug without a note creates it, last in the index.
      {"update_memory", write("slug", "fresh", "New", "user", " "), "ok " + fresh, {saved("fresh")}},
      {"get_memory", slug("build-steps"), "ok " + built, {}},
      {"list_memories", "{" + pid + "}", fmt::format("ok [{},{},{}]", built, style, fresh), {}},
      {"read_memory_index", "{" + pid + "}",
       fmt::format("ok [{},{},{}]", entry("build-steps", "How we build it", "project"),
                   entry("style", "House style", "feedback"), entry("fresh", "New", "user")),
       {}},
      {"resolve_memory_links", slug("build-steps"), R"(ok ["style","style"])", {}},
      // Costs in index order: 7, 4, 2; the first entry over the budget ends
      // the recall.
      {"recall_memory", recall(6), "ok []", {}},
      {"recall_memory", recall(7), fmt::format("ok [{}]", entry("build-steps", "How we build it")), {}},
      {"recall_memory", recall(12),
       fmt::format("ok [{},{}]", entry("build-steps", "How we build it"),
                   entry("style", "House style")),
       {}},
      {"recall_memory", recall(13),
       fmt::format("ok [{},{},{}]", entry("build-steps", "How we build it"),
                   entry("style", "House style"), entry("fresh", "New")),
       {}},
      {"delete_memory", slug("style"), "ok null", {R"({"type":"memoryDeleted","slug":"style"})"}},
      {"delete_memory", slug("style"), err("NOT_FOUND", "not found: memory note"), {}},
      // Its file stays: read by its slug, no longer listed or linked.
      {"get_memory", slug("style"), "ok " + style, {}},
      {"list_memories", "{" + pid + "}", fmt::format("ok [{},{}]", built, fresh), {}},
      {"resolve_memory_links", slug("build-steps"), "ok []", {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.command + " " + s.args);
    EXPECT_EQ(call(s.command, s.args), s.answer);
    EXPECT_EQ(take_events(), s.events);
  }

  EXPECT_EQ(infrastructure::testing::slurp(folder + "/MEMORY.md"),
            "# Memory Index\n\n"
            "- [build-steps](build-steps.md) \u2014 How we build it\n"
            "- [fresh](fresh.md) \u2014 New\n");
  EXPECT_EQ(infrastructure::testing::slurp(folder + "/build-steps.md"),
            "---\nname: build-steps\ndescription: How we build it\nmetadata:\n  type: project\n---\n"
            "Run make -j2.\nSee [[style]], [[gone]] and [[style]].");
  // No note file of a refused save; the index's lock file beside it.
  EXPECT_EQ(infrastructure::testing::names_in(folder),
            (std::vector<std::string>{".MEMORY.md.lock", "MEMORY.md", "build-steps.md", "fresh.md",
                                      "style.md"}));
}

TEST_F(KnowledgeCommands, Skills) {
  const auto p = add_project("proj", std::string(kP));
  ASSERT_TRUE(core->ports->agent_contexts->save_manifest(
      p, *domain::AgentManifest::create(1, {manifest_entry(kAgent, "scout", kProfile)})));
  (void)take_events();
  const std::string list_project = fmt::format(R"({{"projectId":"{}","scope":"project"}})", kP);
  EXPECT_EQ(call("list_skills", list_project), "ok []");

  const std::string made = call(
      "create_skill",
      fmt::format(R"({{"request":{{"projectId":"{}","name":"Review","content":"# Look\n","scope":"project"}}}})",
                  kP));
  const std::string id = member(made, "id");
  ASSERT_EQ(id.size(), 38u) << made;
  EXPECT_EQ(made, fmt::format(R"(ok {{"id":{},"name":"Review","description":null,"contentMd":"# Look\n","scope":"project"}})",
                              id));
  EXPECT_EQ(call("list_skills", list_project), "ok [" + made.substr(3) + "]");
  EXPECT_EQ(call("list_skills", fmt::format(R"({{"projectId":"{}","scope":"global"}})", kP)), "ok []");

  const std::string assign = fmt::format(
      R"({{"request":{{"projectId":"{}","agentId":"{}","skillId":{},"scope":"project"}}}})", kP,
      kAgent, id);
  EXPECT_EQ(call("assign_skill_to_agent", assign), "ok null");
  EXPECT_EQ(call("assign_skill_to_agent", assign), "ok null");
  EXPECT_EQ(event_types(), std::vector<std::string>{R"("skillAssigned")"}) << "assigned once";

  struct Case {
    std::string command, args, answer;
  };
  const std::vector<Case> cases{
      {"list_skills", R"({"projectId":"p1","scope":"global"})", err("INVALID", "invalid project id: p1")},
      {"list_skills", fmt::format(R"({{"projectId":"{}","scope":"Global"}})", kP),
       R"(err "invalid args `scope` for command `list_skills`: unknown variant `Global`, expected `global` or `project`")"},
      {"update_skill",
       fmt::format(R"({{"request":{{"projectId":"{}","skillId":{},"scope":"global","content":"x"}}}})", kP, id),
       err("NOT_FOUND", "not found: store item")},
      {"assign_skill_to_agent",
       R"({"request":{"projectId":"p1","agentId":"a1","skillId":"s1","scope":"project"}})",
       err("INVALID", "invalid project id: p1")},
      {"assign_skill_to_agent",
       fmt::format(R"({{"request":{{"projectId":"{}","agentId":"a1","skillId":"s1","scope":"project"}}}})", kP),
       err("INVALID", "invalid agent id: a1")},
      {"assign_skill_to_agent",
       fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}","skillId":{},"scope":"project"}}}})", kP,
                   kUnknown, id),
       err("NOT_FOUND", fmt::format("not found: agent {}", kUnknown))},
      {"unassign_skill_from_agent",
       fmt::format(R"({{"request":{{"projectId":"{}","agentId":"{}","skillId":"{}"}}}})", kP, kAgent, kUnknown),
       "ok null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    EXPECT_EQ(call(c.command, c.args), c.answer);
  }
  EXPECT_EQ(event_types(), std::vector<std::string>{});

  const std::string updated = call(
      "update_skill",
      fmt::format(R"({{"request":{{"projectId":"{}","skillId":{},"scope":"project","content":"# New"}}}})", kP, id));
  EXPECT_EQ(member(updated, "contentMd"), R"("# New")") << updated;
  const std::string del = fmt::format(R"({{"projectId":"{}","scope":"project","skillId":{}}})", kP, id);
  EXPECT_EQ(call("delete_skill", del), "ok null");
  EXPECT_EQ(call("delete_skill", del), err("NOT_FOUND", "not found: store item"));
  EXPECT_EQ(call("list_skills", list_project), "ok []");
}

TEST_F(KnowledgeCommands, Templates) {
  EXPECT_EQ(call("list_templates", "{}"), "ok []");
  EXPECT_EQ(call("create_template",
                 R"({"request":{"name":"Reviewer","content":"# R","defaultProfileId":"nobody"}})"),
            err("INVALID", "invalid profile id: nobody"));
  EXPECT_EQ(call("list_templates", "{}"), "ok []") << "a refused create stores nothing";

  // A profile that is not stored is accepted.
  const std::string made = call(
      "create_template",
      fmt::format(R"({{"request":{{"name":"Reviewer","content":"# R","defaultProfileId":"{}"}}}})",
                  kUnknown));
  const std::string id = member(made, "id");
  EXPECT_EQ(made, fmt::format(R"(ok {{"id":{},"name":"Reviewer","contentMd":"# R","version":1,"defaultProfileId":"{}"}})",
                              id, kUnknown));
  EXPECT_EQ(call("list_templates", "{}"), "ok [" + made.substr(3) + "]");
  (void)take_events();

  const std::string updated = call(
      "update_template", fmt::format(R"({{"request":{{"templateId":{},"content":"# R2"}}}})", id));
  EXPECT_EQ(updated, fmt::format(R"(ok {{"id":{},"name":"Reviewer","contentMd":"# R2","version":2,"defaultProfileId":"{}"}})",
                                 id, kUnknown));
  EXPECT_EQ(event_types(), std::vector<std::string>{R"("templateUpdated")"});

  EXPECT_EQ(call("create_template",
                 fmt::format(R"({{"request":{{"name":" ","content":"","defaultProfileId":"{}"}}}})", kUnknown)),
            err("INVALID", "invalid input: field `template.name` must not be empty"));
  EXPECT_EQ(call("delete_template", R"({"templateId":"t1"})"), err("INVALID", "invalid template id: t1"));
  EXPECT_EQ(call("delete_template", fmt::format(R"({{"templateId":"{}"}})", kUnknown)),
            err("NOT_FOUND", "not found: store item"));
  EXPECT_EQ(call("delete_template", fmt::format(R"({{"templateId":{}}})", id)), "ok null");
  EXPECT_EQ(call("list_templates", "{}"), "ok []");
  EXPECT_EQ(event_types(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kavo::desktop::commands::testing::knowledge_test
