// Any bytes as a request file, and as what an agent may put at a request's
// name instead: a link to it, a FIFO, a file past the size limit. The
// reader returns the bytes of the plain file alone, refuses the others
// without blocking or following them, and an answer is written whole
// beside them but never through a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "infrastructure/orchestrator/request_file.hpp"
#include "infrastructure/testing/temp_dir.hpp"
#include "json/fuzz/engine.hpp"

namespace kavo::infrastructure {
namespace {

struct Folder {
  testing::TempDir dir;
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string at(const char* name) const { return dir / name; }
  void clear() const {
    for (const auto& name : testing::names_in(dir.path())) ::unlinkat(fd, name.c_str(), 0);
  }
};

void expect_refused(const Folder& f, const char* name, std::string_view why,
                    std::string_view bytes) {
  auto read = read_request(f.fd, name, name);
  if (read) fuzz::broken("request file", std::string(name) + " was read", fuzz::escaped(bytes));
  if (read.error().text.find(why) == std::string::npos || !read.error().keep)
    fuzz::broken("request file", std::string(name) + " refused as " + read.error().text,
                 fuzz::escaped(bytes));
}

void shapes(const fuzz::Input& in) {
  static const Folder f;
  const std::string_view bytes = in.text();
  f.clear();
  testing::spit(f.at("plain.json"), bytes);
  ::symlink(f.at("plain.json").c_str(), f.at("link.json").c_str());
  ::mkfifo(f.at("fifo.json").c_str(), 0600);
  testing::spit(f.at("big.json"), bytes);
  ::truncate(f.at("big.json").c_str(), static_cast<off_t>(kMaxRequestBytes + 1 + bytes.size()));

  auto plain = read_request(f.fd, "plain.json", "plain.json");
  if (!plain || *plain != bytes)
    fuzz::broken("request file", "a plain file is not read as it is", fuzz::escaped(bytes));
  expect_refused(f, "link.json", "symbolic link", bytes);
  expect_refused(f, "fifo.json", "FIFO", bytes);
  expect_refused(f, "big.json", "at most 1 MiB", bytes);

  if (!write_answer(f.fd, "plain.json.response.json", "answer", bytes).empty() ||
      testing::slurp(f.at("plain.json.response.json")) != bytes)
    fuzz::broken("request file", "an answer is not written whole", fuzz::escaped(bytes));
  if (write_answer(f.fd, "link.json", "answer", bytes).empty() ||
      testing::slurp(f.at("plain.json")) != bytes)
    fuzz::broken("request file", "an answer went through a link", fuzz::escaped(bytes));
}

const char* const kSeeds[] = {
    R"({"type":"agent.list"})",
    R"({"type":"background.run","label":"l","command":"make","args":["-j"]})",
    "",
    "\xff\xfe{",
};
const fuzz::Registration kShapes(shapes, kSeeds);

}  // namespace
}  // namespace kavo::infrastructure
