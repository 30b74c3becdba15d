#include "web-server/static_files.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kavo::web_server {

namespace {

HttpResponse not_found() { return error_response(404, "NOT_FOUND", "route not found", std::nullopt); }

bool is_regular(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::optional<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

}  // namespace

std::optional<StaticRoute> static_route(std::string_view web_root, std::string_view path) {
  if (path.empty() || !path.starts_with('/')) return std::nullopt;
  if (path.find('\\') != std::string_view::npos) return std::nullopt;
  std::string lowered(path);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view bad : {"%2e", "%2f", "%5c"})
    if (lowered.find(bad) != std::string::npos) return std::nullopt;
  std::string file(web_root);
  std::string_view last;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty()) continue;
    if (segment.starts_with('.') || segment.find('%') != std::string_view::npos)
      return std::nullopt;
    file += '/';
    file += segment;
    last = segment;
  }
  if (path == "/") return StaticRoute{std::string(web_root) + "/index.html", false};
  return StaticRoute{file, last.find('.') == std::string_view::npos};
}

std::string_view content_type_for(std::string_view file) {
  const auto slash = file.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  const auto dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "json") return "application/json; charset=utf-8";
  if (ext == "txt") return "text/plain; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "ico") return "image/x-icon";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

HttpResponse static_file_response(std::string_view file, std::string bytes, bool head) {
  HttpResponse r;
  r.content_type = content_type_for(file);
  r.headers.set("x-content-type-options", "nosniff");
  const auto slash = file.rfind('/');
  if ((slash == std::string_view::npos ? file : file.substr(slash + 1)) == "index.html")
    r.headers.set("content-security-policy", std::string(kContentSecurityPolicy));
  if (!head) r.body = std::move(bytes);
  return r;
}

HttpResponse serve_static(const std::string& web_root, std::string_view method,
                          std::string_view path) {
  if (method != "GET" && method != "HEAD")
    return error_response(405, "METHOD_NOT_ALLOWED", "method not allowed", std::nullopt);
  auto route = static_route(web_root, path);
  if (!route) return not_found();
  std::string file;
  if (is_regular(route->file))
    file = route->file;
  else if (route->fallback)
    file = web_root + "/index.html";
  else
    return not_found();
  auto bytes = read_whole(file);
  if (!bytes) return not_found();
  return static_file_response(file, std::move(*bytes), method == "HEAD");
}

}  // namespace kavo::web_server
