import { useCallback, useEffect, useState } from "react";
import { AppLayout } from "./AppLayout";
import type { Navigate, PageId, PageState } from "./navigation";
import { rememberPage } from "./pageMemory";
import { useLostPagesApplies } from "./applyEnds";
import { useLostPagesSyncs } from "./syncEnds";
import { useSyncProgressLog } from "./syncProgressLog";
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

// Every navigation is a visit of its own: the page is built afresh, also when it is the page already shown.
interface Visit {
  state: PageState;
  count: number;
}

const DASHBOARD: PageState = { page: "dashboard" };
// Start pages an interface was built on: the error screen's Try Again builds it anew on the Dashboard.
const startsUsed = new WeakSet<PageState>();

// `startPage`: where the interface opens (the Dashboard unless it was loaded again after its web process ended).
export function App({ startPage = DASHBOARD }: { startPage?: PageState }) {
  const [visit, setVisit] = useState<Visit>(() => ({ state: startsUsed.has(startPage) ? DASHBOARD : startPage, count: 0 }));
  const { state } = visit;
  const first = visit.count === 0 ? state : null;
  useEffect(() => {
    if (!first) return;
    if (first !== startPage) rememberPage(first);
    startsUsed.add(startPage);
  }, [first, startPage]);
  useSyncProgressLog();
  useLostPagesSyncs();
  useLostPagesApplies();

  const navigate: Navigate = useCallback((page, params) => {
    // The page id and its parameters arrive checked together; the pair is one state.
    const next = { page, params } as PageState;
    rememberPage(next);
    setVisit((prev) => ({ state: next, count: prev.count + 1 }));
  }, []);
  const navigateToPage = useCallback((page: PageId) => navigate(page), [navigate]);
  const backToSites = useCallback(() => navigate("sites"), [navigate]);

  return (
    <>
      <AppLayout currentPage={state.page} onNavigate={navigateToPage}>
        <PageSwitch key={visit.count} state={state} navigate={navigate} backToSites={backToSites} />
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
  switch (state.page) {
    case "sites":
      return <SitesPage onNavigate={navigate} />;
    case "posts": {
      const siteId = state.params?.siteId;
      return siteId ? (
        <SitePostsPage key={siteId} siteId={siteId} onBack={backToSites} />
      ) : (
        <SitesPage onNavigate={navigate} />
      );
    }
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
    // The dashboard, and any page id that is not known at run time.
    default:
      return <DashboardPage onNavigate={navigate} />;
  }
}
