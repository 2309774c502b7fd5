import { useCallback, useState } from "react";
import { AppLayout } from "./AppLayout";
import type { Navigate, PageState } from "./navigation";
import { DashboardPage } from "../pages/DashboardPage";
import { SitesPage } from "../pages/SitesPage";
import { SitePostsPage } from "../pages/SitePostsPage";
import { OpportunitiesPage } from "../pages/OpportunitiesPage";
import { AiProviderPage } from "../pages/AiProviderPage";
import { ApplicationPage } from "../pages/ApplicationPage";
import { LogsPage } from "../pages/LogsPage";
import { DiagnosticsPage } from "../pages/DiagnosticsPage";
import { UpdateCard } from "../pages/UpdateCard";
import { WhatsNewDialog } from "../pages/WhatsNewDialog";

export function App() {
  const [state, setState] = useState<PageState>({ page: "dashboard" });

  const navigate: Navigate = useCallback((page, params) => setState({ page, params }), []);
  const navigateToPage = useCallback((page: string) => setState({ page }), []);
  const backToSites = useCallback(() => setState({ page: "sites" }), []);

  return (
    <>
      <AppLayout currentPage={state.page} onNavigate={navigateToPage}>
        <PageSwitch state={state} navigate={navigate} backToSites={backToSites} />
      </AppLayout>
      <WhatsNewDialog />
      <UpdateCard />
    </>
  );
}

interface PageSwitchProps {
  state: PageState;
  navigate: Navigate;
  backToSites: () => void;
}

export function PageSwitch({ state, navigate, backToSites }: PageSwitchProps) {
  const siteId = state.params?.siteId;
  switch (state.page) {
    case "sites":
      return <SitesPage onNavigate={navigate} />;
    case "posts":
      return siteId ? (
        <SitePostsPage key={siteId} siteId={siteId} onBack={backToSites} />
      ) : (
        <SitesPage onNavigate={navigate} />
      );
    case "opportunities":
      return <OpportunitiesPage params={state.params} />;
    case "settings":
    case "settings-ai":
      return <AiProviderPage />;
    case "settings-app":
      return <ApplicationPage />;
    case "settings-logs":
      return <LogsPage />;
    case "settings-diagnostics":
      return <DiagnosticsPage />;
    default:
      return <DashboardPage onNavigate={navigate} />;
  }
}
