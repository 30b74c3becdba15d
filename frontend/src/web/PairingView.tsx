// Pairs this browser with the one-time code the desktop shows.
import { useRef, useState, type FormEvent } from "react";
import { cleanDeviceName, deviceNameFrom } from "../devices/deviceTexts";
import type { PageSession } from "../transport/pageRemote";
import { Button } from "../widgets/Button";
import { Field } from "../widgets/Field";
import { Panel } from "../widgets/Panel";
import { TextInput } from "../widgets/TextInput";

/** The code as the server wants it: no white space or hyphens, upper case. */
export const normaliseCode = (typed: string) => typed.replace(/[\s-]+/g, "").toUpperCase();

interface ShownError {
  code: string;
  message: string;
}

function shownError(failure: unknown): ShownError {
  if (typeof failure === "object" && failure !== null && "message" in failure) {
    const { code, message } = failure as { code?: unknown; message: unknown };
    return { code: typeof code === "string" ? code : "ERROR", message: String(message) };
  }
  return { code: "ERROR", message: String(failure) };
}

const defaultName = () => cleanDeviceName(deviceNameFrom(typeof navigator === "undefined" ? "" : navigator.userAgent));

export function PairingView({ session, onPaired }: { session: PageSession; onPaired: () => void }) {
  const [code, setCode] = useState("");
  const [name, setName] = useState(defaultName);
  const [error, setError] = useState<ShownError | null>(null);
  const [busy, setBusy] = useState(false);
  // State updates land after the event: a second quick submit must see the first.
  const running = useRef(false);

  const normalised = normaliseCode(code);
  const trimmed = name.trim();
  const canSend = normalised !== "" && trimmed !== "";

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!canSend || running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      await session.pair(normalised, cleanDeviceName(name));
      onPaired();
    } catch (failure) {
      setError(shownError(failure));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const nameError = error?.code === "invalidName" ? error.message : undefined;
  const formError = error && error.code !== "invalidName" ? error.message : null;

  return (
    <div className="flex flex-1 items-center justify-center p-4">
      <Panel className="w-full max-w-[24rem]">
        <form className="flex flex-col gap-3" onSubmit={(e) => void submit(e)}>
          <h1 className="text-lg font-semibold">Appairer cet appareil</h1>
          <p className="text-sm text-muted">Saisissez le code affiché par le serveur Kavo pour connecter ce navigateur.</p>
          <Field label="Code d'appairage" hint="8 caractères : chiffres et lettres A-F">
            {({ id, describedBy }) => (
              <TextInput
                id={id}
                aria-describedby={describedBy}
                autoFocus
                autoComplete="one-time-code"
                autoCapitalize="characters"
                autoCorrect="off"
                spellCheck={false}
                placeholder="p. ex. AB12CD34"
                value={code}
                disabled={busy}
                invalid={formError !== null}
                onChange={(e) => setCode(e.target.value)}
              />
            )}
          </Field>
          <Field label="Nom de cet appareil" hint="Pour le reconnaître dans la liste des appareils." error={nameError}>
            {({ id, describedBy }) => (
              <TextInput
                id={id}
                aria-describedby={describedBy}
                maxLength={40}
                autoComplete="off"
                autoCorrect="off"
                spellCheck={false}
                value={name}
                disabled={busy}
                invalid={nameError !== undefined}
                onChange={(e) => setName(e.target.value)}
              />
            )}
          </Field>
          {formError !== null && (
            <p role="alert" data-testid="pairing-error" className="text-sm text-danger">
              {formError}
            </p>
          )}
          <Button type="submit" variant="primary" disabled={busy || !canSend}>
            {busy ? "Appairage…" : "Appairer"}
          </Button>
        </form>
      </Panel>
    </div>
  );
}
