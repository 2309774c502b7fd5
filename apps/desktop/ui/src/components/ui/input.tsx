import { forwardRef, type InputHTMLAttributes } from "react";
import { mergeClassNames } from "../../lib/classNames";
import { fieldId } from "./fieldId";

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  label?: string;
}

export const Input = forwardRef<HTMLInputElement, InputProps>(({ label, id, type, className, ...props }, ref) => {
  const inputId = fieldId(id, label);
  return (
    <div className="flex flex-col gap-1.5">
      {label && (
        <label htmlFor={inputId} className="text-xs font-medium">
          {label}
        </label>
      )}
      <input
        ref={ref}
        id={inputId}
        type={type}
        className={mergeClassNames(
          "flex h-8 w-full rounded-md border border-input bg-transparent px-2.5 text-sm transition-colors",
          "placeholder:text-muted-foreground focus-visible:outline-none focus-visible:ring-1 focus-visible:ring-ring",
          "disabled:cursor-not-allowed disabled:opacity-50",
          className,
        )}
        {...props}
      />
    </div>
  );
});
Input.displayName = "Input";
