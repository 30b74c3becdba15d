import type { UiPreferencesGateway } from "../gateways/gateways";

// Storage can be missing, disabled, or throw on access (private modes, quotas);
// none of that may reach a view.
function storage(): Storage | null {
  try {
    return typeof window !== "undefined" && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function createUiPreferences(source: () => Storage | null = storage): UiPreferencesGateway {
  const getStorage = () => {
    try {
      return source();
    } catch {
      return null;
    }
  };
  return {
    read<T>(key: string): T | null {
      const store = getStorage();
      if (!store) return null;
      let raw: string | null;
      try {
        raw = store.getItem(key);
      } catch {
        return null;
      }
      if (raw === null) return null;
      try {
        return JSON.parse(raw) as T;
      } catch {
        try {
          store.removeItem(key);
        } catch {
          // nothing more to do
        }
        return null;
      }
    },
    write(key, value) {
      try {
        const serialized = JSON.stringify(value);
        if (serialized !== undefined) getStorage()?.setItem(key, serialized);
      } catch {
        // quota, serialisation or missing storage: the preference is just not kept
      }
    },
    remove(key) {
      try {
        getStorage()?.removeItem(key);
      } catch {
        // ignored
      }
    },
  };
}
