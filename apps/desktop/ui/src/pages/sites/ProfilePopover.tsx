import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import type { SiteProfileInfo } from "../../lib/types";

// Leaving the block closes the popover after a short grace, so the pointer can cross over to it.
const CLOSE_GRACE_MS = 120;

function titleCaseWords(text: string): string {
  return text.replace(/(^|\s)(\S)/g, (_m, space: string, first: string) => space + first.toUpperCase());
}

export interface ProfileHoverProps {
  profile: SiteProfileInfo | null | undefined;
  className?: string;
  children?: ReactNode;
}

export function ProfileHover({ profile, className, children }: ProfileHoverProps) {
  const blockRef = useRef<HTMLDivElement>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [position, setPosition] = useState<{ top: number; left: number } | null>(null);

  const cancelClose = () => {
    if (closeTimer.current !== undefined) clearTimeout(closeTimer.current);
    closeTimer.current = undefined;
  };
  const scheduleClose = () => {
    cancelClose();
    closeTimer.current = setTimeout(() => setPosition(null), CLOSE_GRACE_MS);
  };
  useEffect(() => cancelClose, []);

  const open = () => {
    cancelClose();
    if (!profile || position || !blockRef.current) return;
    const rect = blockRef.current.getBoundingClientRect();
    setPosition({ top: rect.bottom + 4, left: rect.left });
  };

  return (
    <div ref={blockRef} className={className} onMouseEnter={open} onMouseLeave={scheduleClose}>
      {children}
      {position &&
        profile &&
        createPortal(
          <div
            data-testid="profile-popover"
            role="tooltip"
            style={{ top: position.top, left: position.left }}
            onMouseEnter={cancelClose}
            onMouseLeave={scheduleClose}
            className="fixed z-50 w-64 rounded-md border bg-popover p-3 text-xs text-popover-foreground shadow-md"
          >
            <ProfileRows profile={profile} />
          </div>,
          document.body,
        )}
    </div>
  );
}

function ProfileRows({ profile }: { profile: SiteProfileInfo }) {
  const rows: [string, string][] = [["Type", titleCaseWords(profile.detected_type)]];
  if (profile.niche) rows.push(["Niche", profile.niche]);
  if (profile.audience) rows.push(["Audience", profile.audience]);
  if (profile.tone) rows.push(["Tone", profile.tone]);
  return (
    <div className="space-y-1.5">
      {rows.map(([label, value]) => (
        <div key={label} data-testid="profile-row" className="flex gap-2">
          <span className="w-16 shrink-0 text-muted-foreground">{label}</span>
          <span className="min-w-0 break-words">{value}</span>
        </div>
      ))}
      {!!profile.ai_confidence && (
        <div data-testid="profile-row" className="mt-2 flex gap-2 border-t pt-2">
          <span className="w-16 shrink-0 text-muted-foreground">AI Confidence</span>
          <span>{`${Math.round(profile.ai_confidence * 100)}%`}</span>
        </div>
      )}
    </div>
  );
}
