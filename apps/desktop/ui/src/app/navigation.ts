import { Globe, LayoutDashboard, Link2, RefreshCw, Settings, Shield, Stethoscope, Zap, type LucideIcon } from "lucide-react";

export type PageId =
  | "dashboard"
  | "sites"
  | "posts"
  | "opportunities"
  | "settings"
  | "settings-ai"
  | "settings-app"
  | "settings-logs"
  | "settings-diagnostics";

// What each page may be given. Only the posts and opportunities pages take a site; without one the posts
// page shows the Sites page and the opportunities page opens on the first site.
export interface PageParams {
  dashboard: undefined;
  sites: undefined;
  posts: { siteId: string } | undefined;
  opportunities: { siteId: string } | undefined;
  settings: undefined;
  "settings-ai": undefined;
  "settings-app": undefined;
  "settings-logs": undefined;
  "settings-diagnostics": undefined;
}

export type PageState = { [P in PageId]: { page: P; params?: PageParams[P] } }[PageId];

// An unknown page id, or parameters a page does not take, fail to compile.
export type Navigate = <P extends PageId>(page: P, params?: PageParams[P]) => void;

export interface NavItem {
  id: PageId;
  label: string;
  icon: LucideIcon;
  subItems?: NavItem[];
}

export const navigationItems: NavItem[] = [
  { id: "dashboard", label: "Dashboard", icon: LayoutDashboard },
  { id: "sites", label: "Sites", icon: Globe },
  { id: "opportunities", label: "Opportunities", icon: Link2 },
  {
    id: "settings",
    label: "Settings",
    icon: Settings,
    subItems: [
      { id: "settings-ai", label: "AI Provider", icon: Zap },
      { id: "settings-app", label: "Application", icon: Shield },
      { id: "settings-logs", label: "Logs", icon: RefreshCw },
      { id: "settings-diagnostics", label: "Diagnostics", icon: Stethoscope },
    ],
  },
];

// Where a click on an item goes: a group opens on its first sub-item.
export function navigationTarget(item: NavItem): PageId {
  return item.subItems?.[0]?.id ?? item.id;
}

// A top-level item is highlighted on its own page and on every page id that begins with its id.
export function isTopLevelActive(item: NavItem, currentPage: PageId): boolean {
  return currentPage === item.id || currentPage.startsWith(item.id);
}

export function isSubItemActive(item: NavItem, currentPage: PageId): boolean {
  return currentPage === item.id;
}
