#include "domain/project.hpp"
#include "domain/validation.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

template <class T>
std::string read_error(std::string_view text) {
  auto r = json::read<T>(text);
  EXPECT_FALSE(r) << text;
  return r ? std::string() : r.error().message;
}

template <class T>
std::string tree_error(const json::Value& tree) {
  auto r = json::read_tree<T>(tree);
  EXPECT_FALSE(r);
  return r ? std::string() : r.error().message;
}

TEST(ProjectPath, IsAbsolute) {
  struct Case {
    std::string text;
    bool absolute;
  };
  const Case cases[] = {
      {"/", true},    {"/home/me/p", true}, {"\\\\", true}, {"C:/", true},      {"d:\\", true},
      {"", false},    {"C", false},         {"C:", false},  {"C:x", false},     {"1:/", false},
      {"~/p", false}, {"./p", false},       {" /p", false}, {"project", false}, {"\\single", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validation::is_absolute_slash_unc_or_drive(c.text), c.absolute) << c.text;
}

TEST(ProjectPath, CreateChecksBlanknessThenAbsolutenessAndKeepsTheText) {
  EXPECT_EQ(ProjectPath::create("   ").error(),
            DomainError(DomainError::EmptyField{"project.root"}));
  EXPECT_EQ(ProjectPath::create("").error(), DomainError(DomainError::EmptyField{"project.root"}));
  const auto relative = ProjectPath::create(" src/app");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message(), "path ` src/app` must be absolute");

  const auto kept = ProjectPath::create("/home/me/p/../q/ ");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text(), "/home/me/p/../q/ ");
  EXPECT_EQ(fmt::format("{}", *kept), "/home/me/p/../q/ ");
}

class ProjectJson : public ::testing::Test {
 protected:
  static ProjectPath root(const char* text) { return *ProjectPath::create(text); }
  const ProjectId id = ProjectId::from_uuid(*Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8"));
};

TEST_F(ProjectJson, CreateChecksOnlyTheNameAndKeepsItUntrimmed) {
  EXPECT_EQ(Project::create(id, " \t", root("/p"), RemoteLocal{}, 0).error(),
            DomainError(DomainError::EmptyField{"project.name"}));
  auto p = Project::create(id, "  my  app ", root("/p"), RemoteWsl{"Ubuntu"}, -5);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "  my  app ");
  EXPECT_EQ(p->created_at, -5);
}

TEST_F(ProjectJson, WritesFiveKeysInOrderWithTheTagFirst) {
  const Project p = *Project::create(
      id, "app", root("/srv/app"),
      RemoteSsh{"host", 22, "me", SshAuthKey{"/k/id_ed25519"}, "/remote/app"}, 1700000000000);
  EXPECT_EQ(json::write(p),
            R"({
  "id": "67e55044-10b1-426f-9247-bb680e5fe0c8",
  "name": "app",
  "root": "/srv/app",
  "remote": {
    "kind": "ssh",
    "host": "host",
    "port": 22,
    "user": "me",
    "auth": {
      "type": "key",
      "path": "/k/id_ed25519"
    },
    "remoteRoot": "/remote/app"
  },
  "createdAt": 1700000000000
})");
  auto back = json::read<Project>(json::write(p));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, p);
  EXPECT_EQ(json::write_compact(*back), json::write_compact(json::to_value(p).value()));
}

TEST_F(ProjectJson, StoredValuesAreTakenAsTheyAre) {
  // A blank name and a relative root are kept; an unknown key is dropped on write.
  const auto p = json::read<Project>(
      R"({"extra":[1,{"x":2}],"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","name":"",)"
      R"("root":"rel","remote":{"kind":"local"},"createdAt":-1,"extra":null})");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(json::write_compact(*p),
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"","root":"rel",)"
            R"("remote":{"kind":"local"},"createdAt":-1})");
}

TEST_F(ProjectJson, ReadFailures) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"{}", "missing field `id`"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"a","root":"/","remote":{"kind":"local"}})",
       "missing field `createdAt`"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"a","root":"/","remote":{"kind":"local"},"createdAt":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"a","root":"/","remote":{"kind":"local"},"createdAt":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"a","name":"b"})", "duplicate field `name`"},
      {R"({"id":7})", "invalid type: integer `7`, expected a formatted UUID string"},
      {R"({"root":1})", "invalid type: integer `1`, expected a string"},
      {R"("project")", "invalid type: string \"project\", expected struct Project"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<Project>(c.text), c.message) << c.text;
}

TEST(RemoteRefJson, ReadsEachVariantWhereverTheTagStands) {
  struct Case {
    const char* text;
    RemoteRef expected;
    const char* written;
  };
  const Case cases[] = {
      {R"({"kind":"local"})", RemoteLocal{}, R"({"kind":"local"})"},
      {R"({"a":1,"kind":"local","a":2,"distro":"x"})", RemoteLocal{}, R"({"kind":"local"})"},
      {R"({"distro":"Ubuntu","kind":"wsl","other":true})", RemoteWsl{"Ubuntu"},
       R"({"kind":"wsl","distro":"Ubuntu"})"},
      {R"({"remoteRoot":"","auth":{"x":1,"type":"password"},"user":"","port":0,"host":"","kind":"ssh"})",
       RemoteSsh{"", 0, "", SshAuthPassword{}, ""},
       R"({"kind":"ssh","host":"","port":0,"user":"","auth":{"type":"password"},"remoteRoot":""})"},
      {R"({"kind":"ssh","host":"h","port":65535,"user":"u","auth":{"type":"agent"},"remoteRoot":"/r"})",
       RemoteSsh{"h", 65535, "u", SshAuthAgent{}, "/r"},
       R"({"kind":"ssh","host":"h","port":65535,"user":"u","auth":{"type":"agent"},"remoteRoot":"/r"})"},
  };
  for (const Case& c : cases) {
    auto r = json::read<RemoteRef>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.text;
    EXPECT_EQ(json::write_compact(*r), c.written);
  }
}

TEST(RemoteRefJson, ReadFailures) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"("local")", "invalid type: string \"local\", expected internally tagged enum RemoteRef"},
      {R"({})", "missing field `kind`"},
      {R"({"kind":"local","kind":"local"})", "duplicate field `kind`"},
      {R"({"kind":"Local"})", "unknown variant `Local`, expected one of `local`, `ssh`, `wsl`"},
      {R"({"kind":"SSH"})", "unknown variant `SSH`, expected one of `local`, `ssh`, `wsl`"},
      {R"({"kind":"wsl"})", "missing field `distro`"},
      {R"({"kind":"wsl","distro":"a","distro":"b"})", "duplicate field `distro`"},
      {R"({"kind":"ssh","port":22})", "missing field `host`"},
      {R"({"kind":"ssh","user":"u"})", "missing field `host`"},
      {R"({"kind":"ssh","host":"h","port":22,"user":"u","auth":{"type":"agent"}})",
       "missing field `remoteRoot`"},
      {R"({"kind":"ssh","host":"h","port":70000,"user":"u","auth":{"type":"agent"},"remoteRoot":"/"})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"kind":"ssh","host":"h","port":-1,"user":"u","auth":{"type":"agent"},"remoteRoot":"/"})",
       "invalid value: integer `-1`, expected u16"},
      {R"({"kind":"ssh","host":"h","port":1,"user":"u","auth":{"type":"key"},"remoteRoot":"/"})",
       "missing field `path`"},
      {R"({"kind":"ssh","host":"h","port":1,"user":"u","auth":{"type":"Agent"},"remoteRoot":"/"})",
       "unknown variant `Agent`, expected one of `agent`, `key`, `password`"},
      {R"({"kind":"ssh","host":"h","port":1,"user":"u","auth":"agent","remoteRoot":"/"})",
       "invalid type: string \"agent\", expected internally tagged enum SshAuth"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<RemoteRef>(c.text), c.message) << c.text;
}

TEST(RemoteRefJson, ReadsFromACommandArgumentTree) {
  using json::Object;
  using json::Value;
  const Value ssh = Object{{"kind", "ssh"},
                           {"host", "h"},
                           {"port", 2222},
                           {"user", "u"},
                           {"auth", Object{{"type", "key"}, {"path", "/k"}}},
                           {"remoteRoot", "/r"}};
  auto r = json::read_tree<RemoteRef>(ssh);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, RemoteRef(RemoteSsh{"h", 2222, "u", SshAuthKey{"/k"}, "/r"}));

  // The array form: the tag, then the variant's fields in order.
  auto wsl = json::read_tree<RemoteRef>(Value(json::Array{"wsl", "Debian"}));
  ASSERT_TRUE(wsl) << wsl.error().text();
  EXPECT_EQ(*wsl, RemoteRef(RemoteWsl{"Debian"}));

  const json::Error e = json::read_tree<RemoteRef>(Value(Object{{"kind", "nfs"}})).error();
  EXPECT_EQ(e.text(), "unknown variant `nfs`, expected one of `local`, `ssh`, `wsl`");
  EXPECT_EQ(tree_error<RemoteRef>(Value("local")),
            "invalid type: string \"local\", expected internally tagged enum RemoteRef");
}

TEST(RemoteRef, EqualityIsVariantAndFieldsByteForByte) {
  const RemoteRef a = RemoteSsh{"h", 22, "u", SshAuthKey{"/k"}, "/r"};
  EXPECT_EQ(a, RemoteRef(RemoteSsh{"h", 22, "u", SshAuthKey{"/k"}, "/r"}));
  EXPECT_NE(a, RemoteRef(RemoteSsh{"h", 22, "u", SshAuthKey{"/K"}, "/r"}));
  EXPECT_NE(a, RemoteRef(RemoteSsh{"h", 22, "u", SshAuthAgent{}, "/r"}));
  EXPECT_NE(a, RemoteRef(RemoteSsh{"H", 22, "u", SshAuthKey{"/k"}, "/r"}));
  EXPECT_EQ(RemoteRef(RemoteLocal{}), RemoteRef(RemoteLocal{}));
  EXPECT_NE(RemoteRef(RemoteWsl{""}), RemoteRef(RemoteLocal{}));
}

}  // namespace
}  // namespace kavo::domain
