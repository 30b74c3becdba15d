// Two processes making the first document of a kind at once, in a folder
// that does not exist yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "domain/project.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/issues/store.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/store/secrets.hpp"
#include "infrastructure/testing.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

using testing::exists;
using testing::TempDir;

// The lock covers making the folder as well as the document: both entries
// are kept. Rerun, since a lost update needs an unlucky interleaving; the
// two processes leave a gate together to make it likely.
TEST(FirstDocuments, TwoProcessesMakingTheFirstAtOnceLoseNoUpdate) {
  constexpr int kRuns = 25;
  struct Kind {
    const char* name;
    const char* folder;  // relative to the test folder; made by neither
    std::function<std::vector<std::string>(const std::string& folder)> entries;
  };
  const Kind kinds[] = {
      {"ticket", "p",
       [](const std::string& folder) {
         std::vector<std::string> out;
         auto rows = issues::FsIssueStore().list(*domain::ProjectPath::create(folder), {});
         if (!rows) return std::vector<std::string>{rows.error().message()};
         for (const auto& row : *rows)
           out.push_back(std::to_string(row.issue_ref.number()) + " " + row.title);
         std::sort(out.begin(), out.end());
         return out;
       }},
      {"secret", "data",
       [](const std::string& folder) {
         std::vector<std::string> out;
         store::secrets::FsSecretStore store(folder, std::make_shared<LocalFileSystem>());
         for (const char* tag : {"a", "b"}) {
           auto value = store.get(domain::SecretRef(tag));
           out.push_back(value ? value->value_or("<absent>") : value.error().message());
         }
         return out;
       }},
  };
  const std::vector<std::vector<std::string>> expected = {{"1 a", "2 b"}, {"1 b", "2 a"}};
  LocalProcessSpawner spawner;
  for (const Kind& kind : kinds) {
    for (int run = 0; run < kRuns; ++run) {
      TempDir dir;
      const std::string gate = dir / "gate";
      std::filesystem::create_directories(gate);
      if (kind.name == std::string_view("ticket")) std::filesystem::create_directories(dir / "p");
      std::vector<std::thread> processes;
      std::vector<std::string> failures(2);
      for (int p = 0; p < 2; ++p)
        processes.emplace_back([&, p] {
          const std::string tag = p == 0 ? "a" : "b";
          auto out = spawner.run(testing::command(KAVO_FIRST_DOCUMENT_RACE,
                                                  {kind.name, dir / kind.folder, gate, tag}));
          if (!out)
            failures[p] = out.error().message();
          else if (out->status.code != 0)
            failures[p] = std::string(out->stderr_bytes.begin(), out->stderr_bytes.end());
        });
      while (!exists(gate + "/ready-a") || !exists(gate + "/ready-b"))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      testing::spit(gate + "/go", "");
      for (auto& p : processes) p.join();
      ASSERT_EQ(failures, std::vector<std::string>(2)) << kind.name << " run " << run;
      const auto entries = kind.entries(dir / kind.folder);
      if (kind.name == std::string_view("ticket"))
        ASSERT_TRUE(entries == expected[0] || entries == expected[1])
            << kind.name << " run " << run << ": " << ::testing::PrintToString(entries);
      else
        ASSERT_EQ(entries, (std::vector<std::string>{"v", "v"})) << kind.name << " run " << run;
    }
  }
}

}  // namespace
}  // namespace kavo::infrastructure
