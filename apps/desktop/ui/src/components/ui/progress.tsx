import { mergeClassNames } from "../../lib/classNames";

export function progressPercent(value: number, max: number): number {
  const pct = (value / max) * 100;
  if (!Number.isFinite(pct)) return pct > 0 ? 100 : 0;
  return Math.min(100, Math.max(0, pct));
}

export interface ProgressProps {
  value: number;
  max?: number;
  size?: "sm";
  className?: string;
}

export function Progress({ value, max = 100, size, className }: ProgressProps) {
  const pct = progressPercent(value, max);
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(pct)}
      data-size={size}
      className={mergeClassNames("relative h-1 w-full overflow-hidden rounded-full bg-primary/15", className)}
    >
      <div className="h-full bg-primary transition-[width] duration-500" style={{ width: `${pct}%` }} />
    </div>
  );
}
