import { useCallback, useEffect, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import type { TemplateDto } from "../gateways/records";
import { useAction } from "../lib/useAction";

export interface TemplatesModel {
  templates: TemplateDto[];
  busy: boolean;
  error: string | null;
  refresh(): Promise<boolean>;
  /** Each operation answers whether it succeeded; a failure shows in `error`. */
  create(name: string, content: string, defaultProfileId: string): Promise<boolean>;
  update(templateId: string, content: string): Promise<boolean>;
  remove(templateId: string): Promise<boolean>;
  createAgent(projectId: string, templateId: string): Promise<boolean>;
}

export function useTemplates(): TemplatesModel {
  const { template } = useGateways();
  const [templates, setTemplates] = useState<TemplateDto[]>([]);
  const { busy, error, run } = useAction();

  const refresh = useCallback(() => run(async () => setTemplates(await template.listTemplates())), [run, template]);
  useEffect(() => {
    void refresh();
  }, [refresh]);

  return {
    templates,
    busy,
    error,
    refresh,
    create: (name, content, defaultProfileId) =>
      run(async () => {
        const created = await template.createTemplate({ name, content, defaultProfileId });
        setTemplates((list) => [...list, created]);
      }),
    update: (templateId, content) =>
      run(async () => {
        const updated = await template.updateTemplate(templateId, content);
        setTemplates((list) => list.map((t) => (t.id === templateId ? updated : t)));
      }),
    remove: (templateId) =>
      run(async () => {
        await template.deleteTemplate(templateId);
        setTemplates((list) => list.filter((t) => t.id !== templateId));
      }),
    createAgent: (projectId, templateId) => run(() => template.createAgentFromTemplate(projectId, templateId, { name: null, synchronized: true })),
  };
}
