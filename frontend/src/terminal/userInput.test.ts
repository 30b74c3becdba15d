import { expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import { userInputOf } from "./userInput";

it("tells what the user typed from what the terminal answers, on the pinned xterm", () => {
  const term = new Terminal({ rows: 5, cols: 20 });
  term.open(document.body.appendChild(document.createElement("div")));
  const seen: string[] = [];
  let typed = false;
  const subscription = userInputOf(term, () => (typed = true));
  const data = term.onData((d) => {
    seen.push(`${typed ? "user" : "terminal"}:${d}`);
    typed = false;
  });
  term.input("ls", true);
  term.input("\x1b[1;1R", false);
  expect(seen).toEqual(["user:ls", "terminal:\x1b[1;1R"]);
  subscription.dispose();
  data.dispose();
  term.dispose();
});
