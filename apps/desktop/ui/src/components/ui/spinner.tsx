import { mergeClassNames } from "../../lib/classNames";

// The kit's busy indicator: a 16px spinning ring in the current text colour.
export function Spinner({ className }: { className?: string }) {
  return (
    <span
      aria-hidden="true"
      data-spinner=""
      className={mergeClassNames(
        "inline-block h-4 w-4 shrink-0 animate-spin rounded-full border-2 border-current border-t-transparent",
        className,
      )}
    />
  );
}
