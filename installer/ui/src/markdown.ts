// The licence and privacy texts are small Markdown files; this turns one into
// the HTML of the legal box. The text is escaped first, so nothing in the file
// is ever taken as markup of its own, and only headings, strong, emphasis,
// hyphen lists, paragraphs and line breaks are recognised. A line ends at a
// line feed or a carriage return; no pattern reaches across one.
const lineStart = "(?<![^\\r\\n])";

const steps: Array<[RegExp, string]> = [
  [/&/g, "&amp;"],
  [/</g, "&lt;"],
  [/>/g, "&gt;"],
  [new RegExp(lineStart + "### ([^\\r\\n]+)", "g"), "<h3>$1</h3>"],
  [new RegExp(lineStart + "## ([^\\r\\n]+)", "g"), "<h2>$1</h2>"],
  [new RegExp(lineStart + "# ([^\\r\\n]+)", "g"), "<h1>$1</h1>"],
  [/\*\*([^\r\n]+?)\*\*/g, "<strong>$1</strong>"],
  [/\*([^\r\n]+?)\*/g, "<em>$1</em>"],
  [new RegExp(lineStart + "- ([^\\r\\n]+)", "g"), "<li>$1</li>"],
  // A run of items, each with the line feed after it, is one list; an item
  // followed by anything else (a carriage return, the end) closes its list.
  [/(?:<li>[^\r\n]*<\/li>\n?)+/g, "<ul>$&</ul>"],
  [/\n\n/g, "</p><p>"],
  [/\n/g, "<br>"],
];

export function renderLegalText(text: string): string {
  let html = text;
  for (const [pattern, replacement] of steps) html = html.replace(pattern, replacement);
  return "<p>" + html + "</p>";
}
