import { Zap } from "lucide-react";
import { PageHeader } from "../components/ui";
import { NotYetAvailable } from "./NotYetAvailable";
import { PageBody } from "./PageBody";

export function AiProviderPage() {
  return (
    <PageBody pageId="settings-ai">
      <PageHeader title="AI Provider" description="Configure AI provider and preferences" />
      <NotYetAvailable icon={Zap} title="AI Provider" />
    </PageBody>
  );
}
