import { useGateways } from "../gateways/DIProvider";
import type { SkillDto, SkillScope } from "../gateways/records";
import { useProjectLoad } from "../lib/projectLoad";

export interface SkillsModel {
  global: SkillDto[];
  project: SkillDto[];
  busy: boolean;
  error: string | null;
  refresh(): Promise<void>;
  /** Each change answers whether it succeeded; a failure shows in `error`. */
  create(name: string, content: string, scope: SkillScope): Promise<boolean>;
  update(scope: SkillScope, skillId: string, content: string): Promise<boolean>;
  remove(scope: SkillScope, skillId: string): Promise<boolean>;
}

type Lists = { global: SkillDto[]; project: SkillDto[] };
const NO_SKILLS: Lists = { global: [], project: [] };

export function useSkills(projectId: string): SkillsModel {
  const { skill } = useGateways();
  const load = useProjectLoad<Lists>(
    projectId,
    skill,
    NO_SKILLS,
    async () => {
      const [global, project] = await Promise.all([skill.listSkills(projectId, "global"), skill.listSkills(projectId, "project")]);
      return { global, project };
    },
    { needsProject: true },
  );
  const { change } = load;

  return {
    ...load.value,
    busy: load.loading || load.changing,
    error: load.error,
    refresh: load.refresh,
    create: (name, content, scope) =>
      change(async () => {
        const created = await skill.createSkill({ projectId, name, content, scope });
        return (l) => ({ ...l, [scope]: [...l[scope], created] });
      }),
    update: (scope, skillId, content) =>
      change(async () => {
        const updated = await skill.updateSkill(projectId, scope, skillId, content);
        return (l) => ({ ...l, [scope]: l[scope].map((s) => (s.id === skillId ? updated : s)) });
      }),
    remove: (scope, skillId) =>
      change(async () => {
        await skill.deleteSkill(projectId, scope, skillId);
        return (l) => ({ ...l, [scope]: l[scope].filter((s) => s.id !== skillId) });
      }),
  };
}
