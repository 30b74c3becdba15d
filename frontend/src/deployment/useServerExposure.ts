import { useCallback, useEffect, useRef, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorCode, errorMessage } from "../gateways/errors";
import type { DiagnosticWarningDto, EmbeddedServerStatusDto, ServerExposureSettingsDto } from "../gateways/records";
import { systemClock, type Clock } from "../settings/clock";
import { useLatestRequest } from "../lib/latest";
import { useAction } from "../lib/useAction";

export type ExposureMode = ServerExposureSettingsDto["mode"];
export const PREVIEW_DEBOUNCE_MS = 250;

export interface ServerExposureVm {
  ready: boolean;
  settings: ServerExposureSettingsDto | null;
  status: EmbeddedServerStatusDto;
  candidateLanAddresses: string[];
  upstreamUrl: string | null;
  warnings: DiagnosticWarningDto[];
  validationError: string | null;
  actionError: string | null;
  busy: boolean;
  autoStartBusy: boolean;
  setMode(mode: ExposureMode): void;
  setPublicOrigin(text: string): void;
  setLanBindAddress(value: string): void;
  setTrustedProxies(text: string): void;
  setPort(text: string): void;
  setAutoStart(on: boolean): Promise<void>;
  start(): Promise<void>;
  stop(): Promise<void>;
}

export const splitProxies = (text: string) =>
  text
    .split(/[\s,]+/)
    .map((p) => p.trim())
    .filter(Boolean);

/** The pure edits of the settings, one per setter. */
export const edits = {
  mode(s: ServerExposureSettingsDto, mode: ExposureMode): ServerExposureSettingsDto {
    if (mode === "localOnly") return { ...s, mode, publicOrigin: null, lanBindAddress: null, trustedProxies: [] };
    if (mode === "remoteProxyLocal") return { ...s, mode, lanBindAddress: null, trustedProxies: [] };
    return { ...s, mode };
  },
  publicOrigin: (s: ServerExposureSettingsDto, text: string) => ({ ...s, publicOrigin: text.trim() === "" ? null : text.trim() }),
  lanBindAddress: (s: ServerExposureSettingsDto, value: string) => ({ ...s, lanBindAddress: value === "" ? null : value }),
  trustedProxies: (s: ServerExposureSettingsDto, text: string) => ({ ...s, trustedProxies: splitProxies(text) }),
  port: (s: ServerExposureSettingsDto, text: string) => ({ ...s, port: text.trim() === "" ? 0 : Number(text) }),
};

const CANDIDATE_PROBE: ServerExposureSettingsDto = { mode: "localOnly", autoStart: false, port: 0, trustedProxies: [] };

export function useServerExposure(clock: Clock = systemClock): ServerExposureVm {
  const { desktopServer } = useGateways();
  const previews = useLatestRequest();
  const [settings, setSettings] = useState<ServerExposureSettingsDto | null>(null);
  const [status, setStatus] = useState<EmbeddedServerStatusDto>({ state: "stopped" });
  const [candidateLanAddresses, setCandidates] = useState<string[]>([]);
  const [upstreamUrl, setUpstream] = useState<string | null>(null);
  const [warnings, setWarnings] = useState<DiagnosticWarningDto[]>([]);
  const [validationError, setValidationError] = useState<string | null>(null);
  const { busy, error: actionError, setError: setActionError, run: act } = useAction();
  const [autoStartBusy, setAutoStartBusy] = useState(false);
  // Bumped after each start or stop answer: the poll subscribes again, so a
  // poll answer asked before that answer can no longer show the old state.
  const [pollRound, setPollRound] = useState(0);
  const alive = useRef(true);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  useEffect(() => {
    alive.current = true;
    desktopServer.getExposureSettings().then(
      (s) => alive.current && setSettings(s),
      (failure) => alive.current && setActionError(errorMessage(failure)),
    );
    desktopServer.status().then(
      (s) => alive.current && setStatus(s),
      (failure) => alive.current && setActionError(errorMessage(failure)),
    );
    desktopServer.previewExposure(CANDIDATE_PROBE).then(
      (p) => alive.current && setCandidates(p.candidateLanAddresses),
      () => {},
    );
    return () => {
      alive.current = false;
    };
  }, [desktopServer]);

  useEffect(() => {
    let current = true;
    let unsubscribe: (() => void) | null = null;
    void desktopServer
      .onStatusChanged((s) => {
        if (current) setStatus(s);
      })
      .then((off) => {
        if (current) unsubscribe = off;
        else off();
      });
    return () => {
      current = false;
      unsubscribe?.();
    };
  }, [desktopServer, pollRound]);

  useEffect(() => {
    if (!settings) return;
    const timer = clock.setTimeout(() => {
      const current = previews.next();
      desktopServer.previewExposure(settings).then(
        (p) => {
          if (!current()) return;
          setUpstream(p.upstreamUrl ?? null);
          setWarnings(p.warnings);
          setValidationError(null);
        },
        (failure) => {
          if (!current()) return;
          setUpstream(null);
          setWarnings([]);
          setValidationError(errorMessage(failure));
        },
      );
    }, PREVIEW_DEBOUNCE_MS);
    return () => clock.clearTimeout(timer);
  }, [settings, desktopServer, clock, previews]);

  const edit =
    <A,>(apply: (s: ServerExposureSettingsDto, a: A) => ServerExposureSettingsDto) =>
    (a: A) => {
      setActionError(null);
      setSettings((s) => (s ? apply(s, a) : s));
    };

  const setAutoStart = useCallback(
    async (on: boolean) => {
      const current = settingsRef.current;
      if (!current) return;
      setActionError(null);
      setAutoStartBusy(true);
      try {
        await desktopServer.saveExposureSettings({ ...current, autoStart: on });
        if (alive.current) setSettings((s) => (s ? { ...s, autoStart: on } : s));
      } catch (failure) {
        if (alive.current) setActionError(errorMessage(failure));
      } finally {
        if (alive.current) setAutoStartBusy(false);
      }
    },
    [desktopServer],
  );

  const run = useCallback(
    async (body: () => Promise<EmbeddedServerStatusDto>) => {
      await act(
        async () => {
          const answered = await body();
          if (!alive.current) return;
          setStatus(answered);
          setPollRound((n) => n + 1);
        },
        { current: () => alive.current },
      );
    },
    [act],
  );

  const start = useCallback(
    () =>
      run(async () => {
        const current = settingsRef.current;
        if (current) await desktopServer.saveExposureSettings(current);
        try {
          return await desktopServer.start();
        } catch (failure) {
          // The server keeps a failed start in its status, shown with what to do next: said once, there.
          const now = await desktopServer.status().catch(() => null);
          if (now?.state === "failed" && now.error && now.error.code === errorCode(failure) && now.error.message === errorMessage(failure)) return now;
          throw failure;
        }
      }),
    [run, desktopServer],
  );
  const stop = useCallback(() => run(() => desktopServer.stop()), [run, desktopServer]);

  return {
    ready: settings !== null,
    settings,
    status,
    candidateLanAddresses,
    upstreamUrl,
    warnings,
    validationError,
    actionError,
    busy,
    autoStartBusy,
    setMode: edit(edits.mode),
    setPublicOrigin: edit(edits.publicOrigin),
    setLanBindAddress: edit(edits.lanBindAddress),
    setTrustedProxies: edit(edits.trustedProxies),
    setPort: edit(edits.port),
    setAutoStart,
    start,
    stop,
  };
}
