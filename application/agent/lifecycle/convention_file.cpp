#include "application/agent/lifecycle/convention_file.hpp"

#include <fmt/core.h>

#include "application/agent/lifecycle/run_dir.hpp"
#include "domain/ports/file_system.hpp"
#include "domain/ports/spawn_spec.hpp"
#include "domain/validation.hpp"
#include "domain/work/background_task.hpp"
#include "domain/work/issue.hpp"

namespace kavo::application {

namespace {

using domain::validation::trim_white_space;

constexpr std::string_view kRootBlock =
    "\n\nTous tes travaux portent sur ce project root (chemin absolu ci-dessus). "
    "Ton répertoire courant est un dossier d'exécution isolé (`.kavoi/run/<agent>/`) ; opère sur "
    "le project root, pas sur ce dossier.\n\n"
    "---\n\n";

constexpr std::string_view kToolsParagraphs =
    "La conversation inter-agent est gérée par Kavo en headless. Pour contacter un autre agent, "
    "utilise l'outil MCP Kavo `kavo_ask_agent(target, task)` quand il est disponible : Kavo lance "
    "ou réattache la cible via son profil structured/headless, capture sa réponse finale et te la "
    "renvoie inline. N'invente pas de protocole de ticket et n'appelle pas d'outil de remise de "
    "résultat.\n\n"
    "Quand Kavo te sollicite via une conversation inter-agent headless, traite simplement la "
    "demande et termine ton tour avec ta réponse normale. N'ajoute pas de protocole de ticket, "
    "n'appelle pas d'outil de remise de résultat : Kavo capture automatiquement la réponse finale "
    "du modèle et la transmet à l'agent demandeur.\n\n"
    "**Contexte projet** : le contexte projet d'Kavo EST le contexte du projet — n'improvise "
    "JAMAIS ton propre fichier de contexte/config. Lis-le avec `kavo_context_read` (sans "
    "`target`). Pour le faire évoluer, soumets une proposition via `kavo_context_propose` : le "
    "contexte projet global est single-writer (réservé à l'orchestrateur), donc une proposition "
    "sans `target` n'est PAS appliquée directement, elle est enregistrée pour validation. Pour "
    "écrire le `.md` d'un agent précis : `kavo_update_context` (ou `kavo_context_propose` avec "
    "`target`).\n\n"
    "**Mémoire durable projet** : partagée entre TOUS les agents du projet. Lis-la avec "
    "`kavo_memory_read` (sans `slug` = index agrégé, ou un slug pour une note), écris une note "
    "stable avec `kavo_memory_write`. N'invente pas ton propre stockage de mémoire.\n\n";

constexpr std::string_view kRequestParagraphs =
    "Pour déléguer une tâche à un autre agent, n'utilise jamais les subagents natifs du "
    "fournisseur IA. Écris une requête d'orchestration Kavo dans `.kavoi/requests/<ton-agent>/` ; "
    "Kavo lancera ou réattachera l'agent cible avec son propre AI Profile, son contexte et sa "
    "mémoire.\n\n"
    "Le contexte projet partagé vit dans `.kavoi/CONTEXT.md` (géré par Kavo) — ne crée pas ton "
    "propre fichier de contexte/config, c'est CELUI-LÀ le contexte du projet.\n\n"
    "La mémoire durable partagée entre tous les agents vit dans `.kavoi/memory/` (notes `.md` + "
    "index `MEMORY.md`). N'invente pas ton propre stockage de mémoire.\n\n"
    "Les skills sont des workflows réutilisables, stockés comme des `.md` gérés par Kavo. Ne "
    "réinvente pas un workflow déjà couvert par un skill.\n\n";

// The last paragraph of both variants, around the means of creating a skill.
constexpr std::string_view kSkillsParagraphHead =
    "**Skills Kavo** : les workflows assignés apparaissent plus bas dans ce fichier sous la "
    "section Skills quand il y en a. Un skill assigné est du contexte opérationnel utilisable "
    "quand pertinent : ce n'est ni une commande magique, ni une sous-tâche fournisseur. Si tu "
    "identifies un workflow réutilisable à capitaliser, passe par l'orchestration Kavo ";
constexpr std::string_view kSkillsParagraphTail =
    ". Les skills non assignés ne sont pas injectés intégralement à tous les agents ; "
    "l'assignation reste la frontière.\n\n";

constexpr std::string_view kMemoryRule =
    "**Mémoire Kavo** : si une décision, convention, préférence utilisateur ou fait projet "
    "durable mérite d'être capitalisé, ajoute à ta réponse finale un bloc fenced `kavo-memory` "
    "avec `slug`, `title`, `type`, `description`, puis `---` et le corps Markdown. N'en écris pas "
    "pour les tâches temporaires, logs, tickets, résultats transitoires ou données sensibles ; "
    "réutilise le même `slug` pour remplacer une note existante.\n\n"
    "---\n\n";

constexpr std::string_view kSkillListHead =
    "# Skills disponibles\n\n"
    "Les skills suivants te sont assignés. Pour en exécuter un ou consulter son détail, appelle "
    "l'outil `kavo_skill_read(name=…)` — n'improvise pas un workflow déjà couvert par un skill, "
    "charge-le.\n\n";

constexpr std::string_view kLiveStateHead =
    "\n\n---\n\n# État du projet\n\n"
    "Aperçu de ce que font les autres agents en ce moment (last-writer-wins, non temps-réel). "
    "Pour le détail ou pour publier ton propre statut, utilise `kavo_workstate_read` / "
    "`kavo_workstate_set`.\n\n";

std::string_view status_word(domain::WorkStatus s) {
  switch (s) {
    case domain::WorkStatus::Idle: return "idle";
    case domain::WorkStatus::Working: return "working";
    case domain::WorkStatus::Blocked: return "blocked";
    case domain::WorkStatus::Waiting: return "waiting";
    case domain::WorkStatus::Done: return "done";
  }
  return "idle";
}

}  // namespace

std::string compose_convention_file(const ConventionFileInputs& in) {
  std::string out;
  out += "# Project root\n\n";
  out += in.project_root;
  out += kRootBlock;

  out += "# Orchestration Kavo\n\n";
  out += in.mcp ? kToolsParagraphs : kRequestParagraphs;
  out += kSkillsParagraphHead;
  out += in.mcp ? "avec `kavo_create_skill`" : "avec le protocole fichier `skill.create`";
  out += kSkillsParagraphTail;

  out += kMemoryRule;

  if (in.mcp && !in.skills.empty()) {
    out += kSkillListHead;
    for (const domain::Skill& s : in.skills)
      out += fmt::format("**{}** — {}\n", s.name, s.effective_description());
    out += "\n---\n\n";
  }

  const std::string_view project_context = trim_white_space(in.project_context);
  if (!project_context.empty()) {
    out += "# Contexte projet\n\n";
    out += project_context;
    out += "\n\n---\n\n";
  }

  out += in.agent_context;

  if (!in.mcp && !in.skills.empty()) {
    out += "\n\n---\n\n# Skills\n";
    for (const domain::Skill& s : in.skills) {
      out += "\n## ";
      out += s.name;
      out += "\n\n";
      out += s.content_md;
      out += "\n";
    }
  }

  if (!in.memory.empty()) {
    out += "\n\n---\n\n# Mémoire projet\n\n";
    for (const domain::MemoryIndexEntry& m : in.memory)
      out += fmt::format("- [{}](.kavoi/memory/{}.md) — {} ({})\n", m.title, m.slug.text(), m.hook,
                         domain::memory_type_name(m.type));
  }

  if (!in.live_rows.empty()) {
    out += kLiveStateHead;
    for (const InjectedLiveRow& row : in.live_rows) {
      out += fmt::format("- **{}** — {}", row.name, status_word(row.status));
      const std::string_view intent = trim_white_space(row.intent);
      if (!intent.empty()) {
        out += " · ";
        out += intent;
      }
      out += "\n";
    }
  }

  if (in.handoff) {
    out += "\n\n---\n\n# Reprise de la conversation\n\n";
    if (in.handoff->objective) {
      const std::string_view objective = trim_white_space(*in.handoff->objective);
      if (!objective.empty()) {
        out += "**Objectif :** ";
        out += objective;
        out += "\n\n";
      }
    }
    out += in.handoff->summary;
    out += "\n";
  }
  return out;
}

std::vector<InjectedLiveRow> select_live_rows(const std::vector<domain::ManifestEntry>& agents,
                                              domain::AgentId launched, const LeanLiveState& live) {
  std::vector<InjectedLiveRow> rows;
  for (const domain::ManifestEntry& agent : agents) {
    if (rows.size() >= kMaxInjectedLiveRows) break;
    if (agent.agent_id == launched) continue;
    for (const LeanLiveEntry& entry : live) {
      if (entry.agent_id != agent.agent_id) continue;
      rows.push_back({agent.name, entry.intent, entry.status});
      break;
    }
  }
  return rows;
}

AppResult<void> apply_injection(domain::SpawnSpec& spec, domain::FileSystem& fs,
                                std::string_view md_path, const ConventionFileInputs& inputs) {
  if (!spec.context_injection) return {};
  using Plan = domain::ContextInjectionPlan;
  if (const auto* file = std::get_if<Plan::ConventionFile>(&spec.context_injection->value)) {
    KAVO_TRY(fs.write(join(spec.cwd, file->file), compose_convention_file(inputs)));
  } else if (const auto* env = std::get_if<Plan::Env>(&spec.context_injection->value)) {
    spec.env.emplace_back(env->name,
                          join(inputs.project_root, std::string(".kavoi/") + std::string(md_path)));
  }
  return {};
}

}  // namespace kavo::application
