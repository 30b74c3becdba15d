#include "infrastructure/model_server/hub.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "base/http_status.hpp"
#include "base/lossy_utf8.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "diag/diag.hpp"
#include "infrastructure/fs/atomic_write.hpp"
#include "infrastructure/fs/untrusted_read.hpp"
#include "json/json.hpp"

namespace kavo::infrastructure::model_server {

using domain::ModelServerError;
using domain::ModelServerResult;

namespace {

struct HfSibling {
  std::string rfilename;
};

struct HfModelMetadata {
  std::vector<HfSibling> siblings;
};

struct ShardManifest {
  std::vector<std::string> files;
};
// Far more than the names of a model's shards take.
constexpr std::size_t kShardManifestMaxBytes = std::size_t{1} << 20;

constexpr auto json_schema(json::Tag<HfSibling>) {
  return json::record<HfSibling>("HfSibling", json::required("rfilename", &HfSibling::rfilename));
}

constexpr auto json_schema(json::Tag<HfModelMetadata>) {
  return json::record<HfModelMetadata>("HfModelMetadata",
                                       json::defaulted("siblings", &HfModelMetadata::siblings));
}

constexpr auto json_schema(json::Tag<ShardManifest>) {
  return json::record<ShardManifest>("ShardManifest",
                                     json::required("files", &ShardManifest::files));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// "404 Not Found": the status and its standard reason phrase.
std::string status_text(long status) {
  if (const auto phrase = http_reason_phrase(status)) return fmt::format("{} {}", status, *phrase);
  return fmt::format("{} <unknown status code>", status);
}

// Resolutions of one cache entry, one at a time; a waiter still sees its
// cancel flag.
class EntryLocks {
 public:
  bool acquire(const std::string& key, const domain::ModelArtifactCancel& cancel) {
    std::unique_lock lock(mutex_);
    while (busy_.contains(key)) {
      if (cancel.is_cancelled()) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    busy_.insert(key);
    return true;
  }
  void release(const std::string& key) {
    {
      std::lock_guard lock(mutex_);
      busy_.erase(key);
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> busy_;
};

EntryLocks& entry_locks() {
  static EntryLocks locks;
  return locks;
}

class HeldEntry {
 public:
  explicit HeldEntry(std::string key) : key_(std::move(key)) {}
  ~HeldEntry() { entry_locks().release(key_); }
  HeldEntry(const HeldEntry&) = delete;
  HeldEntry& operator=(const HeldEntry&) = delete;

 private:
  std::string key_;
};

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

ModelServerResult<domain::ModelPath> model_path_from(const std::string& path) {
  auto made = domain::ModelPath::create(lossy_utf8(path));
  if (!made) return std::unexpected(ModelServerError::Invalid{made.error().message()});
  return std::move(*made);
}

// A curl handle set up the way every hub request is: no time limit, up to
// 10 redirects, and a progress callback that ends the transfer once the
// flag is set (called about once a second even when nothing arrives).
struct Transfer {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl{nullptr, &curl_easy_cleanup};
  char error[CURL_ERROR_SIZE] = {};
  const domain::ModelArtifactCancel* cancel = nullptr;

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->cancel->is_cancelled() ? 1 : 0;
  }

  bool open(const std::string& url, const domain::ModelArtifactCancel& flag) {
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl.reset(curl_easy_init());
    if (!curl) return false;
    cancel = &flag;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    return true;
  }

  std::string error_text(CURLcode code) const {
    return error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
  }

  long status() const {
    long s = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &s);
    return s;
  }
};

std::size_t append_body(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

std::pair<std::string_view, std::optional<std::string_view>> split_hf_ref(std::string_view ref) {
  const std::size_t colon = ref.find(':');
  if (colon == std::string_view::npos) return {ref, std::nullopt};
  return {ref.substr(0, colon), ref.substr(colon + 1)};
}

std::optional<std::uint32_t> shard_index(std::string_view name) {
  // "-NNNNN-of-NNNNN.gguf" at the end.
  constexpr std::size_t kLen = 20;
  if (name.size() < kLen || !name.ends_with(".gguf")) return std::nullopt;
  const std::string_view tail = name.substr(name.size() - kLen);
  if (tail[0] != '-' || tail.substr(6, 4) != "-of-") return std::nullopt;
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    if (!is_digit(tail[1 + i]) || !is_digit(tail[10 + i])) return std::nullopt;
    number = number * 10 + static_cast<std::uint32_t>(tail[1 + i] - '0');
  }
  return number;
}

std::vector<std::string> select_gguf_files(const std::vector<std::string>& names,
                                           std::optional<std::string_view> tag) {
  const std::string wanted = tag ? lower(*tag) : std::string();
  std::vector<std::string> singles;
  std::vector<std::pair<std::uint32_t, std::string>> shards;
  for (const std::string& name : names) {
    if (!name.ends_with(".gguf")) continue;
    if (tag && lower(name).find(wanted) == std::string::npos) continue;
    if (const auto n = shard_index(name))
      shards.emplace_back(*n, name);
    else
      singles.push_back(name);
  }
  if (!singles.empty()) return {*std::min_element(singles.begin(), singles.end())};
  std::stable_sort(shards.begin(), shards.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [n, name] : shards) out.push_back(std::move(name));
  return out;
}

std::string url_component(std::string_view segment) {
  std::string out;
  for (const char c : segment) {
    if (is_alnum(c) || c == '-' || c == '.' || c == '_')
      out += c;
    else
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return out;
}

std::string sanitise_file_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (is_alnum(c) || c == '-' || c == '.' || c == '_') {
      out += c;
      ++i;
      continue;
    }
    out += '_';
    // A multi-byte character is one '_'.
    const auto byte = static_cast<unsigned char>(c);
    std::size_t len = 1;
    if (byte >= 0xF0)
      len = 4;
    else if (byte >= 0xE0)
      len = 3;
    else if (byte >= 0xC0)
      len = 2;
    std::size_t step = 1;
    while (step < len && i + step < name.size() &&
           (static_cast<unsigned char>(name[i + step]) & 0xC0) == 0x80)
      ++step;
    i += step;
  }
  return out;
}

std::string cache_dir_for(std::string_view cache_root, std::string_view ref) {
  std::string repo(split_hf_ref(ref).first);
  std::string folder;
  for (const char c : repo) {
    if (c == '/')
      folder += "--";
    else
      folder += c;
  }
  return (std::filesystem::path(cache_root) / folder).string();
}

namespace {
std::string entry_stem(std::string_view ref) {
  const auto tag = split_hf_ref(ref).second;
  return tag ? sanitise_file_name(*tag) : std::string("model");
}
}  // namespace

std::string cache_path_for(std::string_view cache_root, std::string_view ref) {
  return cache_dir_for(cache_root, ref) + "/" + entry_stem(ref) + ".gguf";
}

std::string manifest_path_for(std::string_view cache_root, std::string_view ref) {
  return cache_dir_for(cache_root, ref) + "/" + entry_stem(ref) + ".manifest.json";
}

std::string local_path_for_shard(std::string_view cache_root, std::string_view ref,
                                 std::string_view hub_file_name) {
  return cache_dir_for(cache_root, ref) + "/" + sanitise_file_name(hub_file_name);
}

HfModelArtifactDownloader::HfModelArtifactDownloader(std::string cache_root, std::string hub_url)
    : cache_root_(std::move(cache_root)), hub_url_(std::move(hub_url)) {
  while (hub_url_.ends_with('/')) hub_url_.pop_back();
}

ModelServerResult<std::vector<std::string>> HfModelArtifactDownloader::resolve_remote_filenames(
    std::string_view ref, const domain::ModelArtifactCancel& cancel) {
  const auto [repo, tag] = split_hf_ref(ref);
  Transfer t;
  if (!t.open(hub_url_ + "/api/models/" + std::string(repo), cancel))
    return std::unexpected(ModelServerError::Probe{"the HTTP client could not be created"});
  std::string body;
  curl_easy_setopt(t.curl.get(), CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(t.curl.get(), CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(t.curl.get());
  if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(ModelServerError::Cancelled{});
  if (code != CURLE_OK) return std::unexpected(ModelServerError::Probe{t.error_text(code)});
  if (const long status = t.status(); status < 200 || status > 299)
    return std::unexpected(ModelServerError::Probe{
        "huggingface model metadata returned " + status_text(status)});
  auto metadata = json::read<HfModelMetadata>(body);
  if (!metadata) return std::unexpected(ModelServerError::Probe{metadata.error().text()});
  std::vector<std::string> names;
  names.reserve(metadata->siblings.size());
  for (HfSibling& s : metadata->siblings) names.push_back(std::move(s.rfilename));
  return select_gguf_files(names, tag);
}

namespace {

constexpr std::uint64_t kFlushEvery = 8 << 20;

// The state of one file's transfer, seen by the write callback.
struct Sink {
  std::string part_path;
  int fd = -1;
  bool refused = false;  // a status outside 2xx: nothing written
  long status = 0;
  std::optional<std::uint64_t> length;
  std::uint64_t written = 0;
  std::uint64_t flushed = 0;  // bytes already handed to the disk
  std::uint64_t index = 0;
  std::uint64_t count = 1;
  std::string label;
  std::optional<ModelServerError> failure;
  CURL* curl = nullptr;
  const domain::ModelArtifactCancel* cancel = nullptr;
  const domain::DownloadProgressCallback* progress = nullptr;

  // Opens the partial file at the first chunk, once the status is known.
  bool begin() {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      refused = true;
      return false;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced >= 0) length = static_cast<std::uint64_t>(announced);
    return create_part();
  }

  bool create_part() {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(part_path).parent_path(), ec);
    if (ec) {
      failure = ModelServerError::Store{ec.message()};
      return false;
    }
    fd = ::open(part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      failure = ModelServerError::Store{os_error_text(errno)};
      return false;
    }
    return true;
  }

  static std::size_t on_chunk(char* data, std::size_t size, std::size_t n, void* self_) {
    auto* self = static_cast<Sink*>(self_);
    const std::size_t bytes = size * n;
    if (self->fd < 0 && !self->refused && !self->failure && !self->begin()) return 0;
    if (self->fd < 0) return 0;
    if (self->cancel->is_cancelled()) {
      self->failure = ModelServerError::Cancelled{};
      return 0;
    }
    std::size_t done = 0;
    while (done < bytes) {
      const ssize_t put = ::write(self->fd, data + done, bytes - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        self->failure = ModelServerError::Store{put < 0 ? os_error_text(errno)
                                                        : std::string("write accepted no bytes")};
        return 0;
      }
      done += static_cast<std::size_t>(put);
    }
    self->written += bytes;
    // Each 8 MiB written is handed to the disk at once, so the fsync before
    // the rename waits for the last few MiB instead of the whole file.
    if (self->written - self->flushed >= kFlushEvery) {
      (void)::sync_file_range(self->fd, static_cast<off_t>(self->flushed),
                              static_cast<off_t>(self->written - self->flushed),
                              SYNC_FILE_RANGE_WRITE);
      self->flushed = self->written;
    }
    domain::ModelDownloadProgress report;
    report.downloaded_bytes = self->written + self->length.value_or(0) * self->index;
    if (self->length) report.total_bytes = *self->length * self->count;
    report.file = self->label;
    if (*self->progress) (*self->progress)(report);
    return bytes;
  }
};

}  // namespace

ModelServerResult<void> HfModelArtifactDownloader::download(
    std::string_view ref, const std::string& name, const std::string& target,
    std::uint64_t index, std::uint64_t count, const domain::ModelArtifactCancel& cancel,
    const domain::DownloadProgressCallback& progress) {
  std::string path;
  for (std::size_t at = 0;;) {
    const std::size_t slash = name.find('/', at);
    path += url_component(std::string_view(name).substr(at, slash - at));
    if (slash == std::string::npos) break;
    path += '/';
    at = slash + 1;
  }
  const auto [repo, tag] = split_hf_ref(ref);
  Transfer t;
  if (!t.open(hub_url_ + "/" + std::string(repo) + "/resolve/main/" + path, cancel))
    return std::unexpected(ModelServerError::Probe{"the HTTP client could not be created"});
  Sink sink;
  sink.part_path = lossy_utf8(target) + ".part";
  sink.index = index;
  sink.count = count;
  sink.label = std::string(ref);
  sink.curl = t.curl.get();
  sink.cancel = &cancel;
  sink.progress = &progress;
  // Reads of up to half a MiB: far fewer receive and write calls than
  // curl's 16 KiB default takes, with a report per read as before.
  curl_easy_setopt(t.curl.get(), CURLOPT_BUFFERSIZE, 512L << 10);
  curl_easy_setopt(t.curl.get(), CURLOPT_WRITEFUNCTION, &Sink::on_chunk);
  curl_easy_setopt(t.curl.get(), CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(t.curl.get());

  const auto fail = [&](ModelServerError e) -> ModelServerResult<void> {
    if (sink.fd >= 0) ::close(sink.fd);
    if (std::holds_alternative<ModelServerError::Cancelled>(e.value))
      ::unlink(sink.part_path.c_str());
    return std::unexpected(std::move(e));
  };
  if (sink.failure) return fail(*sink.failure);
  // A cancel seen after the last announced byte keeps the whole file; the
  // caller stops before the next one.
  const bool whole = sink.length && sink.written == *sink.length && sink.fd >= 0;
  if (code == CURLE_ABORTED_BY_CALLBACK && !whole) return fail(ModelServerError::Cancelled{});
  if (sink.refused || (code == CURLE_OK && (t.status() < 200 || t.status() > 299)))
    return fail(ModelServerError::Probe{"huggingface artifact download returned " +
                                        status_text(t.status())});
  if (code != CURLE_OK && !(code == CURLE_ABORTED_BY_CALLBACK && whole))
    return fail(ModelServerError::Probe{t.error_text(code)});
  // An empty body calls no chunk: the file is made here.
  if (sink.fd < 0 && !sink.begin()) return fail(*sink.failure);
  if (sink.length && sink.written != *sink.length)
    return fail(ModelServerError::Probe{fmt::format("body ended after {} of {} bytes",
                                                    sink.written, *sink.length)});
  const int fd = sink.fd;
  sink.fd = -1;
  if (::fsync(fd) != 0 || ::close(fd) != 0)
    return std::unexpected(ModelServerError::Store{os_error_text(errno)});
  if (::rename(sink.part_path.c_str(), target.c_str()) != 0)
    return std::unexpected(ModelServerError::Store{os_error_text(errno)});
  return {};
}

ModelServerResult<domain::ModelArtifactResolution> HfModelArtifactDownloader::resolve_hf_model(
    const domain::HfModelRef& model, domain::ModelArtifactCancel cancel,
    domain::DownloadProgressCallback progress) {
  if (cancel.is_cancelled()) return std::unexpected(ModelServerError::Cancelled{});
  const std::string ref = model.text();
  const std::string single = cache_path_for(cache_root_, ref);
  if (!entry_locks().acquire(single, cancel))
    return std::unexpected(ModelServerError::Cancelled{});
  const HeldEntry held(single);

  if (is_regular_file(single))
    return domain::ModelArtifactResolution{KAVO_TRY(model_path_from(single)), true};
  const std::string manifest_path = manifest_path_for(cache_root_, ref);
  {
    std::string text;
    // A manifest past its bound is no manifest: the files are looked up again.
    if (UniqueFd fd(::open(manifest_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        fd) {
      struct stat st {};
      if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (auto bytes = read_bounded(fd.get(), manifest_path, kShardManifestMaxBytes))
          text = std::move(*bytes);
        else
          diag::diag("[model-hub] " + bytes.error().message());
      }
    }
    if (auto manifest = json::read<ShardManifest>(text); manifest && !manifest->files.empty()) {
      std::vector<std::string> paths;
      for (const std::string& f : manifest->files)
        paths.push_back(local_path_for_shard(cache_root_, ref, f));
      if (std::all_of(paths.begin(), paths.end(), is_regular_file))
        return domain::ModelArtifactResolution{KAVO_TRY(model_path_from(paths.front())), true};
    }
  }

  const std::vector<std::string> names = KAVO_TRY(resolve_remote_filenames(ref, cancel));
  if (names.empty())
    return std::unexpected(
        ModelServerError::PathNotAccessible{"no matching .gguf artifact found for " + ref});
  if (cancel.is_cancelled()) return std::unexpected(ModelServerError::Cancelled{});
  std::vector<std::string> targets;
  if (names.size() == 1)
    targets.push_back(single);
  else
    for (const std::string& n : names) targets.push_back(local_path_for_shard(cache_root_, ref, n));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (cancel.is_cancelled()) return std::unexpected(ModelServerError::Cancelled{});
    KAVO_TRY(download(ref, names[i], targets[i], i, names.size(), cancel, progress));
  }
  if (names.size() >= 2) {
    if (auto written = replace_file(manifest_path, json::write_compact(ShardManifest{names}));
        !written)
      return std::unexpected(ModelServerError::Store{written.error().message()});
  }
  return domain::ModelArtifactResolution{KAVO_TRY(model_path_from(targets.front())), false};
}

}  // namespace kavo::infrastructure::model_server
