import { useCallback, useEffect, useRef, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { AgentProfile } from "../gateways/records";
import type { ProfileEntry } from "../profilecard/ProfileCard";
import { useAction } from "../lib/useAction";

export const DETECTING_INDICATOR_MS = 3000;

export function useProfileSetup(mode: "firstRun" | "edit" = "firstRun") {
  const { profile } = useGateways();
  const [isFirstRun, setIsFirstRun] = useState<boolean | null>(null);
  const [entries, setEntries] = useState<ProfileEntry[]>([]);
  const { busy, error, setError, attempt, run } = useAction();
  const [detecting, setDetecting] = useState(false);
  const generation = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const entriesRef = useRef(entries);
  entriesRef.current = entries;
  // The native side stores a clone as it makes it: one the user drops or unticks is deleted at the save.
  const clones = useRef(new Set<string>());

  const stopTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  const runDetection = useCallback(
    async (profiles: AgentProfile[], preselect: boolean, report: boolean) => {
      const mine = ++generation.current;
      const stale = () => mine !== generation.current;
      setDetecting(true);
      stopTimer();
      timer.current = setTimeout(() => {
        if (!stale()) setDetecting(false);
      }, DETECTING_INDICATOR_MS);
      try {
        const answer = await profile.detectProfiles(profiles);
        if (stale()) return;
        const found = new Map(answer.map((a) => [a.profile.id, a.available]));
        setEntries((list) =>
          list.map((e) => {
            const available = found.has(e.profile.id) ? found.get(e.profile.id)! : e.available;
            return { ...e, available, selected: preselect ? available === true : e.selected };
          }),
        );
      } catch (failure) {
        if (!stale() && report) setError(errorMessage(failure));
      } finally {
        if (!stale()) {
          stopTimer();
          setDetecting(false);
        }
      }
    },
    [profile],
  );

  const reload = useCallback(async () => {
    const loaded = await attempt(async () => {
      const [state, configured] = await Promise.all([profile.firstRunState(), mode === "edit" ? profile.listProfiles() : Promise.resolve([])]);
      setIsFirstRun(state.isFirstRun === true);
      const references = state.referenceProfiles ?? [];
      const built: ProfileEntry[] =
        mode === "edit"
          ? [
              ...configured.map((p) => ({ profile: p, selected: true, available: null })),
              ...references.filter((r) => !configured.some((c) => c.id === r.id)).map((p) => ({ profile: p, selected: false, available: null })),
            ]
          : references.map((p) => ({ profile: p, selected: false, available: null }));
      setEntries(built);
      return built;
    });
    if (!loaded.ok) setIsFirstRun(false);
    else void runDetection(loaded.value.map((e) => e.profile), mode === "firstRun", false);
  }, [profile, mode, runDetection, attempt]);

  useEffect(() => {
    void reload();
    return () => {
      // a detection that outlives the wizard changes nothing
      generation.current += 1;
      stopTimer();
    };
  }, [reload]);

  const toggle = (id: string) => setEntries((list) => list.map((e) => (e.profile.id === id ? { ...e, selected: !e.selected } : e)));
  const updateProfile = (id: string, next: AgentProfile) =>
    setEntries((list) => list.map((e) => (e.profile.id === id ? { ...e, profile: next } : e)));
  const remove = (id: string) => setEntries((list) => list.filter((e) => e.profile.id !== id));

  const addOpenCodeProfile = async (seed?: { name: string; opencode: AgentProfile["opencode"] }) => {
    setError(null);
    try {
      const created = await profile.cloneOpenCodeProfileFromSeed(seed ? { name: seed.name, opencode: seed.opencode } : {});
      clones.current.add(created.id);
      setEntries((list) => [...list, { profile: created, selected: true, available: null }]);
    } catch (failure) {
      setError(errorMessage(failure));
    }
  };

  const detect = () => {
    setError(null);
    return runDetection(
      entriesRef.current.map((e) => e.profile),
      false,
      true,
    );
  };

  /** Answers whether the profiles were saved. */
  const finish = (): Promise<boolean> =>
    run(async () => {
      const chosen = entriesRef.current.filter((e) => e.selected).map((e) => e.profile);
      await profile.configureProfiles(chosen);
      for (const id of [...clones.current].filter((c) => !chosen.some((p) => p.id === c))) {
        await profile.deleteProfile(id);
        clones.current.delete(id);
      }
      setIsFirstRun(false);
    });

  return { isFirstRun, entries, error, busy, detecting, toggle, updateProfile, addOpenCodeProfile, remove, detect, finish, reload };
}
