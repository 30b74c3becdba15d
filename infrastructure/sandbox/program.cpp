#include "infrastructure/sandbox/program.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/child.hpp"

namespace kavo::infrastructure {

using domain::PathAccess;

namespace {

std::optional<std::string> canonical_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::string folder_above(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string_view entry_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The words of `env -S`'s string as env splits them: quotes, the escapes
// it knows, `#` opening a comment; none for what it would refuse or would
// expand from its environment.
std::optional<std::vector<std::string>> split_like_env(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  auto end_word = [&] {
    if (in_word) words.push_back(std::move(word));
    word.clear();
    in_word = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '\'')) {
        word += text[++i];
      } else {
        word += c;
      }
      continue;
    }
    if (c == '$') return std::nullopt;
    if (!quote && (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')) {
      end_word();
      continue;
    }
    if (!quote && c == '#' && !in_word) break;
    if (c == '\'' || c == '"') {
      if (quote == c) {
        quote = 0;
      } else if (!quote) {
        quote = c;
      } else {
        word += c;
      }
      in_word = true;
      continue;
    }
    if (c == '\\') {
      if (i + 1 >= text.size()) return std::nullopt;
      const char e = text[++i];
      switch (e) {
        case 'c':
          if (quote) return std::nullopt;
          end_word();
          return words;
        case '_':
          if (quote)
            word += ' ';
          else
            end_word();
          continue;
        case 'n': word += '\n'; break;
        case 't': word += '\t'; break;
        case 'r': word += '\r'; break;
        case 'f': word += '\f'; break;
        case 'v': word += '\v'; break;
        case '#': case '$': case '"': case '\'': case '\\': word += e; break;
        default: return std::nullopt;
      }
      in_word = true;
      continue;
    }
    word += c;
    in_word = true;
  }
  if (quote) return std::nullopt;
  end_word();
  return words;
}

// The command `env` runs when given `args`, read as env reads them:
// options, their arguments and `-S` split, then assignments. None where env
// would refuse the line, run no command, or look the command up elsewhere
// than on the search path (a PATH it sets, a relative path).
std::optional<std::string> env_command(std::vector<std::string> args) {
  struct LongOption {
    std::string_view name;
    char takes;  // 'n' none, 'r' required, 'o' optional (only as `=value`)
    char as;     // the short option it stands for, or 0
  };
  constexpr LongOption kLong[] = {{"ignore-environment", 'n', 'i'}, {"null", 'n', '0'},
               {"unset", 'r', 'u'},              {"chdir", 'r', 'C'},
               {"split-string", 'r', 'S'},       {"debug", 'n', 'v'},
               {"block-signal", 'o', 0},         {"default-signal", 'o', 0},
               {"ignore-signal", 'o', 0},        {"list-signal-handling", 'n', 0}};
  std::size_t i = 0;
  // The words a `-S` splits take its place.
  auto splice = [&](std::string_view value) {
    auto split = split_like_env(value);
    if (!split) return false;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), split->begin(), split->end());
    return true;
  };
  while (i < args.size()) {
    const std::string arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "-") {
      ++i;
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg[1] == '-') {
      const std::size_t eq = arg.find('=');
      const std::string_view name =
          std::string_view(arg).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const LongOption* found = nullptr;
      for (const LongOption& option : kLong) {
        if (!option.name.starts_with(name) || name.empty()) continue;
        if (option.name == name) {
          found = &option;
          break;
        }
        if (found) return std::nullopt;  // ambiguous
        found = &option;
      }
      if (!found || found->as == '0') return std::nullopt;
      if (found->takes == 'n' && eq != std::string::npos) return std::nullopt;
      std::optional<std::string> value;
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else if (found->takes == 'r') {
        if (i + 1 >= args.size()) return std::nullopt;
        value = args[i + 1];
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i + 1));
      }
      if (found->as == 'S') {
        if (!splice(*value)) return std::nullopt;
        continue;
      }
      ++i;
      continue;
    }
    bool spliced = false;
    for (std::size_t j = 1; j < arg.size(); ++j) {
      const char c = arg[j];
      if (c == 'i' || c == 'v') continue;
      if (c != 'u' && c != 'C' && c != 'S') return std::nullopt;
      std::string value;
      if (j + 1 < arg.size()) {
        value = arg.substr(j + 1);
      } else {
        if (i + 1 >= args.size()) return std::nullopt;
        value = args[i + 1];
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i + 1));
      }
      if (c == 'S') {
        if (!splice(value)) return std::nullopt;
        spliced = true;
      }
      break;
    }
    if (!spliced) ++i;
  }
  for (; i < args.size() && args[i].find('=') != std::string::npos; ++i)
    if (args[i].starts_with("PATH=")) return std::nullopt;
  if (i >= args.size()) return std::nullopt;
  const std::string& command = args[i];
  if (command.find('/') != std::string::npos && !command.starts_with('/')) return std::nullopt;
  return command;
}

// The interpreter a script's first line names, read as the kernel reads
// it (the interpreter, then the rest of the line as one argument), looked
// up when it goes through env; none for a program that is no script or a
// line that names none for sure.
std::optional<std::string> script_interpreter(const std::string& script,
                                              std::string_view search_path) {
  UniqueFd fd(::open(script.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char head[256];
  const ssize_t n = ::read(fd.get(), head, sizeof head - 1);
  if (n < 2 || head[0] != '#' || head[1] != '!') return std::nullopt;
  std::string_view line(head + 2, static_cast<std::size_t>(n) - 2);
  const std::size_t newline = line.find('\n');
  // The kernel cuts a longer line where it stops reading.
  if (newline == std::string_view::npos && static_cast<std::size_t>(n) == sizeof head - 1)
    return std::nullopt;
  line = line.substr(0, newline);
  constexpr std::string_view kBlank = " \t";
  const std::size_t start = line.find_first_not_of(kBlank);
  if (start == std::string_view::npos) return std::nullopt;
  line = line.substr(start);
  const std::size_t cut = std::min(line.find_first_of(kBlank), line.size());
  const std::string interpreter(line.substr(0, cut));
  if (entry_name(interpreter) != "env") return interpreter;
  std::string_view rest = line.substr(cut);
  const std::size_t first = rest.find_first_not_of(kBlank);
  rest = first == std::string_view::npos ? std::string_view() : rest.substr(first);
  const std::size_t last = rest.find_last_not_of(kBlank);
  rest = rest.substr(0, last == std::string_view::npos ? 0 : last + 1);
  std::vector<std::string> args;
  if (!rest.empty()) args.emplace_back(rest);
  const auto command = env_command(std::move(args));
  if (!command) return std::nullopt;
  auto found = resolve_program(*command, search_path);
  return found ? std::optional<std::string>(*found) : std::nullopt;
}

// The outermost `node_modules` of a real path: Node resolves a package's
// dependencies from every `node_modules` above it, and npm and pnpm keep
// platform packages beside the package or in their store below it.
std::optional<std::string> modules_tree(const std::string& real) {
  constexpr std::string_view kModules = "/node_modules/";
  const auto at = real.find(kModules);
  if (at == std::string::npos) return std::nullopt;
  return real.substr(0, at + kModules.size() - 1);
}

// A tree too wide to hand a read-restricted child: the root, the user's
// home or a folder that holds it.
bool too_wide(const std::string& tree) {
  if (tree == "/") return true;
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return false;
  std::string h = home;
  while (h.size() > 1 && h.ends_with('/')) h.pop_back();
  return h == tree || (h.starts_with(tree) && h[tree.size()] == '/');
}

}  // namespace

domain::SandboxPlan with_program(domain::SandboxPlan plan, const std::string& program,
                                 std::string_view search_path) {
  if (!plan.restricts()) return plan;
  // Both forms of the plan: the one Landlock enforces alone where no
  // private view carves the denies may restrict reading where the other
  // does not.
  std::vector<std::vector<domain::PathGrant>*> forms;
  if (plan.handled.has(PathAccess::kRead)) forms.push_back(&plan.grants);
  if (plan.without_view && plan.without_view->handled.has(PathAccess::kRead))
    forms.push_back(&plan.without_view->grants);
  auto grant = [&](const std::string& path) {
    for (std::vector<domain::PathGrant>* grants : forms) {
      const auto same = std::find_if(grants->begin(), grants->end(),
                                     [&](const domain::PathGrant& g) { return g.path == path; });
      if (same != grants->end())
        same->access.bits |= PathAccess::kRead;
      else
        grants->push_back({path, PathAccess{PathAccess::kRead}});
    }
  };
  // Whatever the plan restricts, what the program needs is bound back into
  // the folders its view makes its own; a tree that is one of them, or
  // holds one, would undo them.
  std::vector<std::string> own;
  for (const std::string& folder : plan.private_folders)
    own.push_back(canonical_path(folder).value_or(folder));
  auto bind = [&](const std::string& tree) {
    if (std::any_of(own.begin(), own.end(),
                    [&](const std::string& f) { return domain::path_within(tree, f); }))
      return false;
    if (std::find(plan.program_trees.begin(), plan.program_trees.end(), tree) ==
        plan.program_trees.end())
      plan.program_trees.push_back(tree);
    return true;
  };
  // The first of the trees, widest first, that is not too wide; the file
  // itself at last.
  auto grant_narrowest = [&](std::initializer_list<std::string> trees) {
    bool granted = false, bound = false;
    for (const std::string& tree : trees) {
      if (too_wide(tree)) continue;
      if (!granted) grant(tree);
      granted = true;
      bound = bound || bind(tree);
      if (bound) return;
    }
  };
  if (const auto resolved = canonical_path(program)) {
    const std::string folder = folder_above(*resolved);
    if (const auto modules = modules_tree(*resolved))
      grant_narrowest({*modules, folder, *resolved});
    else
      grant_narrowest({folder, *resolved});
    // A link to it (npm's `bin/claude`) is reached through its own folder.
    if (const auto linked = canonical_path(folder_above(program)))
      if (!domain::path_within(*linked, *resolved) && !too_wide(*linked)) bind(*linked);
    if (const auto interpreter = script_interpreter(*resolved, search_path))
      if (const auto real = canonical_path(*interpreter)) {
        // A runtime lives in a tree: bin/node beside lib/node_modules.
        const std::string bin = folder_above(*real);
        if (entry_name(bin) == "bin")
          grant_narrowest({folder_above(bin), bin, *real});
        else
          grant_narrowest({bin, *real});
      }
  }
  // Kavo's own folder: the agent's bridge back to Kavo runs from it.
  if (const auto self = canonical_path("/proc/self/exe")) {
    grant(folder_above(*self));
    bind(folder_above(*self));
  }
  for (const std::string_view path : kRuntimeReads) grant(std::string(path));
  return plan;
}

}  // namespace kavo::infrastructure
