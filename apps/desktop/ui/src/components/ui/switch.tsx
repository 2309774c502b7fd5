import { forwardRef, useId, type ButtonHTMLAttributes } from "react";
import { mergeClassNames } from "../../lib/classNames";

export interface SwitchProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "onChange"> {
  checked?: boolean;
  onCheckedChange?: (checked: boolean) => void;
  label?: string;
}

// Holds no state: a click asks the caller to flip `checked`.
export const Switch = forwardRef<HTMLButtonElement, SwitchProps>(
  ({ checked = false, onCheckedChange, label, disabled, id, className, ...props }, ref) => {
    const generatedId = useId();
    const switchId = id ?? generatedId;
    const control = (
      <button
        ref={ref}
        id={switchId}
        type="button"
        role="switch"
        aria-checked={checked}
        disabled={disabled}
        onClick={() => {
          if (!disabled) onCheckedChange?.(!checked);
        }}
        className={mergeClassNames(
          "inline-flex h-4 w-7 shrink-0 items-center rounded-full transition-colors",
          "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring",
          "disabled:cursor-not-allowed disabled:opacity-50",
          checked ? "bg-primary" : "bg-input",
          className,
        )}
        {...props}
      >
        <span
          className={mergeClassNames(
            "pointer-events-none block h-3 w-3 rounded-full bg-background shadow transition-transform",
            checked ? "translate-x-3.5" : "translate-x-0.5",
          )}
        />
      </button>
    );
    if (!label) return control;
    return (
      <div className="flex items-center gap-3">
        <label htmlFor={switchId} className="text-xs font-medium">
          {label}
        </label>
        {control}
      </div>
    );
  },
);
Switch.displayName = "Switch";
