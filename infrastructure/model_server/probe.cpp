#include "infrastructure/model_server/probe.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace kavo::infrastructure::model_server {

namespace {

std::size_t refuse_body(char*, std::size_t, std::size_t, void*) { return 0; }

bool answers_with_success(const std::string& url) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return false;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(HttpOpenAiCompatibleProbe::kRequestLimit.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &refuse_body);
  curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status <= 299;
}

}  // namespace

std::string probe_models_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + "/models";
}

std::string probe_health_url(std::string_view base_url) {
  const auto trim_slashes = [&] {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
  };
  trim_slashes();
  while (base_url.ends_with("/v1")) {
    base_url.remove_suffix(3);
    trim_slashes();
  }
  return std::string(base_url) + "/health";
}

domain::ModelServerReadiness HttpOpenAiCompatibleProbe::probe(
    const domain::ModelServerEndpoint& endpoint) {
  if (answers_with_success(probe_models_url(endpoint.base_url)) ||
      answers_with_success(probe_health_url(endpoint.base_url)))
    return domain::ModelServerReadiness::Ready;
  return domain::ModelServerReadiness::NotReady;
}

}  // namespace kavo::infrastructure::model_server
