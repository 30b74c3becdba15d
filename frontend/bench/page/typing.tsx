// 200 characters typed 30 ms apart into the extra arguments of a model-server
// editor that has a source (validation on every key, previews debounced),
// beside the same typing into a bare controlled input: key to painted frame,
// and the previews asked during and after the typing.
import { useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import type { ModelServerConfigDto, PreviewModelServerCommandDto } from "../../src/gateways/records";
import { ModelServerEditor } from "../../src/modelservers/ModelServersPanel";
import { blankServer } from "../../src/modelservers/modelServerRules";

export interface TypingRun {
  medianMs: number;
  p95Ms: number;
  previewsDuring: number;
  previewsAfter: number;
}

const KEYS = 200;
const GAP_MS = 30;
const painted = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const quantile = (xs: number[], q: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))]!;

function Editor({ onPreview }: { onPreview: () => void }) {
  const [config, setConfig] = useState<ModelServerConfigDto>({
    ...blankServer(),
    name: "Bench",
    servedModelName: "qwen",
    modelSource: { type: "huggingFace", repo: "unsloth/Qwen3-GGUF:Q4_K_M" },
  });
  const preview = async (c: ModelServerConfigDto): Promise<PreviewModelServerCommandDto> => {
    onPreview();
    return { display: `llama-server -hf ${c.modelSource && "repo" in c.modelSource ? c.modelSource.repo : ""} ${c.args.join(" ")}` };
  };
  return (
    <details open>
      <summary>editor</summary>
      <ModelServerEditor value={config} busy={false} preview={preview} onChange={setConfig} onCancel={() => {}} onSubmit={() => {}} />
    </details>
  );
}

function Bare() {
  const [text, setText] = useState("");
  return <input aria-label="extra arguments" value={text} onChange={(e) => setText(e.target.value)} />;
}

const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;

export async function typingRun(mode: "editor" | "bare"): Promise<TypingRun> {
  const slot = document.createElement("div");
  document.body.appendChild(slot);
  const root = createRoot(slot);
  let previews = 0;
  flushSync(() => root.render(mode === "editor" ? <Editor onPreview={() => (previews += 1)} /> : <Bare />));
  // The preview of the opening copy is not part of the typing.
  await sleep(400);
  previews = 0;
  // The editor's <details> holds the box; open it so the typing paints.
  for (const d of slot.querySelectorAll("details")) d.open = true;
  await painted();
  const input = slot.querySelector<HTMLInputElement>('input[aria-label="extra arguments"]')!;
  const text = "--flash-attn --parallel 2 --cache-type-k q8_0 ".repeat(5).slice(0, KEYS);
  const latencies: number[] = [];
  const start = performance.now();
  for (let i = 0; i < KEYS; i++) {
    const wait = start + i * GAP_MS - performance.now();
    if (wait > 0) await sleep(wait);
    const t0 = performance.now();
    setValue.call(input, text.slice(0, i + 1));
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await painted();
    latencies.push(performance.now() - t0);
  }
  const previewsDuring = previews;
  await sleep(500);
  const result = { medianMs: quantile(latencies, 0.5), p95Ms: quantile(latencies, 0.95), previewsDuring, previewsAfter: previews - previewsDuring };
  root.unmount();
  slot.remove();
  return result;
}
