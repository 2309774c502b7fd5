import { forwardRef, type HTMLAttributes } from "react";
import { mergeClassNames } from "../../lib/classNames";

export const Separator = forwardRef<HTMLDivElement, HTMLAttributes<HTMLDivElement>>(({ className, ...props }, ref) => (
  <div ref={ref} role="none" className={mergeClassNames("h-px w-full shrink-0 bg-border", className)} {...props} />
));
Separator.displayName = "Separator";
