// 32 MB of coloured log lines, the same bytes for every terminal benchmark.
const LEVELS = ["\x1b[32mINFO\x1b[0m", "\x1b[33mWARN\x1b[0m", "\x1b[31mERROR\x1b[0m", "\x1b[36mDEBUG\x1b[0m"];

export function logBytes(total: number): Uint8Array {
  const out = new Uint8Array(total);
  const utf8 = new TextEncoder();
  let at = 0;
  let n = 0;
  while (at < total) {
    const line = utf8.encode(
      `\x1b[2m2026-12-13T10:${String(n % 60).padStart(2, "0")}:00.${String(n % 1000).padStart(3, "0")}Z\x1b[0m ` +
        `${LEVELS[n % 4]} \x1b[35mworker-${n % 8}\x1b[0m processed item ${n} in ${n % 97} ms — état ✓ \x1b[1mdone\x1b[0m\r\n`,
    );
    const take = Math.min(line.length, total - at);
    out.set(line.subarray(0, take), at);
    at += take;
    n += 1;
  }
  return out;
}
