import { useMutation } from "@tanstack/react-query";
import { CircleCheck, CircleMinus, CircleX, Clock, Play, type LucideIcon } from "lucide-react";
import { Button, Card, CardContent, PageHeader } from "../components/ui";
import { run_diagnostics } from "../lib/backend";
import { mergeClassNames } from "../lib/classNames";
import type { DiagnosticCheck } from "../lib/types";
import { failureToast, useToast } from "../app/toast";
import { PageBody } from "./PageBody";

const STATUS_STYLES: Record<string, { icon: LucideIcon; colour: string; background: string }> = {
  pass: { icon: CircleCheck, colour: "text-success", background: "bg-success/10" },
  fail: { icon: CircleX, colour: "text-destructive", background: "bg-destructive/10" },
  skip: { icon: CircleMinus, colour: "text-muted-foreground", background: "bg-muted" },
};

// Below a second in milliseconds (850ms), from a second on in seconds with one decimal (1.2s).
export function formatDuration(ms: number): string {
  if (ms < 1000) return `${ms}ms`;
  return `${(Math.round(ms / 100) / 10).toFixed(1)}s`;
}

export function issuesText(failed: number): string {
  return `${failed} ${failed === 1 ? "check" : "checks"} failed`;
}

export function DiagnosticsPage() {
  const toast = useToast();
  // A new run drops the last result; a failed run leaves none.
  const diagnostics = useMutation({
    mutationFn: run_diagnostics,
    onSuccess: (r) => {
      if (r.failed === 0) toast.success("All Checks Passed", `${r.passed} passed, ${r.skipped} skipped`);
      else toast.error("Issues Found", issuesText(r.failed));
    },
    onError: failureToast(toast, "Diagnostics Failed"),
  });
  const running = diagnostics.isPending;
  const result = diagnostics.data;

  return (
    <PageBody pageId="settings-diagnostics">
      <PageHeader title="Diagnostics" description="Test your AI provider, vector store, and WordPress connections" />
      <Card>
        <CardContent className="flex items-center justify-between gap-4 pt-4">
          <div>
            <p className="text-sm font-medium">System Health Check</p>
            <p className="text-sm text-muted-foreground">Tests all configured services. Uses a small amount of API credits for AI checks.</p>
          </div>
          <Button onClick={() => diagnostics.mutate()} loading={running}>
            {!running && <Play className="h-3.5 w-3.5" aria-hidden="true" />}
            {running ? "Running..." : "Run Diagnostics"}
          </Button>
        </CardContent>
      </Card>

      {result && (
        <Card data-testid="diagnostics-result">
          <CardContent className="space-y-3 pt-4">
            <div data-testid="tally" className="flex items-center gap-4 border-b pb-3 text-sm font-medium">
              {result.passed > 0 && <TallyItem icon={CircleCheck} colour="text-success" text={`${result.passed} passed`} />}
              {result.failed > 0 && <TallyItem icon={CircleX} colour="text-destructive" text={`${result.failed} failed`} />}
              {result.skipped > 0 && <TallyItem icon={CircleMinus} colour="text-muted-foreground" text={`${result.skipped} skipped`} />}
            </div>
            <div className="space-y-2">
              {result.checks.map((check, i) => (
                <DiagnosticCheckRow key={i} check={check} />
              ))}
            </div>
          </CardContent>
        </Card>
      )}
    </PageBody>
  );
}

function TallyItem({ icon: Icon, colour, text }: { icon: LucideIcon; colour: string; text: string }) {
  return (
    <span data-testid="tally-item" className={mergeClassNames("flex items-center gap-1.5", colour)}>
      <Icon className="h-3.5 w-3.5" aria-hidden="true" />
      {text}
    </span>
  );
}

export function DiagnosticCheckRow({ check }: { check: DiagnosticCheck }) {
  const style = Object.hasOwn(STATUS_STYLES, check.status) ? STATUS_STYLES[check.status] : STATUS_STYLES.skip;
  const Icon = style.icon;
  return (
    <div data-testid="check-row" data-status={check.status} className={mergeClassNames("flex items-center gap-3 rounded-md p-3", style.background)}>
      <Icon className={mergeClassNames("h-4 w-4 shrink-0", style.colour)} aria-hidden="true" />
      <div className="min-w-0 flex-1">
        <p data-testid="check-name" className="text-sm font-medium">
          {check.name}
        </p>
        <p data-testid="check-message" className="truncate text-[11px] text-muted-foreground">
          {check.message}
        </p>
      </div>
      {check.duration_ms > 0 && (
        <span data-testid="check-duration" className="flex shrink-0 items-center gap-1 text-2xs text-muted-foreground">
          <Clock className="h-3 w-3" aria-hidden="true" />
          {formatDuration(check.duration_ms)}
        </span>
      )}
    </div>
  );
}
