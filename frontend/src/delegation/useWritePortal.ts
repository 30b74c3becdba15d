// Types delegated tickets into an agent's terminal as a human would: erase what
// the human left half-typed, type in chunks, wait, submit, acknowledge.
import { useEffect, useRef, useState } from "react";
import { useOptionalGateways } from "../gateways/DIProvider";
import { errorMessage } from "../gateways/errors";
import type { InputGateway, TerminalHandle } from "../gateways/gateways";
import { hold } from "../gateways/subscription";
import { useProjectStore } from "../projectstore/useProjectStore";
import type { WritePortal } from "./writePortal";

export const DEFAULT_SUBMIT_SEQUENCE = "\r";
export const DEFAULT_SUBMIT_DELAY_MS = 350;
export const MIN_DELIVERY_MS = 2000;
export const MAX_CHUNK_BYTES = 512;
export const CHUNK_PAUSE_MS = 8;
const DEL = 0x7f;
const TAG = "[write-portal]";

interface Delivery {
  ticket: string;
  text: string;
  submitSequence?: string;
  submitDelayMs?: number;
}

const utf8 = new TextEncoder();
const log = (step: string, record: Record<string, unknown>) => console.info(TAG, step, record);
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Cuts text into chunks of at most 512 UTF-8 bytes, never inside a character. */
export function chunkText(text: string): string[] {
  const chunks: string[] = [];
  let current = "";
  let bytes = 0;
  for (const ch of text) {
    const size = utf8.encode(ch).length;
    if (current && bytes + size > MAX_CHUNK_BYTES) {
      chunks.push(current);
      current = "";
      bytes = 0;
    }
    current += ch;
    bytes += size;
  }
  chunks.push(current);
  return chunks;
}

/** How a submit sequence appears in log records. */
export function shownSequence(sequence: string | undefined): string {
  if (sequence === undefined) return "<default>";
  if (sequence === "") return "<empty>";
  let out = "";
  for (const ch of sequence) {
    const code = ch.codePointAt(0)!;
    if (ch === "\r") out += "\\r";
    else if (ch === "\n") out += "\\n";
    else if (code === 0x7f) out += "\\x7f";
    else if (code < 32) out += "\\x" + code.toString(16).padStart(2, "0");
    else out += ch;
  }
  return out;
}

function isPrintableOnly(data: string): boolean {
  if (!data) return false;
  for (const ch of data) {
    const code = ch.codePointAt(0)!;
    if (code < 32 || code === 0x7f) return false;
  }
  return true;
}

class PortalController {
  projectId: string | null | undefined;
  agentId: string | null | undefined;
  input: InputGateway | undefined;
  humanCount = 0;
  queue: Delivery[] = [];
  handle: TerminalHandle | null = null;
  suspended = false;
  inProgress = false;
  subscribedAgent: string | null = null;
  reportedAgent: string | null = null;

  constructor(private readonly setOverlay: (on: boolean) => void) {}

  readonly portal: WritePortal = {
    onHumanData: (data) => this.onHumanData(data),
    isSuspended: () => this.suspended,
    bindHandle: (handle) => {
      this.handle = handle;
      log("handle:bound", { agent: this.agentId, sessionId: handle.sessionId });
      this.syncFrontAttached();
      void this.pump();
    },
    unbindHandle: () => {
      log("handle:unbound", { agent: this.agentId, sessionId: this.handle?.sessionId });
      this.handle = null;
      this.syncFrontAttached();
    },
  };

  onHumanData(data: string) {
    if (data === "\r" || data === "\n" || data === "\x03") {
      this.humanCount = 0;
      // The human's own submit or interrupt goes to the session first; a
      // waiting delivery starts on the next turn of the event loop.
      setTimeout(() => void this.pump(), 0);
      return;
    }
    if (isPrintableOnly(data)) this.humanCount += 1;
  }

  enqueue(delivery: Delivery, receivedDelay: unknown) {
    this.queue.push(delivery);
    log("event:delegation-ready", {
      agent: this.agentId,
      ticket: delivery.ticket,
      textBytes: utf8.encode(delivery.text).length,
      queue: this.queue.length,
      submitSequence: shownSequence(delivery.submitSequence),
      submitDelayMs: receivedDelay,
    });
    void this.pump();
  }

  async pump(): Promise<void> {
    const handle = this.handle;
    const agent = this.agentId;
    const item = this.queue[0];
    if (this.inProgress || !item || this.humanCount > 0 || !handle || !agent) return;
    const projectId = this.projectId ?? "";
    const startedAt = Date.now();
    this.inProgress = true;
    this.suspended = true;
    this.setOverlay(true);
    const delay = item.submitDelayMs ?? DEFAULT_SUBMIT_DELAY_MS;
    let written = false;
    try {
      log("inject:start", {
        agent,
        ticket: item.ticket,
        textBytes: utf8.encode(item.text).length,
        queue: this.queue.length,
        submitSequence: shownSequence(item.submitSequence),
        submitDelayMs: delay,
      });
      await Promise.resolve();
      if (this.humanCount > 0) {
        const count = this.humanCount;
        log("inject:erase-human-window", { agent, ticket: item.ticket, count });
        await handle.write(new Uint8Array(count).fill(DEL));
        this.humanCount = 0;
      }
      const chunks = chunkText(item.text);
      for (const [i, chunk] of chunks.entries()) {
        const bytes = utf8.encode(chunk);
        const record = { ticket: item.ticket, sessionId: handle.sessionId, chunk: i + 1, chunks: chunks.length };
        log("inject:text-chunk:start", { ...record, bytes: bytes.length });
        await handle.write(bytes);
        log("inject:text-chunk:ok", record);
        if (i < chunks.length - 1) await sleep(CHUNK_PAUSE_MS);
      }
      log("inject:before-submit-delay", { agent, ticket: item.ticket, delay });
      if (delay > 0) await sleep(delay);
      let submit = item.submitSequence ?? DEFAULT_SUBMIT_SEQUENCE;
      if (item.submitSequence === "") {
        log("inject:empty-submit-sequence-defaulted", {
          ticket: item.ticket,
          defaultSubmitSequence: shownSequence(DEFAULT_SUBMIT_SEQUENCE),
        });
        submit = DEFAULT_SUBMIT_SEQUENCE;
      }
      const submitBytes = utf8.encode(submit);
      log("inject:submit-write:start", {
        agent,
        ticket: item.ticket,
        submitSequence: shownSequence(submit),
        submitBytes: submitBytes.length,
      });
      await handle.write(submitBytes);
      log("inject:submit-write:ok", { agent, ticket: item.ticket });
      const at = this.queue.indexOf(item);
      if (at >= 0) this.queue.splice(at, 1);
      written = true;
    } catch (error) {
      log("inject:failed", { agent, ticket: item.ticket, error: errorMessage(error) });
    }
    if (written) {
      log("inject:ack:start", { agent, ticket: item.ticket });
      try {
        await this.input?.delegationDelivered(projectId, agent, item.ticket);
        log("inject:ack:ok", { agent, ticket: item.ticket });
      } catch {
        log("inject:ack:failed", { agent, ticket: item.ticket });
      }
    }
    const rest = MIN_DELIVERY_MS - (Date.now() - startedAt);
    if (rest > 0) await sleep(rest);
    this.suspended = false;
    this.setOverlay(false);
    this.inProgress = false;
    if (written && this.queue.length > 0) void this.pump();
  }

  syncFrontAttached() {
    const wanted = this.handle && this.subscribedAgent ? this.subscribedAgent : null;
    if (wanted === this.reportedAgent) return;
    if (this.reportedAgent) this.report(this.reportedAgent, false);
    if (wanted) this.report(wanted, true);
    this.reportedAgent = wanted;
  }

  private report(agent: string, attached: boolean) {
    log("front-attached:set", { agent, attached });
    this.input?.setFrontAttached(agent, attached).catch((error: unknown) => {
      log("front-attached:set-failed", { agent, attached, error: errorMessage(error) });
    });
  }
}

export function useWritePortal(projectId: string | null | undefined, agentId: string | null | undefined) {
  const gateways = useOptionalGateways();
  const [overlay, setOverlay] = useState(false);
  const controllerRef = useRef<PortalController | null>(null);
  controllerRef.current ??= new PortalController(setOverlay);
  const controller = controllerRef.current;
  controller.projectId = projectId;
  controller.agentId = agentId;
  controller.input = gateways?.input;
  // A cell of a project hears the events over its project's one subscription.
  const events = useProjectStore(projectId) ?? gateways?.system;

  useEffect(() => {
    if (!events || !agentId) {
      controller.subscribedAgent = null;
      controller.syncFrontAttached();
      return;
    }
    let cancelled = false;
    const release = hold(
      events.onDomainEvent((event) => {
        if (cancelled || event.type !== "delegationReady" || event.agentId !== agentId) return;
        controller.enqueue(
          {
            ticket: event.ticket,
            text: typeof event.text === "string" ? event.text : "",
            submitSequence: typeof event.submitSequence === "string" ? event.submitSequence : undefined,
            submitDelayMs:
              typeof event.submitDelayMs === "number" && Number.isFinite(event.submitDelayMs)
                ? Math.max(0, event.submitDelayMs)
                : undefined,
          },
          event.submitDelayMs,
        );
      }),
      () => {
        controller.subscribedAgent = agentId;
        log("event:subscribed", { agent: agentId });
        controller.syncFrontAttached();
      },
    );
    return () => {
      cancelled = true;
      release();
      // Deliveries still queued were announced for this agent, not the next one.
      controller.queue = [];
      if (controller.subscribedAgent === agentId) {
        controller.subscribedAgent = null;
        log("event:unsubscribed", { agent: agentId });
      }
      if (controller.reportedAgent === agentId) {
        controller.input?.setFrontAttached(agentId, false).catch(() => {});
        controller.reportedAgent = null;
      } else {
        controller.syncFrontAttached();
      }
    };
  }, [events, agentId, controller]);

  return { portal: controller.portal, overlay };
}
