// The announcement index: per target agent and mailbox ticket, the short notes
// agents send while they talk to each other. Updates return a new index.

export interface Announcement {
  requester: string;
  target: string;
  ticketId: string;
  text: string;
  atMs: number;
  seq: number;
}

export interface AnnouncementIndex {
  byTarget: ReadonlyMap<string, ReadonlyMap<string, readonly Announcement[]>>;
  nextSeq: number;
}

export const MAX_PER_TICKET = 50;

export const emptyIndex = (): AnnouncementIndex => ({ byTarget: new Map(), nextSeq: 1 });

export function addAnnouncement(index: AnnouncementIndex, note: Omit<Announcement, "seq">): AnnouncementIndex {
  const byTicket = new Map(index.byTarget.get(note.target) ?? []);
  const list = [...(byTicket.get(note.ticketId) ?? []), { ...note, seq: index.nextSeq }];
  byTicket.set(note.ticketId, list.slice(-MAX_PER_TICKET));
  const byTarget = new Map(index.byTarget);
  byTarget.set(note.target, byTicket);
  return { byTarget, nextSeq: index.nextSeq + 1 };
}

export function clearTarget(index: AnnouncementIndex, target: string): AnnouncementIndex {
  if (!index.byTarget.has(target)) return index;
  const byTarget = new Map(index.byTarget);
  byTarget.delete(target);
  return { byTarget, nextSeq: index.nextSeq };
}

const ordered = (notes: Announcement[]) => notes.sort((a, b) => a.atMs - b.atMs || a.seq - b.seq);

export function targetAnnouncements(index: AnnouncementIndex, target: string): Announcement[] {
  return ordered([...(index.byTarget.get(target)?.values() ?? [])].flat());
}

export function requesterAnnouncements(index: AnnouncementIndex, requester: string, ticketId?: string): Announcement[] {
  const found: Announcement[] = [];
  for (const byTicket of index.byTarget.values())
    for (const [ticket, notes] of byTicket)
      if (ticketId === undefined || ticket === ticketId) found.push(...notes.filter((n) => n.requester === requester));
  return ordered(found);
}
