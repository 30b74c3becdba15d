import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { ResumeConversationPrompt } from "./ResumeConversationPrompt";

describe("ResumeConversationPrompt", () => {
  it.each([
    [true, undefined, "Statut : en cours", null, null],
    [false, { lastTopic: "refactor", tokenCount: 0 }, "Statut : clot", "Dernier sujet : refactor", "Tokens : 0"],
    [false, { tokenCount: 1200 }, "Statut : clot", null, "Tokens : 1200"],
  ])("running %s with %j", (running, details, status, topic, tokens) => {
    render(<ResumeConversationPrompt agentWasRunning={running} details={details} onResume={() => {}} onNewConversation={() => {}} />);
    expect(screen.getByRole("dialog", { name: "Reprise de conversation" })).toBeTruthy();
    expect(screen.getByTestId("resume-status").textContent).toBe(status);
    expect(screen.queryByTestId("resume-last-topic")?.textContent ?? null).toBe(topic);
    expect(screen.queryByTestId("resume-token-count")?.textContent ?? null).toBe(tokens);
  });

  it("calls the chosen action", () => {
    const onResume = vi.fn();
    const onNew = vi.fn();
    render(<ResumeConversationPrompt agentWasRunning details={null} onResume={onResume} onNewConversation={onNew} />);
    fireEvent.click(screen.getByText("Reprendre la dernière conversation"));
    fireEvent.click(screen.getByText("Nouvelle conversation"));
    expect(onResume).toHaveBeenCalledOnce();
    expect(onNew).toHaveBeenCalledOnce();
  });
});
