import { beforeAll, describe, expect, it } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import { acceptedPanel, chooseRoot, start } from "./startup";
import { DIProvider, useGateways } from "./gateways/DIProvider";
import { GATEWAY_MEMBERS } from "./gateways/gateways";
import { createFakeGateways } from "./test-support/fakeGateways";

describe("root choice", () => {
  it.each([
    ["orvel", "?panel=git", { kind: "panel", panel: "git" }],
    ["orvel", "?panel=context&x=1", { kind: "panel", panel: "context" }],
    ["orvel", "?panel=projects", { kind: "desktop" }],
    ["orvel", "?panel=nonsense", { kind: "desktop" }],
    ["orvel", "?panel=", { kind: "desktop" }],
    ["orvel", "", { kind: "desktop" }],
    ["orvel", "?panel=GIT", { kind: "desktop" }],
    ["http", "?panel=git", { kind: "web" }],
    ["http", "", { kind: "web" }],
  ] as const)("%s with %j", (transport, search, expected) => {
    expect(chooseRoot(transport, search)).toEqual(expected);
  });

  it("accepts exactly the detachable panels", () => {
    const accepted = ["projects", "context", "work", "tickets", "agents", "templates", "skills", "permissions", "memory", "git"].filter(
      (p) => acceptedPanel(`?panel=${p}`) !== null,
    );
    expect(accepted).toEqual(["context", "work", "tickets", "agents", "templates", "skills", "permissions", "memory", "git"]);
  });
});

describe("start", () => {
  // The remote page's shell is a chunk the page fetches as it starts.
  beforeAll(() => import("./web/WebShell"));

  it("stops with an error when the page has no root element", () => {
    const page = document.implementation.createHTMLDocument("Kavo");
    expect(() => start({ transport: "orvel", document: page, search: "" })).toThrow("missing #root element");
  });

  it.each([
    ["orvel", "?panel=git", "view-window-root"],
    ["orvel", "", "desktop-root"],
    ["http", "", "web-shell"],
  ] as const)("publishes %s and renders one root for %j under the provider", async (transport, search, testId) => {
    const host = document.createElement("div");
    host.id = "root";
    document.body.append(host);
    const { gateways } = createFakeGateways();
    let started!: ReturnType<typeof start>;
    await act(async () => {
      started = start({ transport, document, search, gateways });
    });
    expect(window.__KAVO_TRANSPORT__).toBe(transport);
    await waitFor(() => expect(host.querySelectorAll(`[data-testid=${testId}]`)).toHaveLength(1));
    act(() => started.root.unmount());
    host.remove();
  });
});

describe("gateway provider", () => {
  function Members() {
    return <p>{Object.keys(useGateways()).join(",")}</p>;
  }

  it("hands views the given set", () => {
    const { gateways } = createFakeGateways();
    render(
      <DIProvider gateways={gateways}>
        <Members />
      </DIProvider>,
    );
    expect(screen.getByText(/system/).textContent).toBe(GATEWAY_MEMBERS.join(","));
    expect(GATEWAY_MEMBERS).toHaveLength(24);
  });

  it("builds the desktop set when none is given", () => {
    render(
      <DIProvider>
        <Members />
      </DIProvider>,
    );
    expect(screen.getByText(/system/).textContent).toBe(GATEWAY_MEMBERS.join(","));
  });

  it("refuses a view outside any provider", () => {
    expect(() => render(<Members />)).toThrow("useGateways must be used within a <DIProvider>");
  });
});
