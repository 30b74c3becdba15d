import { useCallback, useEffect, useRef, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { ProjectDto } from "../gateways/records";
import { useAction } from "../lib/useAction";

export function useProjectTabs() {
  const { project } = useGateways();
  const [projects, setProjects] = useState<ProjectDto[]>([]);
  const [openTabs, setOpenTabs] = useState<ProjectDto[]>([]);
  const [activeTabId, setActiveTabId] = useState<string | null>(null);
  const { busy, error, setError, run } = useAction();
  const tabsRef = useRef(openTabs);
  tabsRef.current = openTabs;
  const activeRef = useRef(activeTabId);
  activeRef.current = activeTabId;

  const addTab = (p: ProjectDto) => {
    setOpenTabs((tabs) => (tabs.some((t) => t.id === p.id) ? tabs : [...tabs, p]));
    setActiveTabId(p.id);
  };

  const refresh = useCallback(() => run(async () => setProjects(await project.listProjects())), [run, project]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const openProject = (projectId: string) => run(async () => addTab(await project.openProject(projectId)));

  const createProject = (name: string, root: string) =>
    run(async () => {
      const created = await project.createProject(name, root);
      setProjects((list) => [...list, created]);
      addTab(created);
    });

  const closeTab = async (projectId: string) => {
    setError(null);
    try {
      await project.closeProject(projectId);
    } catch (failure) {
      setError(errorMessage(failure));
    }
    const rest = tabsRef.current.filter((t) => t.id !== projectId);
    tabsRef.current = rest;
    setOpenTabs(rest);
    if (activeRef.current === projectId) setActiveTabId(rest.at(-1)?.id ?? null);
  };

  const activateTab = (projectId: string) => setActiveTabId(projectId);

  return { projects, openTabs, activeTabId, error, busy, refresh, createProject, openProject, closeTab, activateTab };
}

export type ProjectTabs = ReturnType<typeof useProjectTabs>;
