import { LayoutDashboard } from "lucide-react";
import { PageHeader } from "../components/ui";
import type { Navigate } from "../app/navigation";
import { NotYetAvailable } from "./NotYetAvailable";
import { PageBody } from "./PageBody";

export function DashboardPage(_props: { onNavigate: Navigate }) {
  return (
    <PageBody pageId="dashboard">
      <PageHeader title="Dashboard" description="Overview of your WordPress internal linking" />
      <NotYetAvailable icon={LayoutDashboard} title="Dashboard" />
    </PageBody>
  );
}
