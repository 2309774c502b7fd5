import { RotateCcw, Sparkles, Trash2 } from "lucide-react";
import { DropdownMenu, DropdownMenuItem, DropdownMenuSeparator } from "../../components/ui";
import type { SiteInfo, SyncProgress } from "../../lib/types";

export interface SiteRowActions {
  analyze: () => void;
  remove: () => void;
  reset: () => void;
  viewPosts: () => void;
  viewOpportunities: () => void;
}

// What a table row and a card are given by the page.
export interface SiteViewProps {
  site: SiteInfo;
  syncing: boolean;
  progress: SyncProgress | null;
  actions: SiteRowActions;
}

export interface SiteMenuProps {
  site: SiteInfo;
  syncing: boolean;
  offerOpportunities: boolean;
  actions: SiteRowActions;
}

export function SiteMenu({ site, syncing, offerOpportunities, actions }: SiteMenuProps) {
  return (
    <DropdownMenu iconSize="sm">
      {offerOpportunities && (
        <DropdownMenuItem onClick={actions.viewOpportunities}>
          <Sparkles className="h-3.5 w-3.5" aria-hidden="true" />
          View Opportunities
        </DropdownMenuItem>
      )}
      <DropdownMenuItem onClick={actions.reset} disabled={syncing || site.post_count === 0}>
        <RotateCcw className="h-3.5 w-3.5" aria-hidden="true" />
        Reset Data
      </DropdownMenuItem>
      <DropdownMenuSeparator />
      <DropdownMenuItem variant="destructive" onClick={actions.remove} disabled={syncing}>
        <Trash2 className="h-3.5 w-3.5" aria-hidden="true" />
        Delete Site
      </DropdownMenuItem>
    </DropdownMenu>
  );
}
