import { forwardRef, type HTMLAttributes } from "react";
import { Info, TriangleAlert } from "lucide-react";
import { mergeClassNames } from "../../lib/classNames";

export type AlertVariant = "info" | "warning";

const variantClasses: Record<AlertVariant, string> = {
  info: "border-info/50 bg-info/10 text-info",
  warning: "border-warning/50 bg-warning/10 text-warning",
};

export interface AlertProps extends HTMLAttributes<HTMLDivElement> {
  variant?: AlertVariant;
}

export const Alert = forwardRef<HTMLDivElement, AlertProps>(({ variant = "info", className, children, ...props }, ref) => {
  const Icon = variant === "warning" ? TriangleAlert : Info;
  return (
    <div
      ref={ref}
      role="alert"
      className={mergeClassNames("relative w-full rounded-lg border p-3 pl-9", variantClasses[variant], className)}
      {...props}
    >
      <Icon className="absolute left-3 top-3 h-3.5 w-3.5" aria-hidden="true" />
      {children}
    </div>
  );
});
Alert.displayName = "Alert";

export const AlertDescription = forwardRef<HTMLDivElement, HTMLAttributes<HTMLDivElement>>(
  ({ className, ...props }, ref) => (
    <div ref={ref} className={mergeClassNames("text-xs [&_p]:leading-relaxed", className)} {...props} />
  ),
);
AlertDescription.displayName = "AlertDescription";
