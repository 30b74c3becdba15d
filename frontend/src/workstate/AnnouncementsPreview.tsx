import { useRequesterAnnouncements } from "./AgentActivityProvider";

export function AnnouncementsPreview({
  requester,
  ticketId,
  limit = 3,
}: {
  requester: string;
  ticketId?: string;
  limit?: number;
}) {
  const notes = useRequesterAnnouncements(requester, ticketId);
  if (notes.length === 0) return null;
  return (
    <div data-testid="announcements-preview" className="rounded-md border border-primary/30 bg-primary/10 p-2 text-xs text-primary">
      <div className="mb-1 flex items-center gap-2 font-semibold">
        <span className="inline-block h-2 w-2 animate-pulse rounded-full bg-primary" />
        En attente d'un agent
      </div>
      <ul>
        {notes.slice(-limit).map((note) => (
          <li key={note.seq} title={note.text} className="truncate">
            {note.text}
          </li>
        ))}
      </ul>
    </div>
  );
}
