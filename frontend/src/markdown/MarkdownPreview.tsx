// Previews of user and agent Markdown. Raw HTML is dropped and link and image
// addresses pass react-markdown's own URL filter, so a preview runs no script.
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";

const PLUGINS = [remarkGfm];

export function MarkdownPreview({ content }: { content: string }) {
  if (!content.trim()) return <p className="text-sm italic text-muted">Nothing to preview yet.</p>;
  return (
    <div className="markdown-preview text-sm" data-testid="markdown-preview">
      <Markdown remarkPlugins={PLUGINS} skipHtml>
        {content}
      </Markdown>
    </div>
  );
}
