// The memory commands over a real core and its memory store: the notes in
// the project's `.kavoi/memory/` folder, the frame's order of refusals,
// slug checks in the handler and in the use case, the index, links and the
// recall's budget, and the events of each write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "backend/core/modules/memory.hpp"
#include "diag/capture.hpp"
#include "domain/ports/memory_store.hpp"
#include "web-server/testing/core_fixture.hpp"

namespace kavo::web_server::testing {
namespace memory_test {
namespace {

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";

struct Row {
  std::string command, args, answer;
};

struct Memory : InvokeTest {
  Memory() : project(add_project("proj", kP)), folder(project.root.text() + "/.kavoi/memory") {}

  // `projectId` P and the fields given, directly in `args`.
  static std::string with_p(std::string_view rest = "") {
    return fmt::format(R"({{"projectId":"{}"{}}})", kP, rest);
  }
  static std::string in_request(std::string_view record) {
    return fmt::format(R"({{"request":{}}})", record);
  }
  static std::string note(std::string_view slug, std::string_view description,
                          std::string_view type, std::string_view content) {
    return fmt::format(R"({{"name":"{}","description":"{}","type":"{}","content":"{}"}})", slug,
                       description, type, content);
  }
  static std::string invalid(std::string_view message) {
    return fmt::format(R"(400 {{"code":"INVALID","message":"{}"}})", message);
  }
  static std::string saved(std::string_view slug) {
    return fmt::format(R"({{"type":"memorySaved","slug":"{}"}})", slug);
  }

  void check(const std::vector<Row>& rows) {
    for (const auto& r : rows) EXPECT_EQ(run(r.command, r.args), r.answer) << r.command << " " << r.args;
  }

  // What the folder holds, so a refused request can be shown to leave it.
  std::string files() const {
    std::string out;
    if (!std::filesystem::exists(folder)) return out;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) out += n + "=" + infrastructure::testing::slurp(folder + "/" + n) + ";";
    return out;
  }

  domain::Project project;
  std::string folder;
};

TEST_F(Memory, NotesAreCreatedReadUpdatedListedAndDeleted) {
  const std::string kept = R"({"content":"See [[other]].","description":"Kept fact","name":"kept","type":"project"})";
  check({
      {"list_memories", with_p(), "200 []"},
      {"read_memory_index", with_p(), "200 []"},
      {"create_memory", with_p(R"(,"name":"kept","description":"Kept fact","type":"project","content":"See [[other]].")"),
       "200 " + kept},
      // A record under `request` reads the same.
      {"create_memory",
       in_request(with_p(R"(,"name":"other","description":"Other","type":"user","content":"  ")")),
       R"(200 {"content":"  ","description":"Other","name":"other","type":"user"})"},
      {"get_memory", with_p(R"(,"slug":"kept")"), "200 " + kept},
      {"get_memory", in_request(with_p(R"(,"slug":"kept")")), "200 " + kept},
      // Keys beside `request` are not consulted.
      {"get_memory", fmt::format(R"({{"projectId":"{}","slug":"kept","request":{{}}}})", kP),
       invalid("get_memory requires args.projectId")},
      {"list_memories", with_p(),
       "200 [" + kept + R"(,{"content":"  ","description":"Other","name":"other","type":"user"}])"},
      // Updating a slug without a note makes it.
      {"update_memory", with_p(R"(,"slug":"third","description":"T","type":"feedback","content":"x")"),
       R"(200 {"content":"x","description":"T","name":"third","type":"feedback"})"},
      // Creating an existing slug replaces its note.
      {"create_memory", with_p(R"(,"name":"other","description":"Other 2","type":"reference","content":"y")"),
       R"(200 {"content":"y","description":"Other 2","name":"other","type":"reference"})"},
      {"delete_memory", with_p(R"(,"slug":"third")"), "200 null"},
      {"delete_memory", with_p(R"(,"slug":"third")"),
       R"(404 {"code":"NOT_FOUND","message":"not found: memory note"})"},
      {"read_memory_index", in_request(with_p()),
       R"(200 [{"hook":"Kept fact","slug":"kept","title":"kept","type":"project"},{"hook":"Other 2","slug":"other","title":"other","type":"reference"}])"},
  });
  EXPECT_EQ(take_events(), (std::vector<std::string>{saved("kept"), saved("other"), saved("third"),
                                                     saved("other"),
                                                     R"({"type":"memoryDeleted","slug":"third"})"}));
  EXPECT_EQ(infrastructure::testing::slurp(folder + "/kept.md"),
            "---\nname: kept\ndescription: Kept fact\nmetadata:\n  type: project\n---\nSee [[other]].");
}

// MEMORY.md keeps no type: each row's is read from its note's file, which
// an agent may have written. A note that does not load keeps its row, with
// the type the index reads, and is named in the log; nothing is rewritten.
TEST_F(Memory, TheIndexCarriesTheTypeOfEachNotesOwnFile) {
  namespace t = infrastructure::testing;
  const auto file = [](std::string_view name, std::string_view type) {
    return fmt::format("---\nname: {}\ndescription: d\nmetadata:\n  type: {}\n---\nbody", name,
                       type);
  };
  const std::vector<std::pair<std::string, std::string>> rows{
      {"u", "user"},
      {"f", "feedback"},
      {"p", "project"},
      {"r", "reference"},
      // No `name`: the note does not load, and its row keeps the index's type.
      {"headless", "reference"},
      {"gone", "reference"},
      {"linked", "reference"},
      {"pipe", "reference"},
      {"u", "user"}};
  std::string index = "# Memory Index\n\n";
  for (const auto& [slug, type] : rows)
    index += fmt::format("- [{}]({}.md) \u2014 hook\n", slug, slug);
  t::spit(folder + "/MEMORY.md", index);
  t::spit(folder + "/u.md", file("u", "user"));
  t::spit(folder + "/f.md", file("f", "feedback"));
  t::spit(folder + "/p.md", file("p", "project"));
  t::spit(folder + "/r.md", file("r", "reference"));
  t::spit(folder + "/headless.md", "---\ndescription: d\nmetadata:\n  type: user\n---\nbody");
  // A link out of the project, and a FIFO no writer opens, are never read.
  t::spit(dir.path() + "/outside.md", file("linked", "feedback"));
  std::filesystem::create_symlink(dir.path() + "/outside.md", folder + "/linked.md");
  ASSERT_EQ(::mkfifo((folder + "/pipe.md").c_str(), 0600), 0);

  diag::Capture log(diag::Capture::Echo::kOff);
  std::string answer = "200 [";
  for (const auto& [slug, type] : rows)
    answer += fmt::format(R"({}{{"hook":"hook","slug":"{}","title":"{}","type":"{}"}})",
                          answer.size() > 5 ? "," : "", slug, slug, type);
  EXPECT_EQ(run("read_memory_index", with_p()), answer + "]");
  std::vector<std::string> named;
  for (const std::string& line : log.diag_lines())
    if (line.starts_with("[memory] note "))
      named.push_back(line.substr(14, line.find(' ', 14) - 14));
  EXPECT_EQ(named, (std::vector<std::string>{"headless", "gone", "linked", "pipe"}));
  EXPECT_EQ(t::slurp(folder + "/MEMORY.md"), index);
  EXPECT_EQ(t::slurp(folder + "/headless.md"),
            "---\ndescription: d\nmetadata:\n  type: user\n---\nbody");
  EXPECT_TRUE(take_events().empty());
}

// Each refusal is the first step's that fails; none writes a file or
// publishes an event.
TEST_F(Memory, RefusalsComeInTheFramesOrderAndChangeNothing) {
  ASSERT_EQ(run("create_memory", with_p(R"(,"name":"kept","description":"d","type":"user","content":"c")"))
                .substr(0, 3),
            "200");
  take_events();
  const std::string before = files();
  const std::string unknown_project = R"(404 {"code":"NOT_FOUND","message":"not found: store item"})";
  const std::string bad = fmt::format(R"("projectId":"{}")", kUnknown);
  check({
      {"get_memory", "[]", invalid("args must be an object")},
      {"get_memory", "null", invalid("args must be an object")},
      {"list_memories", "{}", invalid("list_memories requires args.projectId")},
      {"get_memory", with_p(R"(,"slug":5)"), invalid("get_memory requires args.slug")},
      {"delete_memory", with_p(), invalid("delete_memory requires args.slug")},
      // The project is opened before the slug is read or parsed.
      {"get_memory", "{" + bad + "}", unknown_project},
      {"resolve_memory_links", "{" + bad + R"(,"slug":"Bad")" + "}", unknown_project},
      {"get_memory", R"({"projectId":"nope","slug":"Bad"})", invalid("invalid project id: nope")},
      {"delete_memory", "{" + bad + R"(,"slug":"x y")" + "}", unknown_project},
      {"create_memory", "null", invalid("create_memory requires args.request")},
      {"create_memory", "{}", invalid("create_memory requires args.request")},
      {"update_memory", "[1]", invalid("args must be an object")},
      {"create_memory", in_request("null"), invalid("invalid command args: invalid type: null, expected struct CreateMemoryRequestDto")},
      // Decoding comes before the project.
      {"create_memory", "{" + bad + R"(,"name":"n","type":"user","content":"c"})",
       invalid("invalid command args: missing field `description`")},
      {"create_memory", "{" + bad + R"(,"name":"n","description":"d","type":"User","content":"c"})",
       invalid("invalid command args: unknown variant `User`, expected one of `user`, `feedback`, `project`, `reference`")},
      {"update_memory", "{" + bad + R"(,"slug":"Bad","description":"d","type":"user","content":"c"})",
       unknown_project},
      {"create_memory", "{" + bad + R"(,"name":"Bad","description":"d","type":"user","content":"c"})",
       unknown_project},
  });
  // The slug checks: the handler's for a slug, the use case's for a name.
  for (std::string_view slug : {"Kept", "a_b", "a b", ""}) {
    const std::string s(slug);
    check({
        {"get_memory", with_p(R"(,"slug":")" + s + "\""), invalid("invalid memory slug: " + s)},
        {"delete_memory", with_p(R"(,"slug":")" + s + "\""), invalid("invalid memory slug: " + s)},
        {"resolve_memory_links", with_p(R"(,"slug":")" + s + "\""), invalid("invalid memory slug: " + s)},
        {"update_memory", with_p(R"(,"slug":")" + s + R"(","description":"d","type":"user","content":"c")"),
         invalid("invalid memory slug: " + s)},
        {"create_memory", with_p(R"(,"name":")" + s + R"(","description":"d","type":"user","content":"c")"),
         invalid("invalid input: `" + s + "` is not a valid kebab-case slug")},
    });
  }
  check({
      {"get_memory", with_p(R"(,"slug":"absent")"), R"(404 {"code":"NOT_FOUND","message":"not found: memory note"})"},
      {"create_memory", with_p(R"(,"name":"n","description":" \t ","type":"user","content":"c")"),
       invalid("invalid input: field `memory.description` must not be empty")},
      {"update_memory", with_p(R"(,"slug":"kept","description":"d","type":"user","content":"")"),
       invalid("invalid input: field `memory.body` must not be empty")},
  });
  EXPECT_EQ(files(), before);
  EXPECT_TRUE(take_events().empty());
}

TEST_F(Memory, LinksAndRecall) {
  for (const auto& [slug, content] : std::vector<std::pair<std::string, std::string>>{
           {"alpha", "Uses [[beta]], [[gone]], [[Not-A-Slug]] and [[beta]] again."},
           {"beta", "No links."},
           {"gamma", "[[alpha]]"}})
    ASSERT_EQ(run("create_memory", with_p(fmt::format(R"(,"name":"{}","description":"About {}","type":"user","content":"{}")",
                                                      slug, slug, content)))
                  .substr(0, 3),
              "200")
        << slug;
  // A note whose file stays but whose index row is gone is no link target.
  ASSERT_TRUE(core->memory->memory_store->delete_(project.root, *domain::MemorySlug::create("gamma")));
  const std::string row_a = R"({"hook":"About alpha","slug":"alpha","title":"alpha","type":"reference"})";
  const std::string row_b = R"({"hook":"About beta","slug":"beta","title":"beta","type":"reference"})";
  const auto recall = [](std::string_view rest) {
    return fmt::format(R"({{"projectId":"{}","text":"anything"{}}})", kP, rest);
  };
  check({
      {"resolve_memory_links", with_p(R"(,"slug":"alpha")"), R"(200 ["beta","beta"])"},
      {"resolve_memory_links", in_request(with_p(R"(,"slug":"beta")")), "200 []"},
      {"resolve_memory_links", with_p(R"(,"slug":"nothing")"),
       R"(404 {"code":"NOT_FOUND","message":"not found: memory note"})"},
      {"recall_memory", recall(R"(,"tokenBudget":0)"), "200 []"},
      {"recall_memory", in_request(recall(R"(,"tokenBudget":1000)")), "200 [" + row_a + "," + row_b + "]"},
      // ceil((5 + 11) / 4) = 4 for alpha; beta would take it to 8.
      {"recall_memory", recall(R"(,"tokenBudget":7)"), "200 [" + row_a + "]"},
      {"recall_memory", fmt::format(R"({{"projectId":"{}","text":"","tokenBudget":4}})", kP), "200 [" + row_a + "]"},
      {"recall_memory", "{}", invalid("recall_memory requires args.request")},
      {"recall_memory", "null", invalid("recall_memory requires args.request")},
      {"read_memory_index", "{}", invalid("read_memory_index requires args.projectId")},
      {"recall_memory", fmt::format(R"({{"projectId":"{}","text":"t","tokenBudget":1}})", kUnknown),
       R"(404 {"code":"NOT_FOUND","message":"not found: store item"})"},
  });
  // Strict numbers, refused before any project is opened.
  for (std::string_view budget : {"24.0", "-1", "1e2", "\"5\"", "null", "18446744073709551616"}) {
    const std::string got = run("recall_memory", fmt::format(R"({{"projectId":"{}","text":"t","tokenBudget":{}}})",
                                                             kUnknown, budget));
    EXPECT_TRUE(got.starts_with(R"(400 {"code":"INVALID","message":"invalid command args: )")) << budget << " " << got;
  }
  EXPECT_EQ(run("recall_memory", recall(R"(,"tokenBudget":18446744073709551615)")),
            "200 [" + row_a + "," + row_b + "]");
}

}  // namespace
}  // namespace memory_test
}  // namespace kavo::web_server::testing
