// The skill, template, profile and provider commands over a real core in a
// temporary data folder: each answer compared whole, then the files, the
// secret store and the events left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "application/agent/catalogue.hpp"
#include "application/agent/provider_catalogue.hpp"
#include "backend/core/modules/shared.hpp"
#include "backend/dto/agent_requests.hpp"
#include "backend/dto/configuration.hpp"
#include "backend/dto/profile_requests.hpp"
#include "domain/ports/secret_store.hpp"
#include "infrastructure/testing/scoped_env.hpp"
#include "web-server/testing/core_fixture.hpp"

namespace kavo::web_server::testing {
namespace settings_test {
namespace {

using infrastructure::testing::exists;
using infrastructure::testing::ScopedEnv;
using infrastructure::testing::slurp;
using infrastructure::testing::spit;

constexpr std::string_view kP = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kAgent = "44444444-4444-4444-8444-444444444444";
constexpr std::string_view kProfile = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kUnknown = "99999999-9999-4999-8999-999999999999";

// The record as the remote door writes it, after a status.
template <class T>
std::string ok(const T& record) {
  return "200 " + backend::dto::remote_json(record).value();
}

std::string refused(int status, std::string code, std::string message) {
  return fmt::format("{} {}", status,
                     backend::dto::remote_json(backend::dto::ErrorDto{std::move(code), std::move(message)}).value());
}

std::string invalid(std::string message) { return refused(400, "INVALID", std::move(message)); }

// The refusal of a record the door cannot read, in its reader's words.
template <class T>
std::string unreadable(std::string_view json_text) {
  return invalid("invalid command args: " + json::read_tree<T>(*json::parse(json_text)).error().text());
}

std::string request(std::string_view fields) { return fmt::format(R"({{"request":{{{}}}}})", fields); }

template <class T>
std::string text(const T& record) {
  return json::write_compact(record);
}

struct Row {
  std::string command, args, answer;
};

struct RemoteSettings : InvokeTest {
  void run_rows(const std::vector<Row>& rows) {
    for (const auto& r : rows) EXPECT_EQ(run(r.command, r.args), r.answer) << r.command << " " << r.args;
  }
  // The answer's body, read back as T, for a command that must succeed.
  template <class T>
  T made(std::string_view command, const std::string& args) {
    const std::string a = run(command, args);
    EXPECT_TRUE(a.starts_with("200 ")) << command << " " << a;
    auto record = json::read<T>(std::string_view(a).substr(4));
    EXPECT_TRUE(record) << a;
    return record ? *record : T{};
  }
  std::optional<std::string> secret(const std::string& ref) {
    return core->ports->secret_store->get(domain::SecretRef(ref)).value();
  }
  std::string profiles_file() const { return data() + "/profiles.json"; }
};

// Project and global skills: the project is resolved first, ids only then;
// assignments change the manifest and announce it once.
TEST_F(RemoteSettings, Skills) {
  const domain::Project project = add_project("proj", kP);
  add_agents(project, {{kAgent, "scout"}});
  const std::string p = fmt::format(R"("projectId":"{}")", kP);
  const std::string root = dir.path() + "/proj";
  take_events();

  // A name is no path: the file is named after the id.
  const auto skill = made<domain::Skill>(
      "create_skill", request(p + R"(,"name":"../../Review","content":"# steps","scope":"project")"));
  const std::string s = skill.id.to_string();
  EXPECT_EQ(skill.name, "../../Review");
  EXPECT_EQ(skill.description, std::nullopt);
  EXPECT_TRUE(exists(root + "/.kavoi/skills/md/" + s + ".md"));
  EXPECT_FALSE(exists(dir.path() + "/Review"));
  domain::Skill updated = skill;
  updated.content_md = "# steps\n2";

  const std::string reading = unreadable<domain::SkillScope>(R"("Global")");
  run_rows({
      {"list_skills", "{" + p + R"(,"scope":"project"})", ok(std::vector{skill})},
      {"list_skills", request(p + R"(,"scope":"project")"), ok(std::vector{skill})},
      {"list_skills", "{" + p + R"(,"scope":"global"})", "200 []"},
      // Top-level keys are not read once `request` is there.
      {"list_skills", "{" + p + R"(,"scope":"project","request":5})", invalid("list_skills requires args.projectId")},
      {"list_skills", "null", invalid("args must be an object")},
      {"list_skills", R"({"projectId":"nope","scope":"Global"})", invalid("invalid project id: nope")},
      {"list_skills", fmt::format(R"({{"projectId":"{}","scope":"global"}})", kUnknown),
       refused(404, "NOT_FOUND", "not found: store item")},
      {"list_skills", "{" + p + "}", invalid("list_skills requires args.scope")},
      {"list_skills", "{" + p + R"(,"scope":"Global"})", reading},
      {"create_skill", "null", invalid("create_skill requires args.request")},
      {"create_skill", "{}", invalid("create_skill requires args.request")},
      {"create_skill", request(p + R"(,"name":"  ","content":"x","scope":"global")"),
       invalid("invalid input: field `skill.name` must not be empty")},
      {"update_skill", request(R"("projectId":"nope","skillId":"x","scope":"project","content":"c")"),
       invalid("invalid project id: nope")},
      {"update_skill", request(p + R"(,"skillId":"../x","scope":"project","content":"c")"),
       invalid("invalid skill id: ../x")},
      {"update_skill", request(p + fmt::format(R"(,"skillId":"{}","scope":"global","content":"c")", s)),
       refused(404, "NOT_FOUND", "not found: store item")},
      {"update_skill", request(p + fmt::format(R"(,"skillId":"{}","scope":"project","content":"")", s)),
       invalid("invalid input: field `skill.content_md` must not be empty")},
      {"update_skill", request(p + fmt::format(R"(,"skillId":"{}","scope":"project","content":"# steps\n2")", s)),
       ok(updated)},
      // The scope is read before the id.
      {"delete_skill", "{" + p + R"(,"skillId":"x"})", invalid("delete_skill requires args.scope")},
      {"delete_skill", "{" + p + R"(,"scope":"project","skillId":"x"})", invalid("invalid skill id: x")},
      {"delete_skill", "{" + p + R"(,"scope":"project"})", invalid("delete_skill requires args.skillId")},
  });
  EXPECT_EQ(slurp(root + "/.kavoi/skills/md/" + s + ".md"), "# steps\n2");
  EXPECT_EQ(take_events(), std::vector<std::string>{}) << "skill edits announce nothing";

  const std::string target = p + fmt::format(R"(,"agentId":"{}","skillId":"{}")", kAgent, s);
  const auto assigned = [&](std::string_view flag) {
    return fmt::format(R"({{"type":"skillAssigned","agentId":"{}","skillId":"{}","assigned":{}}})", kAgent, s, flag);
  };
  run_rows({{"assign_skill_to_agent", request(target + R"(,"scope":"project")"), "200 null"}});
  EXPECT_EQ(take_events(), std::vector{assigned("true")});
  const std::string manifest = slurp(root + "/.kavoi/agents.json");
  EXPECT_NE(manifest.find(s), std::string::npos) << manifest;
  run_rows({
      // Already held, in either scope: nothing written or announced.
      {"assign_skill_to_agent", request(target + R"(,"scope":"global")"), "200 null"},
      {"assign_skill_to_agent", request(p + fmt::format(R"(,"agentId":"x","skillId":"y","scope":"global")")),
       invalid("invalid agent id: x")},
      {"assign_skill_to_agent",
       request(p + fmt::format(R"(,"agentId":"{}","skillId":"y","scope":"global")", kAgent)),
       invalid("invalid skill id: y")},
      {"assign_skill_to_agent",
       request(p + fmt::format(R"(,"agentId":"{}","skillId":"{}","scope":"global")", kUnknown, s)),
       refused(404, "NOT_FOUND", fmt::format("not found: agent {}", kUnknown))},
      {"unassign_skill_from_agent", request(p + fmt::format(R"(,"agentId":"{}")", kAgent)),
       unreadable<backend::dto::UnassignSkillRequestDto>(fmt::format(R"({{{},"agentId":"{}"}})", p, kAgent))},
  });
  EXPECT_EQ(slurp(root + "/.kavoi/agents.json"), manifest);
  EXPECT_EQ(take_events(), std::vector<std::string>{});

  run_rows({
      {"unassign_skill_from_agent", request(target), "200 null"},
      {"unassign_skill_from_agent", request(target), "200 null"},
      {"delete_skill", "{" + p + fmt::format(R"(,"scope":"project","skillId":"{}"}})", s), "200 null"},
      {"list_skills", "{" + p + R"(,"scope":"project"})", "200 []"},
  });
  EXPECT_EQ(take_events(), std::vector{assigned("false")});
  EXPECT_EQ(slurp(root + "/.kavoi/agents.json").find(s), std::string::npos);
}

// The user's templates: no project is opened, every update raises the
// version by one and announces it.
TEST_F(RemoteSettings, Templates) {
  const auto made_one = made<domain::AgentTemplate>(
      "create_template",
      fmt::format(R"({{"name":"Reviewer","content":"","defaultProfileId":"{}","projectId":"nope"}})", kProfile));
  EXPECT_EQ(made_one.version, 1u);
  EXPECT_EQ(made_one.content_md, "");
  const std::string t = made_one.id.to_string();
  domain::AgentTemplate second = made_one;
  second.version = 2;
  second.content_md = "# be kind";
  domain::AgentTemplate third = second;
  third.version = 3;
  take_events();

  const std::string update = request(fmt::format(R"("templateId":"{}","content":"# be kind")", t));
  run_rows({
      {"list_templates", "", ok(std::vector{made_one})},
      {"list_templates", "null", ok(std::vector{made_one})},
      {"create_template", "null", invalid("create_template requires args.request")},
      {"create_template", "[]", invalid("args must be an object")},
      {"create_template", request(R"("name":"x","content":"","defaultProfileId":"p1")"),
       invalid("invalid profile id: p1")},
      {"create_template", request(fmt::format(R"("name":" ","content":"","defaultProfileId":"{}")", kProfile)),
       invalid("invalid input: field `template.name` must not be empty")},
      {"update_template", "{}", invalid("update_template requires args.request")},
      {"update_template", request(R"("templateId":"../x","content":"c")"), invalid("invalid template id: ../x")},
      {"update_template", request(fmt::format(R"("templateId":"{}","content":"c")", kUnknown)),
       refused(404, "NOT_FOUND", "not found: store item")},
      {"update_template", update, ok(second)},
      // Same content, new version: no expected version is checked.
      {"update_template", update, ok(third)},
      {"delete_template", "null", invalid("args must be an object")},
      {"delete_template", fmt::format(R"({{"request":{{}},"templateId":"{}"}})", t),
       invalid("delete_template requires args.templateId")},
      {"delete_template", R"({"templateId":""})", invalid("invalid template id: ")},
      {"list_templates", "", ok(std::vector{third})},
  });
  const std::string updated = R"({{"type":"templateUpdated","templateId":"{}","version":{}}})";
  EXPECT_EQ(take_events(), (std::vector{fmt::format(fmt::runtime(updated), t, 2),
                                        fmt::format(fmt::runtime(updated), t, 3)}));
  EXPECT_EQ(slurp(data() + "/templates/md/" + t + ".md"), "# be kind");

  run_rows({
      {"delete_template", request(fmt::format(R"("templateId":"{}")", t)), "200 null"},
      {"list_templates", "", "200 []"},
  });
  EXPECT_EQ(take_events(), std::vector<std::string>{});
}

// The user's profiles in their stored form, the OpenCode `apiKey` too; the
// store's and the launch paths' refusals store nothing.
TEST_F(RemoteSettings, Profiles) {
  const auto references = application::selectable_reference_profiles();
  domain::AgentProfile local = references[2];
  local.opencode->api_key = "sk-local";
  domain::AgentProfile both = local;
  both.opencode_provider = *json::read<domain::OpenCodeProviderConfig>(
      R"({"providerId":"anthropic","model":"m","apiKeyRef":"kavo-key"})");
  domain::AgentProfile dotfile = references[0];
  dotfile.context_injection.value = domain::ContextInjection::ConventionFile{"../../.bashrc"};
  domain::AgentProfile mine = references[0];
  mine.id = id_of<domain::ProfileId>(kProfile);
  mine.name = "";
  mine.submit_delay_ms = 70000;
  const auto save = [](const domain::AgentProfile& p) { return request(R"("profile":)" + text(p)); };
  // `submitDelayMs` with a number the profile does not hold.
  const auto delay = [&](std::string_view number) {
    std::string body = save(mine);
    const std::string field = R"("submitDelayMs":70000)";
    body.replace(body.find(field), field.size(), std::string(R"("submitDelayMs":)") + std::string(number));
    return body;
  };
  const auto delay_refused = [&](std::string_view number) {
    std::string profile = text(mine);
    const std::string field = R"("submitDelayMs":70000)";
    profile.replace(profile.find(field), field.size(), std::string(R"("submitDelayMs":)") + std::string(number));
    return unreadable<backend::dto::SaveProfileRequestDto>(R"({"profile":)" + profile + "}");
  };

  run_rows({
      {"first_run_state", "", ok(backend::dto::FirstRunStateDto{true, references})},
      {"list_profiles", "", "200 []"},
      {"list_profiles", R"("anything")", "200 []"},
      {"reference_profiles", "", ok(references)},
      {"reference_profiles", "[1]", ok(references)},
      {"detect_profiles", request(R"("candidates":[])"), "200 []"},
      {"detect_profiles", "{}", invalid("detect_profiles requires args.request")},
      {"save_profile", "{}", invalid("save_profile requires args.request")},
      {"save_profile", "null", invalid("save_profile requires args.request")},
      {"save_profile", "7", invalid("args must be an object")},
      {"save_profile", R"({"request":null})",
       unreadable<backend::dto::SaveProfileRequestDto>("null")},
      {"save_profile", delay("24.0"), delay_refused("24.0")},
      {"save_profile", delay("-1"), delay_refused("-1")},
      {"save_profile", delay("1e2"), delay_refused("1e2")},
      {"save_profile", delay("5000000000"), delay_refused("5000000000")},
      {"save_profile", save(both),
       invalid("invalid input: profile `OpenCode + llama.cpp` carries both `opencode` and "
               "`opencodeProvider` (mutually exclusive)")},
      {"save_profile", save(dotfile),
       invalid("invalid input: path `../../.bashrc` must be relative and must not contain `..`")},
      {"delete_profile", "null", invalid("args must be an object")},
      {"delete_profile", fmt::format(R"({{"request":{{}},"profileId":"{}"}})", kProfile),
       invalid("delete_profile requires args.profileId")},
      {"delete_profile", R"({"profileId":"abc"})", invalid("invalid profile id: abc")},
      {"delete_profile", fmt::format(R"({{"profileId":"{}"}})", kUnknown),
       refused(404, "NOT_FOUND", "not found: store item")},
      {"configure_profiles", "[]", invalid("args must be an object")},
  });
  EXPECT_FALSE(exists(profiles_file())) << "a refused command writes nothing";
  EXPECT_FALSE(exists(dir.path() + "/.bashrc"));

  domain::AgentProfile renamed = local;
  renamed.name = "Local";
  run_rows({
      {"save_profile", save(local), ok(local)},
      {"save_profile", delay("70000"), ok(mine)},
      {"list_profiles", "", ok(std::vector{local, mine})},
      // Saved again: replaced in place.
      {"save_profile", save(renamed), ok(renamed)},
      {"list_profiles", "", ok(std::vector{renamed, mine})},
      {"delete_profile", request(fmt::format(R"("profileId":"{}")", kProfile)), "200 null"},
      {"list_profiles", "", ok(std::vector{renamed})},
      {"configure_profiles", request(R"("profiles":[])"), "200 []"},
      {"first_run_state", "", ok(backend::dto::FirstRunStateDto{false, references})},
      {"configure_profiles", request(R"("profiles":)" + text(std::vector{references[0], dotfile, references[1]})),
       invalid("invalid input: path `../../.bashrc` must be relative and must not contain `..`")},
      {"list_profiles", "", ok(std::vector{renamed, references[0]})},
  });
  EXPECT_NE(slurp(profiles_file()).find("sk-local"), std::string::npos) << "kept as the user sent it";
  EXPECT_EQ(take_events(), std::vector<std::string>{});
}

// The candidates' own probe commands run, bounded in time: fake CLIs on a
// temporary PATH, one leaving a mark to show it ran.
TEST_F(RemoteSettings, DetectsTheCandidatesSent) {
  const std::string bin = dir.path() + "/bin";
  std::filesystem::create_directories(bin);
  const auto script = [&](const std::string& name, const std::string& body) {
    spit(bin + "/" + name, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(bin + "/" + name, std::filesystem::perms::owner_all);
  };
  const std::string mark = dir.path() + "/ran";
  script("kavo-fake-ok", "echo 'fake 1.0'");
  script("kavo-fake-fails", "exit 1");
  script("kavo-fake-slow", "exec sleep 30");
  script("kavo-fake-mark", "echo \"$@\" > '" + mark + "'");
  const char* path = std::getenv("PATH");
  const ScopedEnv on_path("PATH", (bin + ":" + (path ? path : "")).c_str());

  std::vector<backend::dto::ProfileAvailabilityDto> expected;
  for (const auto& [command, detect, available] :
       std::vector<std::tuple<std::string, std::optional<std::string>, bool>>{
           {"kavo-fake-ok", std::nullopt, true},
           {"kavo-fake-fails", std::nullopt, false},
           {"kavo-fake-slow", std::nullopt, false},
           {"kavo-missing", std::nullopt, false},
           {"kavo-missing", "kavo-fake-mark probe 1", true},
       }) {
    domain::AgentProfile p = application::selectable_reference_profiles()[0];
    p.command = command;
    p.detect = detect;
    expected.push_back({p, available});
  }
  std::vector<domain::AgentProfile> candidates;
  for (const auto& e : expected) candidates.push_back(e.profile);
  EXPECT_EQ(run("detect_profiles", R"({"candidates":)" + text(candidates) + "}"), ok(expected));
  EXPECT_EQ(slurp(mark), "probe 1\n");
  EXPECT_FALSE(exists(profiles_file()));
}

// A FIFO as the model cache, which an agent able to write the home can
// make: the list and the save answer from the fallback at once, and the
// server answers after them.
TEST_F(RemoteSettings, ModelCacheThatIsAFifo) {
  const std::string cache = dir.path() + "/cache";
  const ScopedEnv xdg("XDG_CACHE_HOME", cache.c_str());
  std::filesystem::create_directories(cache + "/opencode");
  ASSERT_EQ(::mkfifo((cache + "/opencode/models.json").c_str(), 0600), 0);
  const auto seed = application::selectable_reference_profiles()[2];
  run_rows({
      {"list_opencode_providers", "",
       ok(backend::dto::opencode_provider_list_dto(application::ListOpenCodeProviders().execute()))},
      {"save_opencode_provider_profile",
       request(R"("profile":)" + text(seed) + R"(,"providerId":"acme","model":"m1","apiKey":"sk-acme")"),
       invalid("invalid input: provider `acme` is absent from models.dev")},
  });
  EXPECT_TRUE(run("health").starts_with(R"(200 {"alive":true,)"));
}

// The catalogues, then saves with their keys: a key goes only to the
// secret store, a refused save leaves none, another profile's key is never
// written over, and a clone's deletion keeps the seed's key.
TEST_F(RemoteSettings, ProviderProfiles) {
  const std::string cache = dir.path() + "/cache";
  const ScopedEnv xdg("XDG_CACHE_HOME", cache.c_str());
  const auto references = application::selectable_reference_profiles();
  const auto save = [](const domain::AgentProfile& p, std::string_view rest) {
    return request(R"("profile":)" + text(p) + "," + std::string(rest));
  };
  ::testing::internal::CaptureStderr();

  run_rows({
      {"list_codex_providers", "null",
       R"(200 [{"customSupported":true,"displayName":"OpenAI","models":["gpt-5","gpt-5-mini","gpt-5-codex","o3"],"providerId":"openai"}])"},
      {"list_claude_providers", "",
       ok(backend::dto::claude_provider_list_dto(application::ListClaudeProviders().execute()))},
      // No model cache: the three built-in providers.
      {"list_opencode_providers", "",
       ok(backend::dto::opencode_provider_list_dto(application::ListOpenCodeProviders().execute()))},
      {"save_claude_provider_profile", "{}", invalid("save_claude_provider_profile requires args.request")},
      {"save_codex_provider_profile", "[]", invalid("args must be an object")},
      {"save_opencode_provider_profile",
       save(references[2], R"("providerId":"acme","model":"m1","apiKey":"sk-acme")"),
       invalid("invalid input: provider `acme` is absent from models.dev")},
      {"save_codex_provider_profile", save(references[1], R"("providerId":"  ","model":"gpt-5","apiKey":"sk-blank")"),
       invalid("invalid input: field `codexProvider.providerId` must not be empty")},
      {"clone_opencode_profile_from_seed", request(R"("name":"  ")"),
       invalid("invalid input: profile.name must not be empty")},
      {"clone_opencode_profile_from_seed", R"({"request":[]})",
       unreadable<backend::dto::CloneOpenCodeProfileFromSeedRequestDto>("[]")},
  });
  EXPECT_FALSE(exists(profiles_file()));
  EXPECT_FALSE(exists(data() + "/secrets.json")) << "a refused save stores no key";

  // A model cache names a custom provider: listed, and its settings derived.
  spit(cache + "/opencode/models.json",
       R"({"acme":{"name":"Acme","npm":"@ai-sdk/openai-compatible","api":"https://api.acme.test/v1",)"
       R"("models":{"m1":{"name":"Model One"}}}})");
  EXPECT_EQ(run("list_opencode_providers"),
            R"(200 [{"displayName":"Acme","models":["m1"],"providerId":"acme"}])");
  const auto acme = made<domain::AgentProfile>(
      "save_opencode_provider_profile",
      save(references[2], R"("providerId":"acme","model":"m1","apiKey":"sk-acme")"));
  ASSERT_TRUE(acme.opencode_provider);
  EXPECT_EQ(acme.opencode, std::nullopt) << "opencode and opencodeProvider exclude each other";
  EXPECT_EQ(text(acme.opencode_provider->custom),
            R"({"npm":"@ai-sdk/openai-compatible","baseUrl":"https://api.acme.test/v1","displayName":"Model One"})");
  const std::string acme_ref = acme.opencode_provider->api_key_ref.text();
  EXPECT_EQ(secret(acme_ref), "sk-acme");

  // Codex: a new reference, then the same one with another key.
  const auto codex = made<domain::AgentProfile>(
      "save_codex_provider_profile", save(references[1], R"("providerId":"openai","model":"gpt-5","apiKey":"sk-one")"));
  ASSERT_TRUE(codex.codex_provider);
  const std::string codex_ref = codex.codex_provider->api_key_ref.text();
  EXPECT_TRUE(Uuid::parse(codex_ref)) << codex_ref;
  EXPECT_EQ(run("save_codex_provider_profile", save(codex, R"("providerId":"openai","model":"o3","apiKey":"sk-two")")),
            [&] {
              domain::AgentProfile again = codex;
              again.codex_provider->model = "o3";
              return ok(again);
            }());
  EXPECT_EQ(secret(codex_ref), "sk-two");

  // Another profile naming the Codex profile's reference gets one of its own.
  domain::AgentProfile thief = references[1];
  thief.id = id_of<domain::ProfileId>(kProfile);
  thief.codex_provider = codex.codex_provider;
  const auto own = made<domain::AgentProfile>(
      "save_codex_provider_profile", save(thief, R"("providerId":"openai","model":"gpt-5","apiKey":"sk-thief")"));
  ASSERT_TRUE(own.codex_provider);
  EXPECT_NE(own.codex_provider->api_key_ref.text(), codex_ref);
  EXPECT_EQ(secret(codex_ref), "sk-two");
  EXPECT_EQ(secret(own.codex_provider->api_key_ref.text()), "sk-thief");

  // A clone of the stored seed shares its key; deleting the clone keeps it.
  const auto claude = made<domain::AgentProfile>(
      "save_claude_provider_profile",
      save(references[0], R"("providerId":"anthropic","model":"claude-sonnet-4-5","apiKey":"sk-claude")"));
  domain::AgentProfile seed = references[2];
  seed = made<domain::AgentProfile>(
      "save_opencode_provider_profile", save(seed, R"("providerId":"openai","model":"gpt-5","apiKey":"sk-seed")"));
  ASSERT_TRUE(seed.opencode_provider);
  EXPECT_EQ(seed.opencode_provider->custom, std::nullopt) << "a provider OpenCode knows needs none";
  const std::string seed_ref = seed.opencode_provider->api_key_ref.text();
  const auto clone = made<domain::AgentProfile>("clone_opencode_profile_from_seed", "{}");
  EXPECT_EQ(clone.name, "OpenCode + llama.cpp copy");
  EXPECT_NE(clone.id, seed.id);
  EXPECT_EQ(clone.opencode_provider, seed.opencode_provider);
  run_rows({{"delete_profile", fmt::format(R"({{"profileId":"{}"}})", clone.id.to_string()), "200 null"}});
  EXPECT_EQ(secret(seed_ref), "sk-seed");

  // A profile's own keys go with it.
  run_rows({{"delete_profile", fmt::format(R"({{"profileId":"{}"}})", claude.id.to_string()), "200 null"}});
  EXPECT_EQ(secret(claude.claude_provider->api_key_ref.text()), std::nullopt);

  // The keys sent are nowhere but sealed in the secret store.
  const std::string logged = ::testing::internal::GetCapturedStderr();
  std::string everything = logged;
  for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path()))
    if (f.is_regular_file()) everything += slurp(f.path().string());
  for (const char* key : {"sk-acme", "sk-one", "sk-two", "sk-thief", "sk-claude", "sk-seed", "sk-blank"})
    EXPECT_EQ(everything.find(key), std::string::npos) << key;
  EXPECT_EQ(run("list_profiles").find("sk-"), std::string::npos);
  EXPECT_EQ(take_events(), std::vector<std::string>{});
}

}  // namespace
}  // namespace settings_test
}  // namespace kavo::web_server::testing
