import { extendTailwindMerge } from "tailwind-merge";

export type ClassPart = string | number | null | undefined | false | ClassPart[] | Record<string, unknown>;

// Theme additions that the conflict resolver must know to group correctly.
const mergeConflicts = extendTailwindMerge({
  extend: {
    theme: {
      shadow: ["soft"],
      text: ["2xs"],
    },
  },
});

function collect(part: ClassPart, out: string[]): void {
  if (part === null || part === undefined || part === false || part === "") return;
  if (typeof part === "string") {
    out.push(part);
  } else if (typeof part === "number") {
    out.push(String(part));
  } else if (Array.isArray(part)) {
    for (const inner of part) collect(inner, out);
  } else {
    for (const [name, flag] of Object.entries(part)) {
      if (flag) out.push(name);
    }
  }
}

// Joins class-name parts and keeps only the last of conflicting utility classes.
export function mergeClassNames(...parts: ClassPart[]): string {
  const out: string[] = [];
  for (const part of parts) collect(part, out);
  return mergeConflicts(out.join(" "));
}
