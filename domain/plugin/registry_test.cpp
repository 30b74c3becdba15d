#include "domain/plugin/registry.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace kavo::domain {
namespace {

PluginRegistryEntry entry(std::string id, std::string hash = "ab") {
  return {*PluginId::create(std::move(id)),
          PluginLifecycleState::Enabled,
          PluginInstallArchive{"x.zip"},
          *ContentHash::create(std::move(hash)),
          false,
          std::nullopt};
}

std::vector<std::string> ids(const PluginRegistry& r) {
  std::vector<std::string> out;
  for (const auto& e : r.plugins) out.push_back(e.id.text() + "/" + e.content_hash.text());
  return out;
}

TEST(PluginRegistry, ListOperationsActOnTheFirstMatch) {
  PluginRegistry r;
  EXPECT_EQ(r.find(*PluginId::create("aaa")), nullptr);
  r.upsert(entry("aaa", "1"));
  r.upsert(entry("bbb", "2"));
  r.upsert(entry("ccc", "3"));
  r.plugins.push_back(entry("bbb", "4"));  // as a stored document may hold it
  EXPECT_EQ(r.find(*PluginId::create("bbb"))->content_hash.text(), "2");

  r.upsert(entry("bbb", "5"));
  EXPECT_EQ(ids(r), (std::vector<std::string>{"aaa/1", "bbb/5", "ccc/3", "bbb/4"}));
  r.upsert(entry("ddd", "6"));
  EXPECT_EQ(ids(r).back(), "ddd/6");

  const auto removed = r.remove(*PluginId::create("bbb"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->content_hash.text(), "5");
  EXPECT_EQ(ids(r), (std::vector<std::string>{"aaa/1", "ccc/3", "bbb/4", "ddd/6"}));
  EXPECT_EQ(r.remove(*PluginId::create("zzz")), std::nullopt);
  EXPECT_EQ(r.plugins.size(), 4u);
}

TEST(PluginRegistry, JsonForm) {
  PluginRegistry r{7, {entry("aaa")}};
  PluginRegistryEntry second = entry("bbb", "CD");
  second.lifecycle_state = PluginLifecycleState::PendingUninstall;
  second.source = PluginInstallDirectory{"/src/p"};
  second.restart_required = true;
  second.error = "boom";
  r.plugins.push_back(second);
  const std::string text =
      R"({"version":7,"plugins":[{"id":"aaa","lifecycleState":"enabled",)"
      R"("source":{"kind":"archive","path_label":"x.zip"},"contentHash":"ab",)"
      R"("restartRequired":false,"error":null},{"id":"bbb","lifecycleState":"pending-uninstall",)"
      R"("source":{"kind":"directory","path_label":"/src/p"},"contentHash":"CD",)"
      R"("restartRequired":true,"error":"boom"}]})";
  EXPECT_EQ(json::write_compact(r), text);
  EXPECT_EQ(json::read<PluginRegistry>(text), r);
}

TEST(PluginRegistry, Read) {
  const auto with_entry = [](std::string_view e) {
    return fmt::format(R"({{"version":1,"plugins":[{{{}}}]}})", e);
  };
  const std::string source = R"("source":{"kind":"archive","path_label":"p"})";
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {R"({"plugins":[]})", "missing field `version`"},
      {R"({"version":1})", "missing field `plugins`"},
      {R"({"version":4294967296,"plugins":[]})", "invalid value: integer `4294967296`"},
      {with_entry(R"("id":"a","lifecycleState":"Enabled",)" + source + R"(,"contentHash":"x")"),
       "unknown variant `Enabled`"},
      {with_entry(
           R"("id":"a","lifecycleState":"enabled","source":{"kind":"Archive","path_label":"p"},"contentHash":"x")"),
       "unknown variant `Archive`"},
      {with_entry(
           R"("id":"a","lifecycleState":"enabled","source":{"kind":"archive"},"contentHash":"x")"),
       "missing field `path_label`"},
      {with_entry(R"("id":"a","lifecycleState":"enabled",)" + source),
       "missing field `contentHash`"},
  };
  for (const Case& c : cases) {
    const auto r = json::read<PluginRegistry>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
  }

  // Ids and hashes are taken as stored; defaults fill what is left out.
  const auto r = json::read<PluginRegistry>(with_entry(
      R"("id":"A_","lifecycleState":"invalid","source":{"kind":"directory","path_label":"p","x":1},)"
      R"("contentHash":"not hex","more":[])"));
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->plugins.size(), 1u);
  const PluginRegistryEntry& e = r->plugins[0];
  EXPECT_EQ(e.id.text(), "A_");
  EXPECT_EQ(e.content_hash.text(), "not hex");
  EXPECT_FALSE(e.restart_required);
  EXPECT_EQ(e.error, std::nullopt);
  EXPECT_EQ(e.source, PluginInstallSource(PluginInstallDirectory{"p"}));
}

}  // namespace
}  // namespace kavo::domain
