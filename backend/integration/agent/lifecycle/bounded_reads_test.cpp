// Every read of a file that an agent or another program can make as large
// as it likes ends in a clean error naming the path and the bound, with
// nothing reserved from a size it has not checked and nothing changed.
#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "application/agent/lifecycle/claude_trust.hpp"
#include "application/agent/lifecycle/run_dir.hpp"
#include "base/unique_fd.hpp"
#include "infrastructure/fs/local_file_system.hpp"
#include "infrastructure/testing/temp_dir.hpp"

namespace kavo::application {
namespace {

namespace infra = infrastructure;

void resize(const std::string& path, std::uint64_t size) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd);
  ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0) << path;
}

// A file that grows past its bound once its first read has begun: the
// first read waits (a fanotify permission event) until the file has grown,
// so the size the reader looked at is within the bound and the bytes it
// reads are not. Needs CAP_SYS_ADMIN; where it is missing, the file has
// grown before it is opened.
class GrowsWhileRead {
 public:
  GrowsWhileRead(std::string path, std::uint64_t bound) : path_(std::move(path)), bound_(bound) {
    resize(path_, bound_);
    notify_.reset(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE));
    if (!notify_ || ::fanotify_mark(notify_.get(), FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD,
                                    path_.c_str()) != 0) {
      notify_.reset();
      grow();
      return;
    }
    listener_ = std::thread([this] { answer(); });
  }
  ~GrowsWhileRead() {
    stop_ = true;
    if (listener_.joinable()) listener_.join();
  }
  // Whether the growth met the read itself.
  bool while_read() const { return static_cast<bool>(notify_); }

 private:
  void grow() { resize(path_, bound_ + (std::uint64_t{1} << 20)); }
  void answer() {
    bool grown = false;
    while (!stop_) {
      pollfd p{notify_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      alignas(fanotify_event_metadata) char buf[4096];
      const ssize_t n = ::read(notify_.get(), buf, sizeof buf);
      if (n <= 0) continue;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buf);
      for (auto left = static_cast<int>(n); FAN_EVENT_OK(event, left);
           event = FAN_EVENT_NEXT(event, left)) {
        if (!grown) grow();
        grown = true;
        const fanotify_response allow{event->fd, FAN_ALLOW};
        (void)!::write(notify_.get(), &allow, sizeof allow);
        if (event->fd >= 0) ::close(event->fd);
      }
    }
  }

  std::string path_;
  std::uint64_t bound_;
  UniqueFd notify_;
  std::atomic<bool> stop_{false};
  std::thread listener_;
};

TEST(BoundedReads, AFilePastItsBoundIsACleanErrorNamingIt) {
  infra::testing::TempDir dir;
  const std::string home = dir / "home";
  const std::string root = dir / "project";
  const std::string run = root + "/.kavoi/run/agent";
  infra::testing::spit(home + "/keep", "");
  infra::testing::spit(run + "/.claude/keep", "");
  infra::LocalFileSystem fs;

  struct Reader {
    const char* name;
    std::string path;
    std::uint64_t bound;
    // The error text of one read of the file.
    std::function<std::string()> read;
  };
  const std::string claude_json = home + "/.claude.json";
  const std::string document = root + "/.kavoi/layout.json";
  const std::string settings = run + "/.claude/settings.json";
  const Reader readers[] = {
      {"~/.claude.json", claude_json, kClaudeStateMaxBytes,
       [&] {
         auto got = record_claude_folder_trust(fs, claude_json, "/r/run");
         return got ? std::string("recorded") : got.error().message();
       }},
      {"a project document", document, domain::kDocumentMaxBytes,
       [&] {
         auto got = fs.read(document);
         return got ? std::string("read") : got.error().message();
       }},
      {"a CLI settings file", settings, kCliConfigMaxBytes,
       [&] {
         auto got = read_run_dir_config(fs, run, ".claude/settings.json");
         return got ? std::string("read") : got.error().message();
       }},
  };
  struct Shape {
    const char* name;
    // Makes the file; may hold what the read needs to meet.
    std::function<std::shared_ptr<void>(const std::string&, std::uint64_t)> make;
  };
  const Shape shapes[] = {
      {"sparse, 200 GiB",
       [](const std::string& path, std::uint64_t) {
         resize(path, std::uint64_t{200} << 30);
         return nullptr;
       }},
      {"one byte past the bound",
       [](const std::string& path, std::uint64_t bound) {
         resize(path, bound + 1);
         return nullptr;
       }},
      {"grows while it is read",
       [](const std::string& path, std::uint64_t bound) -> std::shared_ptr<void> {
         return std::make_shared<GrowsWhileRead>(path, bound);
       }},
  };
  for (const Reader& reader : readers) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(fmt::format("{}, {}", reader.name, shape.name));
      ::unlink(reader.path.c_str());
      const auto held = shape.make(reader.path, reader.bound);
      struct stat before {};
      ASSERT_EQ(::stat(reader.path.c_str(), &before), 0);
      const std::string error = reader.read();
      EXPECT_NE(error.find(fmt::format("{} is larger than {} bytes, the most read here",
                                       reader.path, reader.bound)),
                std::string::npos)
          << error;
      // Left as it was, its lock too.
      struct stat after {};
      ASSERT_EQ(::stat(reader.path.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(::access((reader.path + ".lock").c_str(), F_OK), -1);
    }
  }
}

}  // namespace
}  // namespace kavo::application
