import { Globe } from "lucide-react";
import { PageHeader } from "../components/ui";
import type { Navigate } from "../app/navigation";
import { NotYetAvailable } from "./NotYetAvailable";
import { PageBody } from "./PageBody";

export function SitesPage(_props: { onNavigate: Navigate }) {
  return (
    <PageBody pageId="sites">
      <PageHeader title="Sites" description="Manage your WordPress connections" />
      <NotYetAvailable icon={Globe} title="Sites" />
    </PageBody>
  );
}
