import { describe, expect, it } from "vitest";
import { evaluateWhen, type WhenContext } from "./when";

const ctx: WhenContext = {
  projectOpen: true,
  gitRepository: false,
  agentSelected: true,
  terminalFocused: false,
  layoutCellFocused: false,
};

describe("when expressions", () => {
  it.each([
    [undefined, true],
    ["", true],
    [" \t ", true],
    ["projectOpen && !gitRepository", true],
    ["!!projectOpen", true],
    ["!projectOpen", false],
    // groups as projectOpen || (gitRepository && agentSelected)
    ["projectOpen || gitRepository && agentSelected", true],
    ["(projectOpen || gitRepository) && terminalFocused", false],
    ["gitRepository || terminalFocused || layoutCellFocused", false],
    ["\tagentSelected\t&&(projectOpen)", true],
  ])("%j is %s", (expression, value) => {
    expect(evaluateWhen(expression, ctx)).toEqual({ ok: true, value });
  });

  it.each([
    ["projectOpen || bogus", 'invalid "when" expression "projectOpen || bogus": unknown variable "bogus"'],
    ["gitRepository && bogus", 'invalid "when" expression "gitRepository && bogus": unknown variable "bogus"'],
    ["projectOpen && (gitRepository", 'invalid "when" expression "projectOpen && (gitRepository": expected ")"'],
    ["projectOpen gitRepository", 'invalid "when" expression "projectOpen gitRepository": unexpected trailing tokens'],
    ["projectOpen &&", 'invalid "when" expression "projectOpen &&": unexpected end of expression'],
    ["!", 'invalid "when" expression "!": unexpected end of expression'],
    ["projectOpen && )", 'invalid "when" expression "projectOpen && )": expected a variable, "!" or "("'],
    ["()", 'invalid "when" expression "()": expected a variable, "!" or "("'],
    ["projectOpen & gitRepository", 'invalid "when" expression: projectOpen & gitRepository'],
    ["project_open", 'invalid "when" expression: project_open'],
    ["1projectOpen", 'invalid "when" expression: 1projectOpen'],
  ])("%j is invalid", (expression, reason) => {
    expect(evaluateWhen(expression, ctx)).toEqual({ ok: false, reason });
  });
});
