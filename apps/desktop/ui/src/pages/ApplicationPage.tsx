import { useState } from "react";
import { useMutation, useQuery } from "@tanstack/react-query";
import { Download, Link } from "lucide-react";
import { Badge, Button, Card, CardContent, CardHeader, CardTitle, PageHeader, Skeleton } from "../components/ui";
import { check_for_updates, get_app_version, install_update } from "../lib/backend";
import type { UpdateInfo } from "../lib/types";
import { queryKeys } from "../app/queryClient";
import { failureToast, useToast } from "../app/toast";
import { PageBody } from "./PageBody";
import { PACKAGE_MANAGER_HINT } from "./UpdateCard";

const STORAGE_OVERVIEW = [
  { label: "Database", description: "Sites & opportunities", badge: "SQLite" },
  { label: "Vectors", description: "Semantic embeddings", badge: "OmbrelDB" },
  { label: "Secrets", description: "API credentials", badge: "Keychain" },
] as const;

export function ApplicationPage() {
  return (
    <PageBody pageId="settings-app">
      <PageHeader title="Application" description="Check for software updates and install them" />
      <VersionCard />
    </PageBody>
  );
}

export function VersionCard() {
  const toast = useToast();
  const version = useQuery({ queryKey: queryKeys.appVersion(), queryFn: get_app_version });
  // A failed check keeps the earlier result.
  const [checkResult, setCheckResult] = useState<UpdateInfo | null>(null);

  const check = useMutation({
    mutationFn: check_for_updates,
    onSuccess: (info) => {
      setCheckResult(info);
      if (info.available) toast.success("Update Available", `Version ${info.latest_version ?? ""} is available`);
      else toast.success("Up to Date", "You have the latest version");
    },
    onError: failureToast(toast, "Check Failed"),
  });
  const installation = useMutation({
    mutationFn: install_update,
    onMutate: () => toast.success("Downloading Update", "Downloading and installing update..."),
    onError: failureToast(toast, "Update Failed"),
  });
  const checking = check.isPending;
  // On success the application restarts; the card stays busy until then.
  const installing = installation.isPending || installation.isSuccess;
  const checkUpdates = () => check.mutate();
  const installAndRestart = () => installation.mutate();

  return (
    <div className="space-y-4">
      <Card>
        <CardContent className="space-y-3 p-3">
          <div className="flex items-center justify-between gap-3">
            <div className="flex items-center gap-3">
              <div className="flex h-9 w-9 shrink-0 items-center justify-center rounded-md bg-linear-to-br from-purple-500 to-purple-900 shadow-md shadow-purple-500/20">
                <Link className="h-4 w-4 text-white" aria-hidden="true" />
              </div>
              <div>
                <p className="text-sm font-medium">Orvane</p>
                {version.isPending ? (
                  <Skeleton className="mt-1 h-3 w-12" />
                ) : (
                  <p data-testid="version-text" className="text-xs text-muted-foreground">
                    v{version.data ?? "?"}
                  </p>
                )}
              </div>
            </div>
            <Button
              variant="outline"
              size="sm"
              data-testid="check-updates"
              onClick={checkUpdates}
              loading={checking}
              disabled={installing}
            >
              {!checking && <Download className="h-3.5 w-3.5" aria-hidden="true" />}
              Check Updates
            </Button>
          </div>
          {checkResult &&
            (checkResult.available ? (
              <div
                data-testid="update-panel"
                className="flex items-center justify-between gap-3 rounded-md border border-success/40 bg-success/5 p-3 text-sm"
              >
                <div className="min-w-0">
                  <p>
                    Update available: <span className="font-medium text-success">v{checkResult.latest_version}</span>
                  </p>
                  {checkResult.release_notes && (
                    <p className="line-clamp-2 whitespace-pre-line text-xs text-muted-foreground">
                      {checkResult.release_notes}
                    </p>
                  )}
                </div>
                {checkResult.can_install !== false ? (
                  <Button size="sm" onClick={installAndRestart} loading={installing}>
                    {installing ? "Installing..." : "Install & Restart"}
                  </Button>
                ) : (
                  <p data-testid="package-manager-hint" className="max-w-48 shrink-0 text-xs text-muted-foreground">
                    {PACKAGE_MANAGER_HINT}
                  </p>
                )}
              </div>
            ) : (
              <div data-testid="update-panel" className="rounded-md bg-muted p-3 text-sm text-muted-foreground">
                You have the latest version
              </div>
            ))}
        </CardContent>
      </Card>
      <Card>
        <CardHeader>
          <CardTitle className="text-sm">Storage</CardTitle>
        </CardHeader>
        <CardContent className="space-y-2">
          {STORAGE_OVERVIEW.map((row) => (
            <div key={row.label} className="flex items-center justify-between rounded-md bg-muted/50 p-3">
              <div>
                <p className="text-sm font-medium">{row.label}</p>
                <p className="text-xs text-muted-foreground">{row.description}</p>
              </div>
              <Badge variant="secondary">{row.badge}</Badge>
            </div>
          ))}
        </CardContent>
      </Card>
    </div>
  );
}
