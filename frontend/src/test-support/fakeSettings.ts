// The settings side of the in-memory backend: provider catalogues and the
// secret store, model-server checks, plugins, paired devices and the embedded
// server with its exposure settings, answering as the native side does.
import type * as G from "../gateways/gateways";
import type * as R from "../gateways/records";
import { gatewayError } from "../gateways/errors";
import type { FakeBackend } from "./fakeGateways";
import type { Fake } from "./fakeOp";


const clone = <T>(value: T): T => structuredClone(value);

export interface FakePackage {
  review: R.PluginReviewDto;
  plugin: R.PluginAdminDto;
}

export class FakeSettings {
  openCodeProviders: R.OpenCodeProviderDto[] = [];
  codexProviders: R.CodexProviderDto[] = [];
  claudeProviders: R.ClaudeProviderDto[] = [];
  /** The secret store: key reference → the key as received. */
  readonly secrets = new Map<string, string>();
  plugins: R.PluginAdminDto[] = [];
  /** Packages the reviews and installs find, by path. */
  readonly packages = new Map<string, FakePackage>();
  devices: R.DeviceDto[] = [];
  pairingCodes: R.PairingCodeDto[] = [];
  /** Ports some other program holds: a start on one fails with PORT_IN_USE. */
  readonly busyPorts = new Set<number>();
  /** The address the previews offer as this machine's LAN address (none when null). */
  lanAddress: string | null = null;
  readonly statusListeners = new Set<(status: R.EmbeddedServerStatusDto) => void>();
  private nextSecret = 1;

  constructor(private readonly b: FakeBackend) {}

  storeKey(key: string): string {
    const ref = `secret-${this.nextSecret++}`;
    this.secrets.set(ref, key);
    return ref;
  }

  /** A browser pairs with a shown code: a new device appears. */
  pairDevice(name: string, atMs = Date.now()): R.DeviceDto {
    const d: R.DeviceDto = { deviceId: this.b.id("device"), name, pairedAtMs: atMs, lastSeenAtMs: atMs, isCurrentDevice: false };
    this.devices.push(d);
    return clone(d);
  }

  /** One round of the 2-second poll: each subscriber asks `status` and gets its answer unless it left meanwhile. */
  poll(gateway: G.DesktopServerGateway): Promise<void> {
    return Promise.all(
      [...this.statusListeners].map((listener) =>
        gateway.status().then(
          (s) => {
            if (this.statusListeners.has(listener)) listener(s);
          },
          () => {},
        ),
      ),
    ).then(() => {});
  }
}

const invalid = (message: string) => gatewayError("INVALID", message);
const isIpv4 = (v: string) => /^(\d{1,3})(\.\d{1,3}){3}$/.test(v) && v.split(".").every((n) => Number(n) <= 255);
const isIp = (v: string) => isIpv4(v) || (/^[0-9a-fA-F:]+$/.test(v) && v.includes(":"));

/** The exposure checks of the native side, with its texts. */
export function validateExposure(s: R.ServerExposureSettingsDto): void {
  if (s.mode !== "localOnly") {
    const origin = s.publicOrigin;
    if (!origin) throw invalid("remote exposure requires publicOrigin");
    if (!origin.startsWith("https://")) throw invalid("remote exposure requires publicOrigin to start with https://");
    if (origin.includes("*")) throw invalid("publicOrigin must be exact, not a wildcard");
    if (origin.endsWith("/")) throw invalid("publicOrigin must not end with '/'");
  }
  if (s.mode === "remoteProxyOtherMachine") {
    const lan = s.lanBindAddress;
    if (!lan) throw invalid("remoteProxyOtherMachine requires lanBindAddress");
    if (!isIp(lan)) throw invalid("invalid IP address syntax");
    if (lan === "0.0.0.0" || lan === "::" || lan.startsWith("127.") || lan === "::1") throw invalid("remoteProxyOtherMachine requires a concrete LAN bind address");
    if (s.trustedProxies.length === 0) throw invalid("remoteProxyOtherMachine requires at least one trustedProxies entry");
  }
  for (const entry of s.trustedProxies) {
    const [addr, bits, extra] = entry.split("/");
    if (extra !== undefined || !isIp(addr ?? "") || (bits !== undefined && !/^\d{1,3}$/.test(bits))) throw invalid("invalid IP address syntax");
  }
}

function validateServer(c: R.ModelServerConfigDto): void {
  if (c.name.trim() === "") throw invalid("model server name must not be empty");
  if (!/^https?:\/\//.test(c.baseURL.trim())) throw invalid("model server baseURL must start with http:// or https://");
  if (!Number.isInteger(c.port) || c.port < 1 || c.port > 65535) throw invalid("model server port must be between 1 and 65535");
  if (c.servedModelName.trim() === "") throw invalid("model server servedModelName must not be empty");
}

const quote = (w: string) => (/^[\w@%+=:,./-]+$/.test(w) ? w : `'${w.replace(/'/g, `'\\''`)}'`);

export function settingsGateways(b: FakeBackend, s: FakeSettings) {
  const upsert = <T extends { id: string }>(list: T[], item: T): T[] =>
    list.some((x) => x.id === item.id) ? list.map((x) => (x.id === item.id ? item : x)) : [...list, item];

  const bind = (profile: R.AgentProfile, field: "opencodeProvider" | "codexProvider" | "claudeProvider", r: { providerId: string; model: string; apiKey: string; custom?: R.ProviderBinding["custom"] }) => {
    if (r.apiKey === "") throw invalid("apiKey must not be empty");
    const saved: R.AgentProfile = { ...clone(profile), [field]: { providerId: r.providerId, model: r.model, apiKeyRef: s.storeKey(r.apiKey), custom: r.custom ?? null } };
    b.profiles = upsert(b.profiles, clone(saved));
    return saved;
  };

  const providers: Pick<
    Fake<G.ProfileGateway>,
    "listOpenCodeProviders" | "saveOpenCodeProviderProfile" | "listCodexProviders" | "saveCodexProviderProfile" | "listClaudeProviders" | "saveClaudeProviderProfile"
  > = {
    listOpenCodeProviders: () => clone(s.openCodeProviders),
    saveOpenCodeProviderProfile: (r: R.SaveOpenCodeProviderProfileRequestDto) => bind(r.profile, "opencodeProvider", r),
    listCodexProviders: () => clone(s.codexProviders),
    saveCodexProviderProfile: (r: R.SaveCodexProviderProfileRequestDto) => bind(r.profile, "codexProvider", r),
    listClaudeProviders: () => clone(s.claudeProviders),
    saveClaudeProviderProfile: (r: R.SaveClaudeProviderProfileRequestDto) => bind(r.profile, "claudeProvider", r),
  };

  const modelServer: Fake<G.ModelServerGateway> = {
    listModelServers: () => clone(b.modelServers),
    saveModelServer: (config: R.ModelServerConfigDto) => {
      validateServer(config);
      b.modelServers = upsert(b.modelServers, clone(config));
      return clone(config);
    },
    deleteModelServer: (serverId: string) => {
      if (b.profiles.some((p) => p.opencode?.localModelServerId === serverId))
        throw gatewayError("MODEL_SERVER", `model server error (model_server_in_use): model server in use: ${serverId}`);
      b.modelServers = b.modelServers.filter((x) => x.id !== serverId);
    },
    previewModelServerCommand: (c: R.ModelServerConfigDto) => {
      const src = c.modelSource;
      if (!src) throw invalid("model server has no model source");
      const words = [c.binaryPath ?? "llama-server", ...(src.type === "huggingFace" ? ["-hf", src.repo] : ["-m", src.path]), "--host", c.host, "--port", String(c.port)];
      if (c.gpuLayers !== undefined && c.gpuLayers !== null) words.push("-ngl", String(c.gpuLayers));
      if (c.contextSize !== undefined && c.contextSize !== null) words.push("-c", String(c.contextSize));
      if (c.jinja) words.push("--jinja");
      words.push(...c.args);
      return { display: words.map(quote).join(" ") };
    },
  };

  const desktopServer: Fake<G.DesktopServerGateway> = {
    getExposureSettings: () => clone(b.exposure),
    saveExposureSettings: (settings: R.ServerExposureSettingsDto) => {
      validateExposure(settings);
      b.exposure = clone(settings);
    },
    previewExposure: (settings: R.ServerExposureSettingsDto): R.ServerExposurePreviewDto => {
      validateExposure(settings);
      const host = settings.mode === "remoteProxyLocal" ? "127.0.0.1" : settings.mode === "remoteProxyOtherMachine" ? settings.lanBindAddress : null;
      const warnings =
        settings.mode === "remoteProxyOtherMachine" && settings.trustedProxies.length === 0
          ? [{ code: "missingTrustedProxy", message: "Add the IP address or CIDR of the reverse proxy that connects to this server." }]
          : [];
      return { candidateLanAddresses: s.lanAddress ? [s.lanAddress] : [], upstreamUrl: host ? `http://${host}:${settings.port}` : null, warnings };
    },
    status: () => clone(b.serverStatus),
    // A start that fails rejects with its error, which the status then carries, as the controller does.
    start: () => {
      const fail = (error: NonNullable<R.EmbeddedServerStatusDto["error"]>): never => {
        b.serverStatus = { state: "failed", error: clone(error) };
        throw error;
      };
      try {
        validateExposure(b.exposure);
      } catch (failure) {
        fail(failure as NonNullable<R.EmbeddedServerStatusDto["error"]>);
      }
      const port = b.exposure.port;
      if (s.busyPorts.has(port)) fail(gatewayError("PORT_IN_USE", `failed to bind 127.0.0.1:${port}: Address already in use`));
      b.serverStatus = { state: "running", localUrl: `http://127.0.0.1:${port}` };
      return clone(b.serverStatus);
    },
    stop: () => {
      b.serverStatus = { state: "stopped" };
      return clone(b.serverStatus);
    },
    onStatusChanged: (handler) => {
      s.statusListeners.add(handler);
      return Promise.resolve(() => {
        s.statusListeners.delete(handler);
      });
    },
  };

  const device: Fake<G.DeviceGateway> = {
    listDevices: () => clone(s.devices),
    createPairingCode: () => {
      if (b.serverStatus.state !== "running") throw gatewayError("UNAVAILABLE", "embedded server is not running");
      const code: R.PairingCodeDto = { code: `K${String(s.pairingCodes.length + 1).padStart(7, "0")}`, expiresAtMs: Date.now() + 300_000, ttlSeconds: 300 };
      s.pairingCodes.push(code);
      return clone(code);
    },
    renameDevice: (deviceId: string, name: string) => {
      const d = s.devices.find((x) => x.deviceId === deviceId);
      if (!d) throw gatewayError("NOT_FOUND", `device ${deviceId} not found`);
      if (name.trim() === "" || Array.from(name).length > 40) throw invalid("invalid_name");
      d.name = name;
    },
    revokeDevice: (deviceId: string) => {
      s.devices = s.devices.filter((x) => x.deviceId !== deviceId);
    },
    revokeAllDevices: () => {
      s.devices = [];
    },
  };

  const packageAt = (path: string) => {
    const found = s.packages.get(path);
    if (!found) throw invalid(`no plugin package at ${path}`);
    return found;
  };
  const install = (path: string): R.PluginInstallDto => {
    const pkg = packageAt(path);
    s.plugins = [...s.plugins.filter((p) => p.id !== pkg.plugin.id), clone(pkg.plugin)];
    return { plugin: clone(pkg.plugin), review: clone(pkg.review), restartRequired: pkg.plugin.restartRequired, warnings: [] };
  };
  const plugin: Omit<Fake<G.PluginGateway>, "listRuntimeContributions"> = {
    listPlugins: () => clone(s.plugins),
    reviewPackage: (input: { sourceKind: "archive" | "directory"; path: string }) => clone(packageAt(input.path).review),
    installFromArchive: install,
    installFromDirectory: install,
    setEnabled: (pluginId: string, enabled: boolean): R.PluginAdminDto => {
      const p = s.plugins.find((x) => x.id === pluginId);
      if (!p) throw gatewayError("NOT_FOUND", `plugin ${pluginId} not found`);
      Object.assign(p, { enabled, lifecycleState: enabled ? "pending-enable" : "pending-disable", restartRequired: true });
      return clone(p);
    },
    uninstall: (pluginId: string) => {
      s.plugins = s.plugins.filter((x) => x.id !== pluginId);
    },
    openPluginsFolder: () => undefined,
  };

  return { providers, modelServer, desktopServer, device, plugin };
}
