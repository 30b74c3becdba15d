#include "desktop/context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <utility>

namespace kavo::desktop::context {
namespace {

TEST(RuntimeAuthority, GrantsTheBuiltInsOfTheTableToTheAppsWindows) {
  std::ifstream in(KAVO_TESTDATA_DIR "/builtins.txt");
  ASSERT_TRUE(in);
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto colon = line.find(':');
    std::stringstream names(line.substr(colon + 1));
    for (std::string name; std::getline(names, name, ',');) {
      name.erase(0, name.find_first_not_of(' '));
      expected.push_back("plugin:" + line.substr(0, colon) + "|" + name);
    }
  }
  std::sort(expected.begin(), expected.end());
  const auto& names = allowed_builtins();
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), expected);
  EXPECT_EQ(names.size(), 93u);

  struct Case {
    std::string_view window, command;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "plugin:event|listen", true},      {"view-git", "plugin:event|listen", true},
      {"view-", "plugin:dialog|open", true},      {"devtools", "plugin:event|listen", false},
      {"Main", "plugin:event|listen", false},     {"main", "plugin:dialog|save", false},
      {"main", "plugin:window|set_title", false}, {"view-git", "plugin:window|title", true},
      {"main", "plugin:app|shell_version", true}, {"main", "health", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(builtin_allowed(c.window, c.command), c.allowed) << c.window << " " << c.command;
}

TEST(EmbeddedFiles, ServeTheClientsPageAndWhatItNames) {
  const FileSet& files = FileSet::embedded();
  if (files.paths().empty()) GTEST_SKIP() << "built without frontend/dist";
  auto page = files.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<title>Kavo</title>"), std::string::npos);
  EXPECT_NE(page->find("id=\"root\""), std::string::npos);
  const std::regex asset(R"re((?:src|href)="(/assets/[^"]+)")re");
  int found = 0;
  for (std::sregex_iterator it(page->begin(), page->end(), asset), end; it != end; ++it, ++found)
    EXPECT_TRUE(files.get((*it)[1].str())) << (*it)[1].str();
  EXPECT_EQ(found, 2);
  // The chunks the page's scripts import are served too.
  const std::regex chunk(R"re(["'`]\./([\w.-]+\.js)["'`])re");
  int chunks = 0;
  for (std::string_view path : files.paths()) {
    if (!path.ends_with(".js")) continue;
    const auto script = files.get(path);
    ASSERT_TRUE(script) << path;
    for (std::sregex_iterator it(script->begin(), script->end(), chunk), end; it != end;
         ++it, ++chunks)
      EXPECT_TRUE(files.get("/assets/" + (*it)[1].str())) << path << " imports " << (*it)[1].str();
  }
  EXPECT_GT(chunks, 0);
  EXPECT_FALSE(files.get("/missing.js"));
  EXPECT_FALSE(files.get("index.html"));
}

TEST(EmbeddedFiles, RefuseDataThatDoesNotDecompress) {
  const FileSet broken({{"/a.txt", "not brotli at all", 10}});
  EXPECT_FALSE(broken.get("/a.txt"));
  EXPECT_EQ(mime_type("/assets/x.js"), "text/javascript");
  EXPECT_EQ(mime_type("/index.html"), "text/html");
  EXPECT_EQ(mime_type("/x.unknown"), "application/octet-stream");
}

// A rounded square: its corners are see-through, its middle and edges'
// middles opaque, and the letter white on the darker ground.
TEST(WindowIcon, IsA512SquareOfRgbaPixels) {
  ASSERT_EQ(kWindowIconRgba.size(), 1048576u);
  const auto pixel = [](int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * kWindowIconSide + x) * 4;
    return std::string(kWindowIconRgba.substr(at, 4));
  };
  const std::pair<int, int> clear[] = {{0, 0}, {511, 0}, {0, 511}, {511, 511}, {40, 40}};
  for (const auto& [x, y] : clear) EXPECT_EQ(pixel(x, y)[3], '\0') << x << "," << y;
  const std::pair<int, int> opaque[] = {{256, 256}, {256, 40}, {40, 256}, {471, 256}};
  for (const auto& [x, y] : opaque)
    EXPECT_EQ(static_cast<unsigned char>(pixel(x, y)[3]), 255u) << x << "," << y;
  EXPECT_EQ(pixel(180, 256), "\xff\xff\xff\xff");  // the stem of the K
  EXPECT_LT(static_cast<unsigned char>(pixel(256, 60)[0]), 64u);
}

}  // namespace
}  // namespace kavo::desktop::context
