// A labelled field without an explicit id takes its label, lower-cased, with white space runs as "-".
export function fieldId(id: string | undefined, label: string | undefined): string | undefined {
  if (id) return id;
  if (!label) return undefined;
  return label.toLowerCase().replace(/\s+/g, "-");
}
