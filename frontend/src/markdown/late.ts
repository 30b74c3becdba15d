// Markdown's parser (react-markdown, remark-gfm) in a chunk of its own: only
// the editors' previews show Markdown.
import { lateModule } from "../lib/lateModule";

export const markdownPreview = lateModule(() => import("./MarkdownPreview"));
