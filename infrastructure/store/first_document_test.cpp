// Two processes making the first document of a kind at once, in a folder
// that does not exist yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "domain/project.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/issues/documents.hpp"
#include "infrastructure/issues/issue_doc.hpp"
#include "infrastructure/issues/store.hpp"
#include "infrastructure/process.hpp"
#include "infrastructure/store/secrets.hpp"
#include "infrastructure/testing.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::infrastructure {
namespace {

using testing::exists;
using testing::TempDir;

// The locks cover making the folder as well as the document: every entry
// is kept. Rerun, since a lost update needs an unlucky interleaving; the
// two processes leave a gate together to make it likely.
TEST(FirstDocuments, TwoProcessesMakingTheFirstAtOnceLoseNoUpdate) {
  constexpr int kRuns = 25;
  using Entries = std::vector<std::string>;
  const auto tickets = [](const std::string& folder) {
    Entries out;
    auto doc = issues::read_issue_index(testing::slurp(issues::index_path(folder)));
    if (!doc) return Entries{doc.error().text()};
    for (const auto& row : doc->issues)
      out.push_back(std::to_string(row.issue_ref.number()) + " " + row.title);
    std::sort(out.begin(), out.end());
    return out;
  };
  struct Case {
    const char* name;
    std::array<const char*, 2> kinds;  // of the processes tagged "a" and "b"
    const char* folder;  // relative to the test folder; made by neither
    std::function<Entries(const std::string& folder)> entries;
    std::vector<Entries> expected;  // any one of them
  };
  const Case cases[] = {
      {"two first tickets", {"ticket", "ticket"}, "p", tickets, {{"1 a", "2 b"}, {"1 b", "2 a"}}},
      // A listing that finds no index rebuilds it: never over the ticket.
      {"a first ticket while listed", {"ticket", "list"}, "p", tickets, {{"1 a"}}},
      {"two first secrets",
       {"secret", "secret"},
       "data",
       [](const std::string& folder) {
         Entries out;
         store::secrets::FsSecretStore store(folder, std::make_shared<LocalFileSystem>());
         for (const char* tag : {"a", "b"}) {
           auto value = store.get(domain::SecretRef(tag));
           out.push_back(value ? value->value_or("<absent>") : value.error().message());
         }
         return out;
       },
       {{"v", "v"}}},
  };
  LocalProcessSpawner spawner;
  for (const Case& c : cases) {
    for (int run = 0; run < kRuns; ++run) {
      TempDir dir;
      const std::string gate = dir / "gate";
      std::filesystem::create_directories(gate);
      // A project's root is there; its `.kavoi/` is not yet.
      const std::string folder = dir / c.folder;
      if (c.folder == std::string_view("p")) std::filesystem::create_directories(folder);
      std::vector<std::thread> processes;
      std::vector<std::string> failures(2);
      for (int p = 0; p < 2; ++p)
        processes.emplace_back([&, p] {
          auto out = spawner.run(testing::command(
              KAVO_FIRST_DOCUMENT_RACE, {c.kinds[p], folder, gate, p == 0 ? "a" : "b"}));
          if (!out)
            failures[p] = out.error().message();
          else if (out->status.code != 0)
            failures[p] = std::string(out->stderr_bytes.begin(), out->stderr_bytes.end());
        });
      while (!exists(gate + "/ready-a") || !exists(gate + "/ready-b"))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      testing::spit(gate + "/go", "");
      for (auto& p : processes) p.join();
      // On a loaded machine a lock may time out: the store refused with a
      // clear error, which is no update lost, and the run tells nothing.
      if (std::any_of(failures.begin(), failures.end(), [](const std::string& f) {
            return f.find("lock timed out") != std::string::npos;
          }))
        continue;
      ASSERT_EQ(failures, std::vector<std::string>(2)) << c.name << " run " << run;
      const Entries got = c.entries(folder);
      ASSERT_TRUE(std::find(c.expected.begin(), c.expected.end(), got) != c.expected.end())
          << c.name << " run " << run << ": " << ::testing::PrintToString(got);
    }
  }
}

}  // namespace
}  // namespace kavo::infrastructure
