#include "infrastructure/runtime.hpp"

#include <curl/curl.h>
#include <fmt/core.h>

#include <mutex>

#include "base/utf8.hpp"
#include "diag/diag.hpp"
#include "domain/error.hpp"
#include "domain/validation.hpp"

namespace kavo::infrastructure {

using domain::AgentProfile;
using domain::RuntimeError;
using domain::SessionPlan;
using domain::SpawnSpec;

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::string trim_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string detection_line(const SpawnSpec& spec) {
  std::string line = spec.program;
  for (const auto& a : spec.args) line += ' ' + a;
  return line;
}

// Discards the body: only the status matters.
std::size_t refuse_body(char*, std::size_t, std::size_t, void*) { return 0; }

}  // namespace

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = kavo::decode_utf8(text, i);
    if (domain::validation::is_white_space(c.value)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

Result<SpawnSpec, RuntimeError> detection_spec(const AgentProfile& profile) {
  const std::string line = profile.detect ? *profile.detect : profile.command + " --version";
  auto words = split_words(line);
  if (words.empty()) return std::unexpected(RuntimeError::Failed{"empty detection command"});
  SpawnSpec spec;
  spec.program = std::move(words.front());
  spec.args.assign(std::make_move_iterator(words.begin() + 1),
                   std::make_move_iterator(words.end()));
  // A char, not "/": g++ 12 warns falsely (-Wrestrict) over a one-letter literal.
  spec.cwd = '/';
  return spec;
}

std::string openai_compatible_models_endpoint(std::string_view base_url) {
  std::string url = trim_trailing_slashes(std::string(base_url));
  constexpr std::string_view kSuffix = "/chat/completions";
  if (url.ends_with(kSuffix)) url.resize(url.size() - kSuffix.size());
  return trim_trailing_slashes(std::move(url)) + "/models";
}

bool detect_openai_compatible(const AgentProfile& profile) {
  if (!profile.chat_http) return false;
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  const std::string url = openai_compatible_models_endpoint(profile.chat_http->endpoint);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return false;
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The one bound covers resolving, connecting, sending and the headers.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(kHttpDetectionLimit.count()));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &refuse_body);
  curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status <= 299;
}

Result<bool, RuntimeError> CliAgentRuntime::detect(const AgentProfile& profile) {
  if (profile.structured_adapter == domain::StructuredAdapter::OpenAiCompatible)
    return detect_openai_compatible(profile);
  const SpawnSpec spec = KAVO_TRY(detection_spec(profile));
  // The wizard only says "not found": the log says why.
  const auto failed = [&](std::string reason) {
    diag::diag(fmt::format("agent detection: {}", reason));
    return std::unexpected(RuntimeError::Failed{std::move(reason)});
  };
  auto run = spawner_->run_with_deadline(spec, limit_, kDetectionOutputKept);
  if (!run) return failed(run.error().message());
  if (!run->has_value())
    return failed(fmt::format("detection timed out: `{}` did not end within {} s",
                              detection_line(spec), std::chrono::duration<double>(limit_).count()));
  const domain::ExitStatus status = (*run)->status;
  if (status.code == 0) return true;
  diag::diag(fmt::format("agent detection: `{}` {}", detection_line(spec),
                         status.code ? fmt::format("exited with status {}", *status.code)
                                     : std::string("was ended by a signal")));
  return false;
}

Result<SpawnSpec, RuntimeError> CliAgentRuntime::prepare_invocation(
    const AgentProfile& profile, const domain::PreparedContext& context, std::string_view run_dir,
    const SessionPlan& plan) {
  SpawnSpec spec;
  const std::string_view cwd_template = domain::validation::trim_white_space(profile.cwd_template);
  if (cwd_template.empty()) {
    spec.cwd = std::string(run_dir);
  } else {
    std::string cwd = replace_all(std::string(cwd_template), "{agentRunDir}", run_dir);
    cwd = replace_all(std::move(cwd), "{projectRoot}", run_dir);
    if (domain::validation::trim_white_space(cwd).empty())
      return std::unexpected(RuntimeError::InvalidInvocation{
          domain::DomainError(domain::DomainError::EmptyField{"project.root"}).message()});
    if (!cwd.starts_with('/'))
      return std::unexpected(RuntimeError::InvalidInvocation{
          domain::DomainError(domain::DomainError::PathNotAbsolute{cwd}).message()});
    spec.cwd = std::move(cwd);
  }

  spec.program = profile.command;
  spec.args = profile.args;
  using Injection = domain::ContextInjection;
  using Plan = domain::ContextInjectionPlan;
  if (const auto* file = std::get_if<Injection::ConventionFile>(&profile.context_injection.value)) {
    spec.context_injection = Plan(Plan::ConventionFile{file->target});
  } else if (const auto* flag = std::get_if<Injection::Flag>(&profile.context_injection.value)) {
    std::vector<std::string> words;
    if (flag->flag.find("{path}") != std::string::npos)
      words = split_words(replace_all(flag->flag, "{path}", context.file_name));
    else
      words = {flag->flag, context.file_name};
    spec.args.insert(spec.args.end(), words.begin(), words.end());
    spec.context_injection = Plan(Plan::Flag{std::move(words)});
  } else if (const auto* env = std::get_if<Injection::Env>(&profile.context_injection.value)) {
    spec.context_injection = Plan(Plan::Env{env->var});
  } else {
    spec.context_injection = Plan(Plan::Stdin{});
  }

  if (profile.session) {
    const auto& strategy = *profile.session;
    if (const auto* resume = std::get_if<SessionPlan::Resume>(&plan.value)) {
      spec.args.push_back(strategy.resume_flag);
      if (strategy.assign_flag) spec.args.push_back(resume->conversation);
    } else if (const auto* assign = std::get_if<SessionPlan::Assign>(&plan.value)) {
      if (strategy.assign_flag) {
        spec.args.push_back(*strategy.assign_flag);
        spec.args.push_back(assign->conversation);
      }
    }
  }
  return spec;
}

}  // namespace kavo::infrastructure
