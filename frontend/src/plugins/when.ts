// The small boolean language of plugin menu items' "when" conditions.
export const WHEN_VARIABLES = [
  "projectOpen",
  "gitRepository",
  "agentSelected",
  "terminalFocused",
  "layoutCellFocused",
] as const;

export type WhenVariable = (typeof WHEN_VARIABLES)[number];
export type WhenContext = Record<WhenVariable, boolean>;
export type WhenResult = { ok: true; value: boolean } | { ok: false; reason: string };

type Token = { kind: "(" | ")" | "!" | "&&" | "||" } | { kind: "var"; name: string };

class WhenError extends Error {}

function tokenize(expression: string): Token[] | null {
  const tokens: Token[] = [];
  let i = 0;
  while (i < expression.length) {
    const ch = expression[i]!;
    if (ch === " " || ch === "\t") {
      i += 1;
    } else if (ch === "(" || ch === ")" || ch === "!") {
      tokens.push({ kind: ch });
      i += 1;
    } else if ((ch === "&" || ch === "|") && expression[i + 1] === ch) {
      tokens.push({ kind: ch === "&" ? "&&" : "||" });
      i += 2;
    } else if (/[A-Za-z]/.test(ch)) {
      let end = i + 1;
      while (end < expression.length && /[A-Za-z0-9]/.test(expression[end]!)) end += 1;
      tokens.push({ kind: "var", name: expression.slice(i, end) });
      i = end;
    } else {
      return null;
    }
  }
  return tokens;
}

/** Evaluates while parsing; both sides of an operator are always parsed, so a fault anywhere invalidates. */
export function evaluateWhen(expression: string | null | undefined, context: WhenContext): WhenResult {
  if (expression == null || expression.trim() === "") return { ok: true, value: true };
  const tokens = tokenize(expression);
  if (!tokens) return { ok: false, reason: `invalid "when" expression: ${expression}` };
  let at = 0;
  const peek = () => tokens[at];

  const orExpr = (): boolean => {
    let value = andExpr();
    while (peek()?.kind === "||") {
      at += 1;
      const right = andExpr();
      value = value || right;
    }
    return value;
  };
  const andExpr = (): boolean => {
    let value = unary();
    while (peek()?.kind === "&&") {
      at += 1;
      const right = unary();
      value = value && right;
    }
    return value;
  };
  const unary = (): boolean => {
    if (peek()?.kind === "!") {
      at += 1;
      return !unary();
    }
    return atom();
  };
  const atom = (): boolean => {
    const token = peek();
    if (!token) throw new WhenError("unexpected end of expression");
    if (token.kind === "(") {
      at += 1;
      const value = orExpr();
      if (peek()?.kind !== ")") throw new WhenError('expected ")"');
      at += 1;
      return value;
    }
    if (token.kind === "var") {
      at += 1;
      if (!(WHEN_VARIABLES as readonly string[]).includes(token.name))
        throw new WhenError(`unknown variable "${token.name}"`);
      return context[token.name as WhenVariable];
    }
    throw new WhenError('expected a variable, "!" or "("');
  };

  try {
    const value = orExpr();
    if (at < tokens.length) throw new WhenError("unexpected trailing tokens");
    return { ok: true, value };
  } catch (error) {
    if (!(error instanceof WhenError)) throw error;
    return { ok: false, reason: `invalid "when" expression "${expression}": ${error.message}` };
  }
}
