import { Link2 } from "lucide-react";
import { PageHeader } from "../components/ui";
import type { NavigationParams } from "../app/navigation";
import { NotYetAvailable } from "./NotYetAvailable";
import { PageBody } from "./PageBody";

export function OpportunitiesPage(_props: { params?: NavigationParams }) {
  return (
    <PageBody pageId="opportunities">
      <PageHeader title="Link Opportunities" description="Review and apply AI-detected internal linking suggestions" />
      <NotYetAvailable icon={Link2} title="Link Opportunities" />
    </PageBody>
  );
}
