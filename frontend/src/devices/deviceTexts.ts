// Names and time texts of the devices screen and the pairing view.
export const DEFAULT_DEVICE_NAME = "Cet appareil";
export const NAME_LIMIT = 40;

const BROWSERS: [string, RegExp][] = [
  ["Edge", /\bEdg(?:e|A|iOS)?\//],
  ["Opera", /\b(?:OPR|Opera)\//],
  ["Firefox", /\b(?:Firefox|FxiOS)\//],
  ["Chrome", /\b(?:Chrome|CriOS)\//],
  ["Safari", /\bSafari\//],
];
const SYSTEMS: [string, RegExp][] = [
  ["Windows", /\bWindows/],
  ["Mac", /\b(?:Mac OS X|Macintosh)/],
  ["ChromeOS", /\bCrOS/],
  ["Linux", /\b(?:Linux|X11)/],
];

export function deviceNameFrom(userAgent: string | null | undefined): string {
  const ua = userAgent ?? "";
  for (const word of ["iPhone", "iPad", "Android"]) if (ua.includes(word)) return word;
  const browser = BROWSERS.find(([, re]) => re.test(ua))?.[0];
  const system = SYSTEMS.find(([, re]) => re.test(ua))?.[0];
  if (browser && system) return `${browser} sur ${system}`;
  return browser ?? system ?? DEFAULT_DEVICE_NAME;
}

/** Trimmed and cut to 40 code points, so a pair of surrogates is never split. */
export function cleanDeviceName(typed: string): string {
  return Array.from(typed.trim()).slice(0, NAME_LIMIT).join("");
}

export const ACTIVE_MS = 120_000;
const DAY_MS = 86_400_000;

function startOfDay(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

export function dateText(ms: number, now: number): string {
  const sameYear = new Date(ms).getFullYear() === new Date(now).getFullYear();
  return new Intl.DateTimeFormat("fr-FR", sameYear ? { day: "numeric", month: "short" } : { day: "numeric", month: "short", year: "numeric" }).format(ms);
}

export function lastSeenText(seen: number, now: number): string {
  if (now - seen < ACTIVE_MS) return "Actif à l'instant";
  const today = startOfDay(now);
  if (startOfDay(seen) === today) {
    return `Aujourd'hui à ${new Intl.DateTimeFormat("fr-FR", { hour: "2-digit", minute: "2-digit" }).format(seen)}`;
  }
  if (startOfDay(seen) === startOfDay(today - DAY_MS)) return "Hier";
  return dateText(seen, now);
}

export const pairedText = (paired: number, now: number) => `Appairé le ${dateText(paired, now)}`;

/** None when the code has expired. */
export function countdownText(expiresAtMs: number, now: number): string | null {
  const left = expiresAtMs - now;
  if (left <= 0) return null;
  const seconds = Math.ceil(left / 1000);
  return seconds < 60 ? `Expire dans ${seconds} s` : `Expire dans ${Math.ceil(seconds / 60)} min`;
}

/** The code in groups of four, the last one possibly shorter. */
export function codeGroups(code: string): string[] {
  return code.match(/.{1,4}/gsu) ?? [];
}
