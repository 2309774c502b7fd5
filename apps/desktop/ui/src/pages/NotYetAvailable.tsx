import type { LucideIcon } from "lucide-react";
import { Card, EmptyState } from "../components/ui";

// Stands in for a page's content until that page is built.
export function NotYetAvailable({ icon, title }: { icon: LucideIcon; title: string }) {
  return (
    <Card>
      <EmptyState icon={icon} title={title} description="This page is not available yet." />
    </Card>
  );
}
