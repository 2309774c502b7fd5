// The backend's reply records as the backend's own tests write them (apps/desktop/contract/replies/, one
// file per record, an object of named cases), read as data of the interface's types.
import type * as T from "../lib/types";
import { anyOf, flag, list, nullable, number, oneOf, record, text, type ShapeOf } from "./shapes";

const siteInfo = record<T.SiteInfo>({
  id: text,
  name: text,
  base_url: text,
  username: text,
  last_crawl_at: nullable(text),
  created_at: text,
  post_count: number,
});

const activeJob = record<T.ActiveJob>({
  id: text,
  site_id: text,
  job_type: oneOf("Crawling", "Processing", "Embedding", "Analyzing", "Syncing", "Applying"),
  started_at: text,
});

const connectionTestResult = record<T.ConnectionTestResult>({ success: flag, user_name: nullable(text), error: nullable(text) });

const pluginStatus = record<T.PluginStatus>({
  installed: flag,
  plugin_version: nullable(text),
  supports_bricks: flag,
  supports_elementor: flag,
  supports_wpbakery: flag,
  supports_beaver: flag,
  bricks_detected: flag,
  elementor_detected: flag,
  wpbakery_detected: flag,
  beaver_detected: flag,
  checked_at: nullable(text),
  builder_post_count: number,
});

const siteProfileInfo = record<T.SiteProfileInfo>({
  site_id: text,
  detected_type: text,
  niche: nullable(text),
  audience: nullable(text),
  tone: nullable(text),
  themes: nullable(text),
  ai_confidence: nullable(number),
  analyzed_at: text,
});

const postSummary = record<T.PostSummary>({
  id: number,
  title: text,
  permalink: text,
  post_type: text,
  word_count: number,
  internal_link_count: number,
  external_link_count: number,
});

const aiSettings = record<T.AiSettings>({
  provider: text,
  embedding_model: nullable(text),
  chat_model: nullable(text),
  has_api_key: flag,
});

const availableModels = record<T.AvailableModels>({ embedding_models: list(text), chat_models: list(text) });

const apiKeyTestResult = record<T.ApiKeyTestResult>({ success: flag, error: nullable(text) });

const processingStatus = record<T.ProcessingStatus>({
  site_id: text,
  total_posts: number,
  posts_with_markdown: number,
  posts_with_clean: number,
  total_chunks: number,
  embedded_chunks: number,
  is_fully_processed: flag,
  is_fully_embedded: flag,
});

const opportunityView = record<T.OpportunityView>({
  id: text,
  source_post_id: number,
  source_title: text,
  source_url: text,
  source_builder_type: nullable(text),
  target_post_id: number,
  target_title: text,
  target_url: text,
  target_builder_type: nullable(text),
  keyword: text,
  context: nullable(text),
  score: nullable(number),
  ai_reasoning: nullable(text),
  status: oneOf("pending", "approved", "rejected", "applied", "deleted"),
  created_at: text,
  applied_at: nullable(text),
  withdrawn_reason: nullable(text),
  put_back_reason: nullable(text),
  put_back_at: nullable(text),
});

const opportunityPage = record<T.OpportunityPage>({
  items: list(opportunityView),
  total: number,
  page: number,
  per_page: number,
  total_pages: number,
});

const syncResult = record<T.SyncResult>({
  site_id: text,
  posts_crawled: number,
  posts_processed: number,
  chunks_embedded: number,
  opportunities_found: number,
  site_profile: nullable(
    record<T.SiteProfileSummary>({
      detected_type: text,
      niche: nullable(text),
      audience: nullable(text),
      tone: nullable(text),
      themes: nullable(text),
    }),
  ),
  posts_failed: number,
  failure_reason: nullable(text),
  approved_withdrawn: number,
  withdrawal_notice: nullable(text),
  approved_returned: number,
  returned_notice: nullable(text),
  unchecked_notice: nullable(text),
});

const applyResult = record<T.ApplyResult>({ opportunity_id: text, success: flag, message: text, applied_at: nullable(text) });

const batchApplyResult = record<T.BatchApplyResult>({ total: number, succeeded: number, failed: number, already_applied: number, results: list(applyResult) });

const finishedJob = record<T.FinishedJob>({
  id: text,
  site_id: text,
  job_type: oneOf("Crawling", "Processing", "Embedding", "Analyzing", "Syncing", "Applying"),
  status: oneOf("completed", "failed"),
  started_at: text,
  completed_at: text,
  error: nullable(text),
  result: nullable(anyOf(syncResult, applyResult, batchApplyResult)),
});

const opportunityPreview = record<T.OpportunityPreview>({
  opportunity_id: text,
  source_post_id: number,
  source_post_title: text,
  target_url: text,
  keyword: text,
  original_excerpt: text,
  modified_excerpt: text,
  can_apply: flag,
  error: nullable(text),
});

const diagnosticsResult = record<T.DiagnosticsResult>({
  checks: list(
    record<T.DiagnosticCheck>({ name: text, status: oneOf("pass", "fail", "skip"), message: text, duration_ms: number }),
  ),
  passed: number,
  failed: number,
  skipped: number,
});

const logPage = record<T.LogPage>({
  entries: list(record<T.LogEntry>({ timestamp: text, level: text, target: text, message: text })),
  total_count: number,
});

const uploadResponse = record<T.UploadResponse>({ success: flag, id: nullable(text), error: nullable(text) });

const updateInfo = record<T.UpdateInfo>({
  available: flag,
  current_version: text,
  latest_version: nullable(text),
  release_notes: nullable(text),
  download_url: nullable(text),
  can_install: flag,
});

const whatsNewInfo = record<T.WhatsNewInfo>({ show_dialog: flag, version: text, release_notes: nullable(text) });

const syncProgress = record<T.SyncProgress>({
  site_id: text,
  phase: text,
  step: text,
  step_num: number,
  total_steps: number,
  current: number,
  total: number,
  message: text,
});

const opportunitiesCreated = record<T.OpportunitiesCreated>({ site_id: text, count: number });

// Every record the interface reads, by the backend's record name (the fixture file's name).
export const replyShapes = {
  SiteInfo: siteInfo,
  ActiveJob: activeJob,
  ConnectionTestResult: connectionTestResult,
  PluginStatus: pluginStatus,
  SiteProfileInfo: siteProfileInfo,
  PostSummary: postSummary,
  AiSettings: aiSettings,
  AvailableModels: availableModels,
  ApiKeyTestResult: apiKeyTestResult,
  ProcessingStatus: processingStatus,
  OpportunityPage: opportunityPage,
  SyncResult: syncResult,
  FinishedJob: finishedJob,
  ApplyResult: applyResult,
  BatchApplyResult: batchApplyResult,
  OpportunityPreview: opportunityPreview,
  DiagnosticsResult: diagnosticsResult,
  LogPage: logPage,
  UploadResponse: uploadResponse,
  UpdateInfo: updateInfo,
  WhatsNewInfo: whatsNewInfo,
  SyncProgress: syncProgress,
  OpportunitiesCreated: opportunitiesCreated,
};

export type ReplyRecord = keyof typeof replyShapes;

// Records the backend writes for callers other than the interface (commands it never invokes).
export const recordsNotRead = ["CrawlResult", "ProcessResult", "AnalyzeResult", "SiteStats"];

// Every fixture file, by record name: { case name: value }.
export const replyFixtureFiles: Record<string, Record<string, unknown>> = Object.fromEntries(
  Object.entries(
    import.meta.glob<Record<string, unknown>>("../../../contract/replies/*.json", { eager: true, import: "default" }),
  ).map(([path, cases]) => [path.replace(/^.*\//, "").replace(/\.json$/, ""), cases]),
);

// One named case of a record's fixture, checked against the interface's type of that record.
export function replyFixture<R extends ReplyRecord>(record: R, name: string): ShapeOf<(typeof replyShapes)[R]> {
  const cases = replyFixtureFiles[record];
  if (!cases || !(name in cases)) throw new Error(`no fixture case "${name}" of ${record}`);
  const problems = replyShapes[record].problems(cases[name], `${record} "${name}"`);
  if (problems.length > 0) throw new Error(problems.join("\n"));
  return cases[name] as ShapeOf<(typeof replyShapes)[R]>;
}
