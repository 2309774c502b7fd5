import { useState } from "react";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { CircleCheckBig, RefreshCw, Send, Trash2 } from "lucide-react";
import {
  Button,
  Card,
  CardContent,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  Switch,
} from "../components/ui";
import { clear_logs, get_logs, send_diagnostic_logs } from "../lib/backend";
import { mergeClassNames } from "../lib/classNames";
import { formatTime } from "../lib/format";
import type { LogEntry } from "../lib/types";
import { queryKeys } from "../app/queryClient";
import { failureToast, useToast } from "../app/toast";
import { PageBody } from "./PageBody";

export const LOGS_REFRESH_MS = 2_000;
export const LOGS_COUNT = 200;

// What the upload carries, so the consent names all of it.
export const SHARED_ITEMS = [
  "Application logs (every entry the log buffer holds, up to 5,000)",
  "App version and operating system",
  "AI provider name, chat and embedding models, and number of sites",
  "Each site's name, post and chunk counts, and last crawl time",
] as const;

const LEVEL_COLOURS: Record<string, string> = {
  ERROR: "text-destructive",
  WARN: "text-warning",
  INFO: "text-primary",
  DEBUG: "text-muted-foreground",
};

export function levelColour(level: string): string {
  return Object.hasOwn(LEVEL_COLOURS, level) ? LEVEL_COLOURS[level] : "text-muted-foreground";
}

// The last "::"-separated part of a module path.
export function shortTarget(target: string): string {
  const parts = target.split("::");
  return parts[parts.length - 1];
}

// This page has no page header: it starts with its card.
export function LogsPage() {
  const client = useQueryClient();
  const toast = useToast();
  const [autoRefresh, setAutoRefresh] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);

  const logs = useQuery({
    queryKey: queryKeys.logs(),
    queryFn: () => get_logs(LOGS_COUNT),
    // The query cache skips these turns while the window is hidden.
    refetchInterval: autoRefresh ? LOGS_REFRESH_MS : false,
  });
  const entries = logs.data?.entries ?? [];

  const clearing = useMutation({
    mutationFn: clear_logs,
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: queryKeys.logs() });
      toast.success("Cleared", "Logs cleared");
    },
    onError: failureToast(toast, "Clear Failed"),
  });

  const upload = useMutation({
    mutationFn: send_diagnostic_logs,
    onSuccess: (reply) => {
      if (reply.success) toast.success("Logs Sent", `Diagnostic report sent (ID: ${(reply.id ?? "").slice(0, 8)})`);
      else toast.error("Send Failed", reply.error || "Failed to send logs");
    },
    onError: failureToast(toast, "Send Failed"),
  });
  const sending = upload.isPending;

  const send = () => {
    setDialogOpen(false);
    upload.mutate();
  };

  return (
    <PageBody pageId="settings-logs">
      <Card>
        <CardContent className="space-y-3 p-3">
          <div className="flex items-center justify-between">
            <p data-testid="logs-count" className="text-xs text-muted-foreground">
              {`${logs.data?.total_count ?? 0} entries`}
            </p>
            <div className="flex items-center gap-2">
              <Switch label="Auto" checked={autoRefresh} onCheckedChange={setAutoRefresh} />
              <Button variant="ghost" size="sm" className="w-7 px-0" aria-label="Refresh logs" onClick={() => void logs.refetch()}>
                <RefreshCw className="h-3.5 w-3.5" aria-hidden="true" />
              </Button>
              <Button variant="ghost" size="sm" className="w-7 px-0" aria-label="Clear logs" onClick={() => clearing.mutate()}>
                <Trash2 className="h-3.5 w-3.5" aria-hidden="true" />
              </Button>
            </div>
          </div>

          <div className="rounded-md border bg-muted/30 font-mono text-[10px]">
            {logs.isPending ? (
              <div className="flex justify-center py-8" data-testid="logs-loading">
                <RefreshCw className="h-4 w-4 animate-spin text-muted-foreground" aria-hidden="true" />
              </div>
            ) : entries.length === 0 ? (
              <p className="py-8 text-center text-muted-foreground">No logs</p>
            ) : (
              <div data-testid="logs-list" className="scrollbar-thin max-h-[500px] overflow-y-auto py-1">
                {entries.map((entry, i) => (
                  <LogLine key={i} entry={entry} />
                ))}
              </div>
            )}
          </div>

          <div className="flex justify-end">
            <Button
              variant="outline"
              size="sm"
              onClick={() => setDialogOpen(true)}
              disabled={entries.length === 0}
              loading={sending}
            >
              {!sending && <Send className="h-3.5 w-3.5" aria-hidden="true" />}
              Send to Support
            </Button>
          </div>
        </CardContent>
      </Card>

      <Dialog open={dialogOpen} onOpenChange={setDialogOpen}>
        <DialogContent onClose={() => setDialogOpen(false)}>
          <DialogHeader>
            <DialogTitle>Send Diagnostic Logs</DialogTitle>
            <DialogDescription>This will share the following with Orvane support:</DialogDescription>
          </DialogHeader>
          <div className="space-y-2 px-4 py-2">
            <ul className="space-y-1.5 text-sm" data-testid="shared-items">
              {SHARED_ITEMS.map((item) => (
                <li key={item} className="flex items-start gap-2">
                  <CircleCheckBig className="mt-0.5 h-3.5 w-3.5 shrink-0 text-green-600" aria-hidden="true" />
                  {item}
                </li>
              ))}
            </ul>
            <p className="text-xs text-muted-foreground">No API keys, passwords, or site content will be shared.</p>
          </div>
          <DialogFooter>
            <Button variant="outline" size="sm" onClick={() => setDialogOpen(false)}>
              Cancel
            </Button>
            <Button size="sm" onClick={send}>
              <Send className="h-3.5 w-3.5" aria-hidden="true" />
              Send Logs
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </PageBody>
  );
}

function LogLine({ entry }: { entry: LogEntry }) {
  return (
    <div data-testid="log-line" className="flex gap-2 px-2 py-px hover:bg-muted/60">
      <span data-testid="log-time" className="w-16 shrink-0 text-muted-foreground">
        {formatTime(entry.timestamp)}
      </span>
      <span data-testid="log-level" data-colour={levelColour(entry.level)} className={mergeClassNames("w-7 shrink-0", levelColour(entry.level))}>
        {entry.level.slice(0, 3)}
      </span>
      <span data-testid="log-target" className="w-24 shrink-0 truncate text-muted-foreground">
        {shortTarget(entry.target)}
      </span>
      <span data-testid="log-message" className="min-w-0 flex-1 truncate">
        {entry.message}
      </span>
    </div>
  );
}
