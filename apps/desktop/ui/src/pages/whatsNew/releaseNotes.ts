// Release notes are Markdown-like text from the release service. Every character that could start
// markup is escaped first, so the only elements in the result are the ones made below, and links
// lead only to https addresses (which the link opener hands to the browser).

function escapeHtml(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#039;");
}

export function renderReleaseNotes(notes: string): string {
  return (
    escapeHtml(notes.replace(/\r\n?/g, "\n"))
      .replace(/^### (.+)$/gm, '<h4 class="font-semibold text-foreground mt-3 mb-1">$1</h4>')
      .replace(/^## (.+)$/gm, '<h3 class="font-semibold text-foreground mt-4 mb-2">$1</h3>')
      .replace(/\*\*(.+?)\*\*/g, "<strong>$1</strong>")
      .replace(/^- (.+)$/gm, '<li class="ml-4">$1</li>')
      .replace(/(?:^<li class="ml-4">.*<\/li>(?:\n|$))+/gm, (run) => `<ul class="list-disc space-y-1 my-2">${run}</ul>`)
      // The address stops at white space or at a character of the markup made above, so it can
      // never run into another element or out of its attribute.
      .replace(
        /\[([^\]]+)\]\((https:\/\/[^)\s<>"]+)\)/g,
        '<a href="$2" target="_blank" rel="noopener noreferrer" class="text-purple-500 hover:underline">$1</a>',
      )
      .replace(/\n\n/g, '</p><p class="my-2">')
      .replace(/\n/g, "<br>")
  );
}
