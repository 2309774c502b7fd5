import { ArrowRight, Globe, type LucideIcon } from "lucide-react";
import { Badge, Card, CardContent } from "../../components/ui";
import { mergeClassNames } from "../../lib/classNames";
import { formatDate } from "../../lib/format";
import type { SiteInfo } from "../../lib/types";

export type TrendType = "success" | "warning" | "neutral";

const trendColour: Record<TrendType, string> = {
  success: "text-success",
  warning: "text-warning",
  neutral: "text-muted-foreground",
};

export interface StatCardProps {
  title: string;
  value: number;
  icon: LucideIcon;
  trend?: string;
  trendType?: TrendType;
}

export function StatCard({ title, value, icon: Icon, trend, trendType = "neutral" }: StatCardProps) {
  return (
    <Card data-testid="stat-card">
      <CardContent className="pt-3">
        <div className="flex items-center gap-3">
          <div className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md bg-primary/10">
            <Icon className="h-4 w-4 text-primary" aria-hidden="true" />
          </div>
          <div className="min-w-0">
            <p data-testid="stat-value" className="text-xl font-bold">
              {value}
            </p>
            <p data-testid="stat-title" className="truncate text-[11px] text-muted-foreground">
              {title}
            </p>
          </div>
        </div>
        {trend && (
          <p data-testid="stat-trend" data-trend={trendType} className={mergeClassNames("mt-2 text-2xs", trendColour[trendType])}>
            {trend}
          </p>
        )}
      </CardContent>
    </Card>
  );
}

export interface QuickActionProps {
  icon: LucideIcon;
  title: string;
  description: string;
  onClick: () => void;
}

export function QuickAction({ icon: Icon, title, description, onClick }: QuickActionProps) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="group flex w-full items-center gap-3 rounded-md border p-2 text-left transition-colors hover:bg-accent"
    >
      <div className="flex h-7 w-7 shrink-0 items-center justify-center rounded-md bg-muted">
        <Icon className="h-3.5 w-3.5 text-muted-foreground group-hover:text-primary" aria-hidden="true" />
      </div>
      <div className="min-w-0 flex-1">
        <p className="text-xs font-medium">{title}</p>
        <p className="truncate text-2xs text-muted-foreground">{description}</p>
      </div>
      <ArrowRight
        className="h-3.5 w-3.5 text-muted-foreground transition-transform group-hover:translate-x-0.5 group-hover:text-primary"
        aria-hidden="true"
      />
    </button>
  );
}

export function RecentSiteRow({ site, onClick }: { site: SiteInfo; onClick: () => void }) {
  return (
    <button
      type="button"
      data-testid="recent-site"
      onClick={onClick}
      className="flex w-full items-center justify-between gap-3 rounded-md p-2 text-left transition-colors hover:bg-muted/50"
    >
      <div className="flex min-w-0 items-center gap-2">
        <div className="flex h-6 w-6 shrink-0 items-center justify-center rounded-md bg-muted">
          <Globe className="h-3 w-3 text-muted-foreground" aria-hidden="true" />
        </div>
        <div className="min-w-0">
          <p className="truncate text-xs font-medium">{site.name}</p>
          <p className="text-2xs text-muted-foreground">{`${site.post_count} posts`}</p>
        </div>
      </div>
      {site.last_crawl_at ? (
        <Badge variant="success">{formatDate(site.last_crawl_at)}</Badge>
      ) : (
        <Badge variant="warning">Not crawled</Badge>
      )}
    </button>
  );
}

export interface GettingStartedStepProps {
  number: number;
  title: string;
  description: string;
  done: boolean;
}

export function GettingStartedStep({ number, title, description, done }: GettingStartedStepProps) {
  return (
    <div data-testid="getting-started-step" className="flex items-start gap-3">
      <div
        className={mergeClassNames(
          "flex h-6 w-6 shrink-0 items-center justify-center rounded-full text-xs font-semibold",
          done ? "bg-success/10 text-success" : "bg-muted text-muted-foreground",
        )}
      >
        {done ? "✓" : number}
      </div>
      <div>
        <p className="text-xs font-medium">{title}</p>
        <p className="text-2xs text-muted-foreground">{description}</p>
      </div>
    </div>
  );
}
