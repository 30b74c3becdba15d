import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { Button } from "./Button";
import { ConfirmDialog } from "./ConfirmDialog";
import { Dock } from "./Dock";
import { Field } from "./Field";
import { layers } from "./layers";
import { MenuBar, type Menu } from "./MenuBar";
import { Modal } from "./Modal";
import { SelectionSheet } from "./SelectionSheet";
import { TabStrip } from "./TabStrip";
import { TextInput } from "./TextInput";

describe("layers", () => {
  it("stack menus under windows, nested windows and toasts", () => {
    expect(layers).toEqual({ menuDropdown: 40, floatingWindow: 50, floatingWindowNested: 60, toast: 70 });
  });
});

describe("Modal", () => {
  function TwoModals() {
    const [outer, setOuter] = useState(true);
    const [inner, setInner] = useState(false);
    return (
      <>
        <button>page</button>
        <Modal open={outer} title="Outer" onClose={() => setOuter(false)}>
          <button onClick={() => setInner(true)}>open inner</button>
        </Modal>
        <Modal open={inner} title="Inner" onClose={() => setInner(false)}>
          <input aria-label="first" />
          <button>last</button>
        </Modal>
      </>
    );
  }

  it("lets Escape close only the upper modal and gives focus back", () => {
    render(<TwoModals />);
    const opener = screen.getByText("open inner");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "close Outer" }));
    opener.focus();
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "close Inner" }));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Inner" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Outer" })).toBeTruthy();
    expect(document.activeElement).toBe(opener);
  });

  it("cycles Tab within the dialog", () => {
    render(<TwoModals />);
    fireEvent.click(screen.getByText("open inner"));
    const close = screen.getByRole("button", { name: "close Inner" });
    const last = screen.getByText("last");
    last.focus();
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(document, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(last);
  });

  it("keeps the focus on a dialog with nothing focusable", () => {
    render(
      <Modal open title="Empty" onClose={() => {}}>
        text
      </Modal>,
    );
    const dialog = screen.getByRole("dialog");
    // the close button is the only focusable; remove it from the tab order
    screen.getByRole("button").setAttribute("disabled", "");
    fireEvent.keyDown(document, { key: "Tab" });
    expect(document.activeElement).toBe(dialog);
  });

  it("closes on a mouse-down on the backdrop, not on one inside the dialog", () => {
    const onClose = vi.fn();
    render(
      <Modal open title="M" onClose={onClose}>
        body
      </Modal>,
    );
    const dialog = screen.getByRole("dialog");
    fireEvent.mouseDown(dialog);
    fireEvent.mouseUp(dialog.parentElement!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(dialog.parentElement!);
    expect(onClose).toHaveBeenCalledOnce();
    expect(dialog.parentElement!.style.zIndex).toBe("50");
  });

  it("renders nothing while closed", () => {
    render(<Modal open={false} title="M" onClose={() => {}} />);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("ConfirmDialog", () => {
  it("focuses Annuler and cancels on Escape or the backdrop, not on the dialog", () => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    render(<ConfirmDialog title="Supprimer ?" body={"ligne 1\nligne 2"} confirmLabel="Supprimer" danger onConfirm={onConfirm} onCancel={onCancel} />);
    expect(document.activeElement).toBe(screen.getByText("Annuler"));
    fireEvent.click(screen.getByRole("dialog"));
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("dialog").parentElement!);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onCancel).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByText("Supprimer"));
    expect(onConfirm).toHaveBeenCalledOnce();
  });

  it("cannot confirm twice while busy", () => {
    const onConfirm = vi.fn();
    render(<ConfirmDialog title="T" body="b" confirmLabel="OK" busy onConfirm={onConfirm} onCancel={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: /OK/ }));
    expect(onConfirm).not.toHaveBeenCalled();
  });
});

describe("Button", () => {
  it("cannot be clicked while loading and shows its spinner", () => {
    const onClick = vi.fn();
    render(
      <Button loading onClick={onClick}>
        Save
      </Button>,
    );
    const button = screen.getByRole("button", { name: /Save/ });
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
    expect(button.getAttribute("type")).toBe("button");
    expect(screen.getByRole("status", { name: "Loading" })).toBeTruthy();
  });
});

describe("Field", () => {
  it.each([
    ["an error and a hint", "Required", "Up to 40", "Required", true],
    ["only a hint", undefined, "Up to 40", "Up to 40", false],
    ["neither", undefined, undefined, null, false],
  ])("with %s", (_label, error, hint, message, alert) => {
    render(
      <Field label="Name" error={error} hint={hint}>
        {({ id, describedBy }) => <TextInput id={id} aria-describedby={describedBy} invalid={Boolean(error)} />}
      </Field>,
    );
    const input = screen.getByLabelText("Name");
    const describedBy = input.getAttribute("aria-describedby");
    expect(describedBy ? document.getElementById(describedBy)?.textContent : null).toBe(message);
    expect(screen.queryByRole("alert") !== null).toBe(alert);
    expect(input.getAttribute("aria-invalid")).toBe(error ? "true" : null);
  });
});

describe("SelectionSheet", () => {
  it("marks the active entry, ignores disabled ones and closes on Escape", () => {
    const chosen = vi.fn();
    const onClose = vi.fn();
    render(
      <SelectionSheet
        title="Paramètres"
        onClose={onClose}
        entries={[
          { id: "a", label: "Profils IA", active: true, onSelect: () => chosen("a") },
          { id: "d", label: "Déploiement", disabled: true, secondaryLabel: "Desktop uniquement", hint: "Desktop uniquement", onSelect: () => chosen("d") },
        ]}
      />,
    );
    expect(document.activeElement).toBe(screen.getByText("Fermer"));
    fireEvent.click(screen.getByText("Déploiement"));
    fireEvent.click(screen.getByText("Profils IA"));
    expect(chosen.mock.calls).toEqual([["a"]]);
    expect(screen.getByText("Profils IA").closest("button")!.getAttribute("aria-current")).toBe("true");
    expect(screen.getByText("Déploiement").closest("button")!.getAttribute("title")).toBe("Desktop uniquement");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledOnce();
  });
});

describe("MenuBar", () => {
  const selected: string[] = [];
  const menus: Menu[] = [
    {
      id: "file",
      label: "File",
      items: [
        { id: "open", label: "Open", onSelect: () => selected.push("open") },
        { id: "recent", label: "Recent", active: true, submenu: [{ id: "r1", label: "proj-1", onSelect: () => selected.push("r1") }] },
        { id: "off", label: "Disabled", disabled: true, onSelect: () => selected.push("off") },
      ],
    },
    { id: "view", label: "View", items: [{ id: "v", label: "Zoom" }] },
  ];

  it("opens one menu at a time, opens submenus on hover and closes after a choice", () => {
    selected.length = 0;
    render(<MenuBar menus={menus} />);
    fireEvent.click(screen.getByText("File"));
    expect(screen.getByRole("menu", { name: "File" })).toBeTruthy();
    fireEvent.click(screen.getByText("View"));
    expect(screen.queryByRole("menu", { name: "File" })).toBeNull();
    fireEvent.click(screen.getByText("File"));
    expect(screen.getByText("● ▸")).toBeTruthy();
    fireEvent.mouseEnter(screen.getByText("Recent").closest("div")!);
    fireEvent.click(screen.getByText("proj-1"));
    expect(selected).toEqual(["r1"]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("closes on Escape and on a mouse-down outside; disabled items do nothing", () => {
    selected.length = 0;
    render(<MenuBar menus={menus} />);
    fireEvent.click(screen.getByText("File"));
    fireEvent.click(screen.getByText("Disabled"));
    expect(selected).toEqual([]);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(screen.getByText("File"));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("TabStrip", () => {
  it("selects and closes tabs", () => {
    const onSelect = vi.fn();
    const onClose = vi.fn();
    render(<TabStrip items={[{ id: "1", label: "Main" }, { id: "2", label: "Git" }]} value="2" onSelect={onSelect} onClose={onClose} />);
    expect(screen.getByRole("tab", { name: "Git" }).getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByRole("tab", { name: "Main" }));
    fireEvent.click(screen.getByRole("button", { name: "close Main" }));
    expect(onSelect).toHaveBeenCalledWith("1");
    expect(onClose).toHaveBeenCalledWith("1");
  });
});

describe("Dock", () => {
  function dragged(side: "left" | "right", moves: number[], release: number) {
    const onResize = vi.fn();
    render(<Dock side={side} width={340} onResize={onResize} />);
    const bar = screen.getByRole("separator", { name: `resize ${side} dock` });
    fireEvent.pointerDown(bar, { clientX: 1000, pointerId: 1 });
    for (const x of moves) fireEvent.pointerMove(bar, { clientX: 1000 + x, pointerId: 1 });
    fireEvent.pointerUp(bar, { clientX: 1000 + release, pointerId: 1 });
    return onResize.mock.calls.map((c) => c[0]);
  }

  it.each([
    ["left", [500], 500, [720, 720]],
    ["left", [-200], -200, [240, 240]],
    ["left", [30, 60], 60, [370, 400, 400]],
    ["right", [-100], -100, [440, 440]],
    ["right", [100], 100, [240, 240]],
  ] as const)("%s dock moved %j", (side, moves, release, widths) => {
    expect(dragged(side, [...moves], release)).toEqual(widths);
  });
});
