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

export interface NavigationParams {
  siteId?: string;
}

export interface PageState {
  page: string;
  params?: NavigationParams;
}

export type Navigate = (page: string, params?: NavigationParams) => void;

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
export function isTopLevelActive(item: NavItem, currentPage: string): boolean {
  return currentPage === item.id || currentPage.startsWith(item.id);
}

export function isSubItemActive(item: NavItem, currentPage: string): boolean {
  return currentPage === item.id;
}
