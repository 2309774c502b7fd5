import { Stethoscope } from "lucide-react";
import { PageHeader } from "../components/ui";
import { NotYetAvailable } from "./NotYetAvailable";
import { PageBody } from "./PageBody";

export function DiagnosticsPage() {
  return (
    <PageBody pageId="settings-diagnostics">
      <PageHeader title="Diagnostics" description="Test your AI provider, vector store, and WordPress connections" />
      <NotYetAvailable icon={Stethoscope} title="Diagnostics" />
    </PageBody>
  );
}
