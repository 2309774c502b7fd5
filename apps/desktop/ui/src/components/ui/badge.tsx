import type { HTMLAttributes } from "react";
import { mergeClassNames } from "../../lib/classNames";

export type BadgeVariant = "default" | "secondary" | "destructive" | "success" | "warning" | "info";

const variantClasses: Record<BadgeVariant, string> = {
  default: "border-primary/20 bg-primary/10 text-primary",
  secondary: "border-transparent bg-secondary text-secondary-foreground",
  destructive: "border-destructive/20 bg-destructive/10 text-destructive",
  success: "border-success/20 bg-success/10 text-success",
  warning: "border-warning/20 bg-warning/10 text-warning",
  info: "border-info/20 bg-info/10 text-info",
};

export interface BadgeProps extends HTMLAttributes<HTMLDivElement> {
  variant?: BadgeVariant;
}

export function Badge({ variant = "default", className, ...props }: BadgeProps) {
  return (
    <div
      className={mergeClassNames(
        "inline-flex items-center gap-1 rounded-full border px-2 py-px text-[11px] font-medium",
        variantClasses[variant],
        className,
      )}
      {...props}
    />
  );
}
