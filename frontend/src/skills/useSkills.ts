import { useCallback, useEffect, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { SkillDto, SkillScope } from "../gateways/records";
import { useLatest } from "../lib/latest";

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

export function useSkills(projectId: string): SkillsModel {
  const { skill } = useGateways();
  const latest = useLatest(projectId);
  const [lists, setLists] = useState<{ global: SkillDto[]; project: SkillDto[] }>({ global: [], project: [] });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    if (!projectId) return;
    const current = latest.next();
    setBusy(true);
    setError(null);
    try {
      const [global, project] = await Promise.all([skill.listSkills(projectId, "global"), skill.listSkills(projectId, "project")]);
      if (current()) setLists({ global, project });
    } catch (failure) {
      if (current()) setError(errorMessage(failure));
    } finally {
      if (current()) setBusy(false);
    }
  }, [skill, projectId, latest]);

  useEffect(() => {
    setLists({ global: [], project: [] });
    void refresh();
  }, [refresh]);

  const change = async (send: () => Promise<(l: { global: SkillDto[]; project: SkillDto[] }) => { global: SkillDto[]; project: SkillDto[] }>) => {
    const here = latest.scope();
    setBusy(true);
    setError(null);
    try {
      const apply = await send();
      if (here()) setLists(apply);
      return true;
    } catch (failure) {
      if (here()) setError(errorMessage(failure));
      return false;
    } finally {
      if (here()) setBusy(false);
    }
  };

  return {
    ...lists,
    busy,
    error,
    refresh,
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
