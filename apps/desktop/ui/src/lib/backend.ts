// The only road from the interface to the backend: one wrapper per command, the event subscriptions and
// the restart call, all over the bridge that the desktop shell injects before the page's scripts run.
import type {
  ActiveJob,
  AddSiteRequest,
  AiSettings,
  ApiKeyTestResult,
  ApplyResult,
  AvailableModels,
  BatchApplyResult,
  ConnectionTestResult,
  DiagnosticsResult,
  FinishedJob,
  LogPage,
  OpportunitiesCreated,
  OpportunityPage,
  OpportunityPreview,
  PluginStatus,
  PostSummary,
  ProcessingStatus,
  SiteInfo,
  SiteProfileInfo,
  SyncProgress,
  SyncResult,
  UpdateInfo,
  UploadResponse,
  WhatsNewInfo,
} from "./types";
import { errorText as asErrorText } from "./errorText";

type ArgValue = string | number | string[] | AddSiteRequest | undefined;
export type CommandArgs = Record<string, ArgValue>;

export interface BackendEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type Unsubscribe = () => Promise<void>;

export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (value: unknown) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __ORVANE__?: ShellBridge;
  }
}

// Names of the shell's own functions, as granted to the main window.
const EVENT_LISTEN = "shell:event.listen";
const EVENT_UNLISTEN = "shell:event.unlisten";
const PROCESS_RESTART = "shell:process.restart";

function bridge(): ShellBridge {
  const b = window.__ORVANE__;
  if (!b) throw "The application bridge is not available";
  return b;
}


function withoutUndefined(args: CommandArgs): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

export function invokeCommand<T>(cmd: string, args: CommandArgs = {}): Promise<T> {
  let b: ShellBridge;
  try {
    b = bridge();
  } catch (e) {
    return Promise.reject(asErrorText(e));
  }
  return b.invoke(cmd, withoutUndefined(args)).then(
    (reply) => reply as T,
    (reason: unknown) => Promise.reject(asErrorText(reason)),
  );
}

export async function listenEvent<T>(
  event: string,
  handler: (event: BackendEvent<T>) => void,
): Promise<Unsubscribe> {
  const b = bridge();
  const callbackId = b.transformCallback((value) => handler(value as BackendEvent<T>));
  let listenerId: number;
  try {
    listenerId = (await b.invoke(EVENT_LISTEN, { event, target: "any", handler: callbackId })) as number;
  } catch (reason) {
    b.unregisterCallback(callbackId);
    throw asErrorText(reason);
  }
  return async () => {
    // Drop the page-side record first, so no event reaches the handler while the shell is told.
    b.unregisterCallback(callbackId);
    try {
      await b.invoke(EVENT_UNLISTEN, { event, eventId: listenerId });
    } catch (reason) {
      throw asErrorText(reason);
    }
  };
}

export function onSyncProgress(handler: (payload: SyncProgress) => void): Promise<Unsubscribe> {
  return listenEvent<SyncProgress>("sync_progress", (e) => handler(e.payload));
}

export function onOpportunitiesCreated(handler: (payload: OpportunitiesCreated) => void): Promise<Unsubscribe> {
  return listenEvent<OpportunitiesCreated>("opportunities_created", (e) => handler(e.payload));
}

// The process restarts when the shell accepts, so a reply is never awaited in practice.
export function restartApp(): Promise<void> {
  return invokeCommand<void>(PROCESS_RESTART);
}

// Command wrappers, named after their commands.

export const test_wp_connection = (url: string, username: string, appPassword: string) =>
  invokeCommand<ConnectionTestResult>("test_wp_connection", { url, username, appPassword });

export const add_site = (request: AddSiteRequest) =>
  invokeCommand<SiteInfo>("add_site", {
    request: { name: request.name, url: request.url, username: request.username, app_password: request.app_password },
  });

export const get_sites = () => invokeCommand<SiteInfo[]>("get_sites");

export const get_site = (id: string) => invokeCommand<SiteInfo | null>("get_site", { id });

export const delete_site = (id: string) => invokeCommand<unknown>("delete_site", { id });

export const reset_site_data = (siteId: string) => invokeCommand<unknown>("reset_site_data", { siteId });

export const get_all_active_jobs = () => invokeCommand<ActiveJob[]>("get_all_active_jobs");

export const get_finished_jobs = () => invokeCommand<FinishedJob[]>("get_finished_jobs");

export const get_site_profile = (siteId: string) =>
  invokeCommand<SiteProfileInfo | null>("get_site_profile", { siteId });

export const get_plugin_status = (siteId: string) => invokeCommand<PluginStatus>("get_plugin_status", { siteId });

export const get_site_posts = (siteId: string) => invokeCommand<PostSummary[]>("get_site_posts", { siteId });

export const get_processing_status = (siteId: string) =>
  invokeCommand<ProcessingStatus>("get_processing_status", { siteId });

export const get_opportunities = (siteId: string, status?: string, page?: number, perPage?: number) =>
  invokeCommand<OpportunityPage>("get_opportunities", { siteId, status, page, perPage });

export const update_opportunity_status = (id: string, status: string) =>
  invokeCommand<unknown>("update_opportunity_status", { id, status });

export const get_total_opportunities_count = (status?: string) =>
  invokeCommand<number>("get_total_opportunities_count", { status });

export const preview_opportunity_apply = (opportunityId: string) =>
  invokeCommand<OpportunityPreview>("preview_opportunity_apply", { opportunityId });

export const apply_opportunity = (opportunityId: string) =>
  invokeCommand<ApplyResult>("apply_opportunity", { opportunityId });

export const apply_opportunities_batch = (opportunityIds: string[]) =>
  invokeCommand<BatchApplyResult>("apply_opportunities_batch", { opportunityIds });

export const sync_and_analyze_site = (siteId: string) =>
  invokeCommand<SyncResult>("sync_and_analyze_site", { siteId });

export const get_ai_settings = () => invokeCommand<AiSettings>("get_ai_settings");

export const save_ai_settings = (provider: string, embeddingModel?: string, chatModel?: string) =>
  invokeCommand<string | null>("save_ai_settings", { provider, embeddingModel, chatModel });

export const save_api_key = (provider: string, apiKey: string) =>
  invokeCommand<unknown>("save_api_key", { provider, apiKey });

export const test_api_key = (provider: string, apiKey: string) =>
  invokeCommand<ApiKeyTestResult>("test_api_key", { provider, apiKey });

export const fetch_models = (provider: string) => invokeCommand<AvailableModels>("fetch_models", { provider });

export const run_diagnostics = () => invokeCommand<DiagnosticsResult>("run_diagnostics");

export const get_logs = (count?: number) => invokeCommand<LogPage>("get_logs", { count });

export const clear_logs = () => invokeCommand<unknown>("clear_logs");

export const send_diagnostic_logs = () => invokeCommand<UploadResponse>("send_diagnostic_logs");

export const check_for_updates = () => invokeCommand<UpdateInfo>("check_for_updates");

export const install_update = () => invokeCommand<unknown>("install_update");

export const get_app_version = () => invokeCommand<string>("get_app_version");

export const check_whats_new = () => invokeCommand<WhatsNewInfo>("check_whats_new");

export const dismiss_whats_new = () => invokeCommand<unknown>("dismiss_whats_new");
