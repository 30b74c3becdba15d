import { useCallback, useEffect, useRef, useState } from "react";
import { useGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { DeviceDto, PairingCodeDto } from "../gateways/records";
import { systemClock, type Clock } from "../settings/clock";
import { useLatestRequest } from "../lib/latest";
import { useAction } from "../lib/useAction";

export const WATCH_MS = 3000;
export const FRESH_MS = 2500;

export interface DevicesVm {
  devices: DeviceDto[] | null;
  error: string | null;
  busy: boolean;
  generating: boolean;
  code: PairingCodeDto | null;
  freshDeviceIds: string[];
  sessionEnded: boolean;
  refresh(): Promise<void>;
  generateCode(): Promise<void>;
  dismissCode(): void;
  rename(deviceId: string, name: string): Promise<boolean>;
  revoke(device: DeviceDto): Promise<void>;
  revokeAll(): Promise<void>;
}

export function useDevices(clock: Clock = systemClock): DevicesVm {
  const { device } = useGateways();
  const latest = useLatestRequest();
  const [devices, setDevices] = useState<DeviceDto[] | null>(null);
  const { busy, error, setError, run } = useAction();
  const [generating, setGenerating] = useState(false);
  const [code, setCode] = useState<PairingCodeDto | null>(null);
  const [freshDeviceIds, setFresh] = useState<string[]>([]);
  const [sessionEnded, setSessionEnded] = useState(false);
  const known = useRef<Set<string> | null>(null);
  const ended = useRef(false);

  const fetchList = useCallback(async (): Promise<DeviceDto[] | null> => {
    const current = latest.next();
    try {
      const list = await device.listDevices();
      if (!current() || ended.current) return null;
      setDevices(list);
      setError(null);
      return list;
    } catch (failure) {
      if (current()) setError(errorMessage(failure));
      return null;
    }
  }, [device, latest]);

  const refresh = useCallback(async () => {
    const list = await fetchList();
    if (list) known.current = new Set(list.map((d) => d.deviceId));
  }, [fetchList]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const generateCode = useCallback(async () => {
    setGenerating(true);
    await run(async () => setCode(await device.createPairingCode()));
    setGenerating(false);
  }, [run, device]);

  const dismissCode = useCallback(() => setCode(null), []);

  const rename = useCallback(
    async (deviceId: string, name: string) => {
      const ok = await run(() => device.renameDevice(deviceId, name));
      if (ok) await refresh();
      return ok;
    },
    [run, device, refresh],
  );

  const endSession = () => {
    ended.current = true;
    latest.reset();
    setSessionEnded(true);
  };

  const revoke = useCallback(
    async (d: DeviceDto) => {
      if (!(await run(() => device.revokeDevice(d.deviceId)))) return;
      if (d.isCurrentDevice) endSession();
      else await refresh();
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [run, device, refresh],
  );

  const revokeAll = useCallback(async () => {
    const includesCurrent = (devices ?? []).some((d) => d.isCurrentDevice);
    if (!(await run(() => device.revokeAllDevices()))) return;
    if (includesCurrent) endSession();
    else await refresh();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [run, device, devices, refresh]);

  // While a code is shown (also once expired), new devices are looked for.
  const showing = code !== null;
  useEffect(() => {
    if (!showing) return;
    const timer = clock.setInterval(() => {
      void fetchList().then((list) => {
        if (!list) return;
        const ids = list.map((d) => d.deviceId);
        const former = known.current;
        known.current = new Set(ids);
        if (!former) return;
        const fresh = ids.filter((id) => !former.has(id));
        if (fresh.length) setFresh(fresh);
      });
    }, WATCH_MS);
    return () => clock.clearInterval(timer);
  }, [showing, clock, fetchList]);

  useEffect(() => {
    if (freshDeviceIds.length === 0) return;
    const timer = clock.setTimeout(() => setFresh([]), FRESH_MS);
    return () => clock.clearTimeout(timer);
  }, [freshDeviceIds, clock]);

  return { devices, error, busy, generating, code, freshDeviceIds, sessionEnded, refresh, generateCode, dismissCode, rename, revoke, revokeAll };
}
