import { describe, expect, it } from "vitest";
import { act, render, screen } from "@testing-library/react";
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
  it("stops with an error when the page has no root element", () => {
    const page = document.implementation.createHTMLDocument("Kavo");
    expect(() => start({ transport: "orvel", document: page, search: "" })).toThrow("missing #root element");
  });

  it("publishes the transport and renders one root under the provider", async () => {
    const host = document.createElement("div");
    host.id = "root";
    document.body.append(host);
    const { gateways } = createFakeGateways();
    let started!: ReturnType<typeof start>;
    await act(async () => {
      started = start({ transport: "orvel", document, search: "?panel=git", gateways });
    });
    expect(window.__KAVO_TRANSPORT__).toBe("orvel");
    expect(host.querySelectorAll("[data-testid=stand-in-root]")).toHaveLength(1);
    expect(host.querySelector("[data-testid=stand-in-root]")!.getAttribute("data-root")).toBe("panel");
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
