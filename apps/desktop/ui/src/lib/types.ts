// Reply records and event payloads as the backend writes them (snake_case keys, absent values as null).

export interface SiteInfo {
  id: string;
  name: string;
  base_url: string;
  username: string;
  last_crawl_at: string | null;
  created_at: string;
  post_count: number;
}

export interface AddSiteRequest {
  name: string;
  url: string;
  username: string;
  app_password: string;
}

export interface ActiveJob {
  id: string;
  site_id: string;
  // Applying: an apply or a batch of them, which runs beside its site's job.
  job_type: "Crawling" | "Processing" | "Embedding" | "Analyzing" | "Syncing" | "Applying";
  started_at: string;
}

// How a job of the running backend ended. The interface reads the ends of syncs (`job_type` "Syncing") and of
// applies ("Applying"), whose `result` is the command's reply; a failed job has its text in `error` and no result.
export interface FinishedJob {
  id: string;
  site_id: string;
  job_type: ActiveJob["job_type"];
  status: "completed" | "failed";
  started_at: string;
  completed_at: string;
  error: string | null;
  result: SyncResult | ApplyResult | BatchApplyResult | null;
}

export interface ConnectionTestResult {
  success: boolean;
  user_name: string | null;
  error: string | null;
}

export interface PluginStatus {
  installed: boolean;
  plugin_version: string | null;
  supports_bricks: boolean;
  supports_elementor: boolean;
  supports_wpbakery: boolean;
  supports_beaver: boolean;
  bricks_detected: boolean;
  elementor_detected: boolean;
  wpbakery_detected: boolean;
  beaver_detected: boolean;
  checked_at: string | null;
  builder_post_count: number;
}

export interface SiteProfileInfo {
  site_id: string;
  detected_type: string;
  niche: string | null;
  audience: string | null;
  tone: string | null;
  themes: string | null;
  ai_confidence: number | null;
  analyzed_at: string;
}

export interface PostSummary {
  id: number;
  title: string;
  permalink: string;
  post_type: string;
  word_count: number;
  internal_link_count: number;
  external_link_count: number;
}

export interface AiSettings {
  provider: string;
  embedding_model: string | null;
  chat_model: string | null;
  has_api_key: boolean;
}

export interface AvailableModels {
  embedding_models: string[];
  chat_models: string[];
}

export interface ApiKeyTestResult {
  success: boolean;
  error: string | null;
}

export interface ProcessingStatus {
  site_id: string;
  total_posts: number;
  posts_with_markdown: number;
  posts_with_clean: number;
  total_chunks: number;
  embedded_chunks: number;
  is_fully_processed: boolean;
  is_fully_embedded: boolean;
}

export type OpportunityStatus = "pending" | "approved" | "rejected" | "applied" | "deleted";

export interface OpportunityView {
  id: string;
  source_post_id: number;
  source_title: string;
  source_url: string;
  source_builder_type: string | null;
  target_post_id: number;
  target_title: string;
  target_url: string;
  target_builder_type: string | null;
  keyword: string;
  context: string | null;
  score: number | null;
  ai_reasoning: string | null;
  status: OpportunityStatus;
  created_at: string;
  // Set while the status is "applied".
  applied_at: string | null;
  // Why it was withdrawn ("deleted") when its source or target left the public site, as preview and apply tell it.
  withdrawn_reason: string | null;
  // Why its last write was not kept in WordPress (the page did not show the link), as preview and apply tell it
  // while the post stays so, and when that write was made (RFC 3339 UTC); never on an applied row.
  put_back_reason: string | null;
  put_back_at: string | null;
}

export interface OpportunityPage {
  items: OpportunityView[];
  total: number;
  page: number;
  per_page: number;
  total_pages: number;
}

export interface SiteProfileSummary {
  detected_type: string;
  niche: string | null;
  audience: string | null;
  tone: string | null;
  themes: string | null;
}

export interface SyncResult {
  site_id: string;
  posts_crawled: number;
  posts_processed: number;
  chunks_embedded: number;
  opportunities_found: number;
  site_profile: SiteProfileSummary | null;
  // Posts of the analysis step some of whose anchor requests failed, and what the user is told about it.
  posts_failed: number;
  failure_reason: string | null;
  // Approved suggestions the sync withdrew because a post they link left the public site, and why; those it gave
  // back because the post is public again; items no longer listed whose read failed, which take no part until
  // WordPress answers for them.
  approved_withdrawn: number;
  withdrawal_notice: string | null;
  approved_returned: number;
  returned_notice: string | null;
  unchecked_notice: string | null;
}

export interface ApplyResult {
  opportunity_id: string;
  success: boolean;
  message: string;
  applied_at: string | null;
}

export interface BatchApplyResult {
  total: number;
  succeeded: number;
  failed: number;
  // Applied before: neither written by this batch nor failed.
  already_applied: number;
  results: ApplyResult[];
}

export interface OpportunityPreview {
  opportunity_id: string;
  source_post_id: number;
  source_post_title: string;
  target_url: string;
  keyword: string;
  original_excerpt: string;
  modified_excerpt: string;
  can_apply: boolean;
  error: string | null;
}

export interface DiagnosticCheck {
  name: string;
  status: "pass" | "fail" | "skip";
  message: string;
  duration_ms: number;
}

export interface DiagnosticsResult {
  checks: DiagnosticCheck[];
  passed: number;
  failed: number;
  skipped: number;
}

export interface LogEntry {
  timestamp: string;
  level: string;
  target: string;
  message: string;
}

export interface LogPage {
  entries: LogEntry[];
  total_count: number;
}

export interface UploadResponse {
  success: boolean;
  id: string | null;
  error: string | null;
}

export interface UpdateInfo {
  available: boolean;
  current_version: string;
  latest_version: string | null;
  release_notes: string | null;
  download_url: string | null;
  /** False when this installation cannot replace itself (a system package): no install is offered. */
  can_install: boolean;
}

export interface WhatsNewInfo {
  show_dialog: boolean;
  version: string;
  release_notes: string | null;
}

export interface SyncProgress {
  site_id: string;
  phase: string;
  step: string;
  step_num: number;
  total_steps: number;
  current: number;
  total: number;
  message: string;
}

export interface OpportunitiesCreated {
  site_id: string;
  count: number;
}
