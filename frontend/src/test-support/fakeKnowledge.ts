// Skills per project and scope, and memory notes per project with their index,
// their [[slug]] links and the "memorySaved" event.
import type * as G from "../gateways/gateways";
import type * as R from "../gateways/records";
import { gatewayError } from "../gateways/errors";
import type { FakeBackend } from "./fakeGateways";
import { clone, type Fake } from "./fakeOp";

export const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export class FakeKnowledgeState {
  /** Global skills, shared by every project. */
  globalSkills: R.SkillDto[] = [];
  projectSkills = new Map<string, R.SkillDto[]>();
  /** Project id → slug → note. */
  notes = new Map<string, Map<string, R.MemoryDto>>();

  skillsOf(projectId: string, scope: R.SkillScope): R.SkillDto[] {
    if (scope === "global") return this.globalSkills;
    let list = this.projectSkills.get(projectId);
    if (!list) this.projectSkills.set(projectId, (list = []));
    return list;
  }
  notesOf(projectId: string): Map<string, R.MemoryDto> {
    let notes = this.notes.get(projectId);
    if (!notes) this.notes.set(projectId, (notes = new Map()));
    return notes;
  }
}

const slugOf = (name: string) => name.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");
const SLUG = /^[a-z0-9]+(-[a-z0-9]+)*$/;

export function fakeSkillGateway(b: FakeBackend): Fake<G.SkillGateway> {
  const s = b.knowledge;
  const find = (projectId: string, scope: R.SkillScope, skillId: string) => {
    const found = s.skillsOf(projectId, scope).find((x) => x.id === skillId);
    if (!found) throw gatewayError("NOT_FOUND", `skill ${skillId} not found`);
    return found;
  };
  return {
    listSkills: (projectId: string, scope: R.SkillScope) => clone(s.skillsOf(projectId, scope)),
    createSkill: (input: { projectId: string; name: string; content: string; scope: R.SkillScope }) => {
      if (!input.name.trim()) throw gatewayError("INVALID", "skill name is empty");
      const created = { id: slugOf(input.name) || b.id("skill"), name: input.name, description: "", contentMd: input.content, scope: input.scope };
      s.skillsOf(input.projectId, input.scope).push(created);
      return clone(created);
    },
    updateSkill: (projectId: string, scope: R.SkillScope, skillId: string, content: string) => {
      const found = find(projectId, scope, skillId);
      found.contentMd = content;
      return clone(found);
    },
    deleteSkill: (projectId: string, scope: R.SkillScope, skillId: string) => {
      const list = s.skillsOf(projectId, scope);
      list.splice(list.indexOf(find(projectId, scope, skillId)), 1);
    },
    assignSkill: () => undefined,
    unassignSkill: () => undefined,
  };
}

export function fakeMemoryGateway(b: FakeBackend): Fake<G.MemoryGateway> {
  const s = b.knowledge;
  const slugOrRefuse = (slug: string) => {
    if (!SLUG.test(slug)) throw gatewayError("INVALID", `invalid memory slug: ${slug}`);
    return slug;
  };
  const find = (projectId: string, slug: string) => {
    const found = s.notesOf(projectId).get(slugOrRefuse(slug));
    if (!found) throw gatewayError("NOT_FOUND", "not found: memory note");
    return found;
  };
  // The store's checks, in its order: a note is named by its slug, and keeps a description and a body.
  const write = (projectId: string, slug: string, description: string, type: R.MemoryType, content: string) => {
    if (!description.trim()) throw gatewayError("INVALID", "invalid input: field `memory.description` must not be empty");
    if (content === "") throw gatewayError("INVALID", "invalid input: field `memory.body` must not be empty");
    const note = { name: slug, description, type, content };
    s.notesOf(projectId).set(slug, note);
    b.emitDomainEvent({ type: "memorySaved", slug });
    return clone(note);
  };
  return {
    listMemories: (projectId: string) => clone([...s.notesOf(projectId).values()]),
    getMemory: (projectId: string, slug: string) => clone(find(projectId, slug)),
    createMemory: (input: { projectId: string; name: string; description: string; type: R.MemoryType; content: string }) => {
      if (!SLUG.test(input.name)) throw gatewayError("INVALID", `invalid input: \`${input.name}\` is not a valid kebab-case slug`);
      return write(input.projectId, input.name, input.description, input.type, input.content);
    },
    // Updating a slug without a note makes it, as the store does.
    updateMemory: (projectId: string, slug: string, description: string, type: R.MemoryType, content: string) =>
      write(projectId, slugOrRefuse(slug), description, type, content),
    deleteMemory: (projectId: string, slug: string) => {
      find(projectId, slug);
      s.notesOf(projectId).delete(slug);
      b.emitDomainEvent({ type: "memoryDeleted", slug });
    },
    // MEMORY.md keeps a title (the slug) and a hook per line; the type is read from each note.
    readIndex: (projectId: string) =>
      [...s.notesOf(projectId).entries()].map(([slug, m]) => ({ slug, title: slug, hook: m.description, type: m.type })),
    // Every link to a listed note, in the body's order, repeats kept.
    resolveLinks: (projectId: string, slug: string) => {
      const notes = s.notesOf(projectId);
      return [...find(projectId, slug).content.matchAll(/\[\[([^\]]+)\]\]/g)].map((m) => m[1]!).filter((l) => SLUG.test(l) && notes.has(l));
    },
    recall: () => [] as R.MemoryIndexEntryDto[],
  };
}
