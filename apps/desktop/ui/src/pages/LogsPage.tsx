import { RefreshCw } from "lucide-react";
import { NotYetAvailable } from "./NotYetAvailable";
import { PageBody } from "./PageBody";

// This page has no page header: it starts with its card.
export function LogsPage() {
  return (
    <PageBody pageId="settings-logs">
      <NotYetAvailable icon={RefreshCw} title="Logs" />
    </PageBody>
  );
}
