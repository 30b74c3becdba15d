import { describe, expect, it } from "vitest";
import { addAnnouncement, clearTarget, emptyIndex, requesterAnnouncements, targetAnnouncements, type AnnouncementIndex } from "./announcements";

const note = (target: string, ticketId: string, text: string, atMs = 1, requester = "r") => ({ requester, target, ticketId, text, atMs });

function build(notes: ReturnType<typeof note>[]): AnnouncementIndex {
  return notes.reduce(addAnnouncement, emptyIndex());
}

describe("announcement index", () => {
  it("keeps the last 50 per target and ticket; another ticket has its own 50", () => {
    const notes = Array.from({ length: 51 }, (_, i) => note("t", "k1", `n${i}`, i + 1));
    const index = build([...notes, ...Array.from({ length: 50 }, (_, i) => note("t", "k2", `m${i}`, 100 + i))]);
    const all = targetAnnouncements(index, "t");
    expect(all).toHaveLength(100);
    expect(all[0]!.text).toBe("n1");
    expect(index.nextSeq).toBe(102);
  });

  it("orders by time, then arrival", () => {
    const index = build([note("t", "a", "late", 5), note("t", "b", "first", 2), note("t", "a", "second", 2)]);
    expect(targetAnnouncements(index, "t").map((n) => n.text)).toEqual(["first", "second", "late"]);
  });

  it("clears a target without touching the sequence or what it sent to others", () => {
    const index = build([note("x", "k", "to x", 1, "y"), note("y", "k", "to y", 2, "x")]);
    const cleared = clearTarget(index, "x");
    expect(targetAnnouncements(cleared, "x")).toEqual([]);
    expect(requesterAnnouncements(cleared, "x").map((n) => n.text)).toEqual(["to y"]);
    expect(cleared.nextSeq).toBe(index.nextSeq);
  });

  it("never changes an index in place", () => {
    const before = build([note("t", "k", "a")]);
    const after = addAnnouncement(before, note("t", "k", "b"));
    expect(targetAnnouncements(before, "t")).toHaveLength(1);
    expect(targetAnnouncements(after, "t")).toHaveLength(2);
  });

  it("filters a requester's announcements by ticket when one is given", () => {
    const index = build([note("a", "k1", "one", 1, "me"), note("b", "k2", "two", 2, "me"), note("b", "k2", "other", 3, "you")]);
    expect(requesterAnnouncements(index, "me").map((n) => n.text)).toEqual(["one", "two"]);
    expect(requesterAnnouncements(index, "me", "k2").map((n) => n.text)).toEqual(["two"]);
  });
});
