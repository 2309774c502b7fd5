import type { ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { ArrowRight, BookOpen, ExternalLink, Globe, Link, TriangleAlert, type LucideIcon } from "lucide-react";
import { get_ai_settings, get_app_version } from "../lib/backend";
import { mergeClassNames } from "../lib/classNames";
import { DiscordIcon } from "./DiscordIcon";
import { DISCORD_URL, DOCS_URL, WEBSITE_URL } from "./links";
import {
  isSubItemActive,
  isTopLevelActive,
  navigationItems,
  navigationTarget,
  type NavItem,
  type PageId,
} from "./navigation";
import { queryKeys } from "./queryClient";

export interface AppLayoutProps {
  children?: ReactNode;
  currentPage: PageId;
  onNavigate: (page: PageId) => void;
}

export function AppLayout({ children, currentPage, onNavigate }: AppLayoutProps) {
  const aiSettings = useQuery({ queryKey: queryKeys.aiSettings(), queryFn: get_ai_settings, staleTime: 300_000 });
  const appVersion = useQuery({ queryKey: queryKeys.appVersion(), queryFn: get_app_version });

  return (
    <div data-testid="app-layout" className="flex h-screen overflow-hidden bg-background">
      <aside className="flex h-full w-48 shrink-0 flex-col overflow-hidden border-r border-sidebar-muted bg-sidebar text-sidebar-foreground">
        <Brand />
        <nav className="flex-1 space-y-0.5 px-2 py-2">
          {navigationItems.map((item) => (
            <NavGroup key={item.id} item={item} currentPage={currentPage} onNavigate={onNavigate} />
          ))}
        </nav>
        <div className="space-y-0.5 border-t border-sidebar-muted px-2 py-2">
          <OutsideLink testId="link-website" href={WEBSITE_URL} label="Website" icon={<Globe className="h-3.5 w-3.5" aria-hidden="true" />} />
          <OutsideLink testId="link-discord" href={DISCORD_URL} label="Discord" icon={<DiscordIcon className="h-3.5 w-3.5" />} />
          <OutsideLink testId="link-docs" href={DOCS_URL} label="Documentation" icon={<BookOpen className="h-3.5 w-3.5" aria-hidden="true" />} />
        </div>
        <p data-testid="app-version" className="px-4 pb-3 pt-1 text-2xs text-sidebar-muted-foreground/70">
          v{appVersion.data ?? "..."}
        </p>
      </aside>
      <div data-testid="main" data-current-page={currentPage} className="flex min-w-0 flex-1 flex-col">
        {aiSettings.data && !aiSettings.data.has_api_key && <AiNotice onClick={() => onNavigate("settings")} />}
        <main className="scrollbar-thin min-h-0 flex-1 overflow-auto">{children}</main>
      </div>
    </div>
  );
}

function Brand() {
  return (
    <div className="flex items-center gap-2.5 px-4 py-4">
      <div className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md bg-linear-to-br from-violet-500 to-purple-700">
        <Link className="h-4 w-4 text-white" aria-hidden="true" />
      </div>
      <div className="min-w-0">
        <p className="text-sm font-semibold leading-tight">Orvane</p>
        <p className="text-2xs text-sidebar-muted-foreground">AI Internal Linking</p>
      </div>
    </div>
  );
}

interface NavGroupProps {
  item: NavItem;
  currentPage: PageId;
  onNavigate: (page: PageId) => void;
}

function NavGroup({ item, currentPage, onNavigate }: NavGroupProps) {
  const active = isTopLevelActive(item, currentPage);
  return (
    <div>
      <NavButton
        item={item}
        active={active}
        onClick={() => onNavigate(navigationTarget(item))}
        className={mergeClassNames(
          "gap-2.5 px-3 py-2 text-sm",
          active ? "bg-sidebar-accent text-white" : "text-sidebar-muted-foreground hover:bg-sidebar-muted hover:text-sidebar-foreground",
        )}
        iconClassName="h-4 w-4"
      />
      {item.subItems && (
        <div className="mt-0.5 space-y-0.5">
          {item.subItems.map((sub) => {
            const subActive = isSubItemActive(sub, currentPage);
            return (
              <NavButton
                key={sub.id}
                item={sub}
                active={subActive}
                onClick={() => onNavigate(sub.id)}
                className={mergeClassNames(
                  "gap-2 py-1.5 pl-9 pr-3 text-xs",
                  subActive ? "bg-white/10 text-white" : "text-sidebar-muted-foreground hover:bg-sidebar-muted hover:text-sidebar-foreground",
                )}
                iconClassName="h-3.5 w-3.5 opacity-60"
              />
            );
          })}
        </div>
      )}
    </div>
  );
}

interface NavButtonProps {
  item: NavItem;
  active: boolean;
  onClick: () => void;
  className: string;
  iconClassName: string;
}

function NavButton({ item, active, onClick, className, iconClassName }: NavButtonProps) {
  const Icon: LucideIcon = item.icon;
  return (
    <button
      type="button"
      data-testid={`nav-${item.id}`}
      aria-current={active ? "page" : undefined}
      onClick={onClick}
      className={mergeClassNames("flex w-full items-center rounded-md text-left font-medium transition-colors", className)}
    >
      <Icon className={iconClassName} aria-hidden="true" />
      <span className="truncate">{item.label}</span>
    </button>
  );
}

interface OutsideLinkProps {
  testId: string;
  href: string;
  label: string;
  icon: ReactNode;
}

function OutsideLink({ testId, href, label, icon }: OutsideLinkProps) {
  return (
    <a
      data-testid={testId}
      href={href}
      target="_blank"
      rel="noopener noreferrer"
      className="flex w-full items-center gap-2.5 rounded-md px-3 py-1.5 text-xs text-sidebar-muted-foreground transition-colors hover:bg-sidebar-muted hover:text-sidebar-foreground"
    >
      {icon}
      <span className="flex-1 truncate">{label}</span>
      <ExternalLink className="h-3 w-3 opacity-50" aria-hidden="true" />
    </a>
  );
}

function AiNotice({ onClick }: { onClick: () => void }) {
  return (
    <button
      type="button"
      data-testid="ai-notice"
      onClick={onClick}
      className="flex w-full shrink-0 items-center gap-2 border-b border-amber-200 bg-amber-50 px-4 py-2 text-left text-xs text-amber-900 transition-colors hover:bg-amber-100"
    >
      <TriangleAlert className="h-3.5 w-3.5 shrink-0 text-amber-600" aria-hidden="true" />
      <span className="font-medium">AI provider not configured</span>
      <span className="text-amber-700/80">— Add your API key to start analyzing</span>
      <span className="ml-auto flex items-center gap-1 font-medium">
        Configure
        <ArrowRight className="h-3 w-3" aria-hidden="true" />
      </span>
    </button>
  );
}
