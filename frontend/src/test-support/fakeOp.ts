// The fake's one way to answer a call: scripted steps first, else the fallback.
import type { FakeBackend } from "./fakeGateways";

export const operation =
  (b: FakeBackend) =>
  <A extends unknown[], T>(name: string, fallback: (...args: A) => T | Promise<T>) =>
  (...args: A): Promise<T> =>
    b.run(name, args, () => fallback(...args));

export const clone = <T>(value: T): T => structuredClone(value);
