import { Badge, Progress } from "../../components/ui";
import type { ProcessingStatus, SiteInfo, SyncProgress } from "../../lib/types";
import { isReady } from "./siteQueries";
import { stepLabel } from "./syncFollowing";

export interface SiteStatusProps {
  site: SiteInfo;
  syncing: boolean;
  progress: SyncProgress | null;
  status: ProcessingStatus | undefined;
}

// The first rule that applies: live progress, a sync not yet reporting, ready, still processing, nothing, new.
export function SiteStatusCell({ site, syncing, progress, status }: SiteStatusProps) {
  if (syncing && progress) {
    return (
      <div data-testid="site-status" className="space-y-1">
        <p className="text-xs text-primary">{stepLabel(progress.step)}</p>
        <Progress size="sm" value={progress.current} max={progress.total || 1} />
      </div>
    );
  }
  if (syncing) {
    return (
      <div data-testid="site-status" className="space-y-1">
        <p className="text-xs text-primary">Starting...</p>
        <Progress size="sm" value={0} max={1} className="animate-pulse" />
      </div>
    );
  }
  if (isReady(status)) {
    return (
      <div data-testid="site-status">
        <Badge variant="success">Ready</Badge>
      </div>
    );
  }
  if (site.post_count > 0) {
    return (
      <div data-testid="site-status">{status && !status.is_fully_embedded && <Badge variant="warning">Processing</Badge>}</div>
    );
  }
  return (
    <div data-testid="site-status">
      <Badge variant="secondary">New</Badge>
    </div>
  );
}
