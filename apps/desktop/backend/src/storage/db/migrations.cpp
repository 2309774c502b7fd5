#include "storage/db/migrations.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "storage/db/connection.hpp"
#include "storage/db/statement.hpp"
#include "base/content_hash.hpp"
#include "base/time.hpp"

namespace orvane {

namespace {

constexpr const char* kV1 = R"sql(
CREATE TABLE IF NOT EXISTS sites (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    base_url TEXT NOT NULL,
    username TEXT NOT NULL,
    app_password_encrypted TEXT NOT NULL,
    last_crawl_at DATETIME,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS posts (
    id INTEGER NOT NULL,
    site_id TEXT NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
    type TEXT NOT NULL,
    title TEXT,
    permalink TEXT,
    content_raw TEXT,
    content_clean TEXT,
    content_hash TEXT,
    word_count INTEGER DEFAULT 0,
    internal_link_count INTEGER DEFAULT 0,
    external_link_count INTEGER DEFAULT 0,
    incoming_internal_links INTEGER DEFAULT 0,
    depth INTEGER,
    wp_modified_gmt DATETIME,
    last_synced_at DATETIME,
    PRIMARY KEY (site_id, id)
);

CREATE TABLE IF NOT EXISTS opportunities (
    id TEXT PRIMARY KEY,
    site_id TEXT NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
    source_post_id INTEGER NOT NULL,
    target_post_id INTEGER NOT NULL,
    keyword TEXT NOT NULL,
    context TEXT,
    score REAL,
    ai_reasoning TEXT,
    status TEXT DEFAULT 'pending',
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    applied_at DATETIME
);

CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT
);

CREATE INDEX IF NOT EXISTS idx_posts_site_id ON posts(site_id);
CREATE INDEX IF NOT EXISTS idx_opportunities_site_id ON opportunities(site_id);
CREATE INDEX IF NOT EXISTS idx_opportunities_status ON opportunities(status);
)sql";

constexpr const char* kV2 = R"sql(
CREATE TABLE IF NOT EXISTS chunks (
    id TEXT PRIMARY KEY,
    site_id TEXT NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
    post_id INTEGER NOT NULL,
    chunk_index INTEGER NOT NULL,
    heading TEXT,
    content TEXT NOT NULL,
    content_hash TEXT NOT NULL,
    word_count INTEGER NOT NULL DEFAULT 0,
    token_count INTEGER,
    embedding_model TEXT,
    embedded_at DATETIME,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (site_id, post_id, chunk_index)
);

CREATE TABLE IF NOT EXISTS chunk_embeddings (
    chunk_id TEXT PRIMARY KEY REFERENCES chunks(id) ON DELETE CASCADE,
    embedding BLOB NOT NULL,
    model TEXT NOT NULL,
    dimension INTEGER NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS existing_links (
    id TEXT PRIMARY KEY,
    site_id TEXT NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
    source_post_id INTEGER NOT NULL,
    target_post_id INTEGER,
    target_url TEXT NOT NULL,
    anchor_text TEXT NOT NULL,
    is_internal BOOLEAN NOT NULL DEFAULT 1,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (site_id, source_post_id, target_url, anchor_text)
);

CREATE TABLE IF NOT EXISTS site_profiles (
    site_id TEXT PRIMARY KEY REFERENCES sites(id) ON DELETE CASCADE,
    detected_type TEXT NOT NULL DEFAULT 'mixed',
    has_products BOOLEAN DEFAULT 0,
    has_blog BOOLEAN DEFAULT 0,
    has_docs BOOLEAN DEFAULT 0,
    avg_post_length INTEGER,
    total_posts INTEGER,
    total_pages INTEGER,
    category_count INTEGER,
    tag_count INTEGER,
    analyzed_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

ALTER TABLE posts ADD COLUMN content_markdown TEXT;

CREATE INDEX IF NOT EXISTS idx_chunks_site_id ON chunks(site_id);
CREATE INDEX IF NOT EXISTS idx_chunks_post_id ON chunks(site_id, post_id);
CREATE INDEX IF NOT EXISTS idx_chunks_content_hash ON chunks(content_hash);
CREATE INDEX IF NOT EXISTS idx_chunk_embeddings_model ON chunk_embeddings(model);
CREATE INDEX IF NOT EXISTS idx_existing_links_site_id ON existing_links(site_id);
CREATE INDEX IF NOT EXISTS idx_existing_links_source ON existing_links(site_id, source_post_id);
CREATE INDEX IF NOT EXISTS idx_existing_links_target ON existing_links(site_id, target_post_id);
)sql";

constexpr const char* kV3 = R"sql(
CREATE TABLE IF NOT EXISTS jobs (
    id TEXT PRIMARY KEY,
    site_id TEXT NOT NULL,
    job_type TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'running',
    started_at TEXT NOT NULL,
    completed_at TEXT,
    error TEXT,
    FOREIGN KEY (site_id) REFERENCES sites(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_jobs_site_id ON jobs(site_id);
CREATE INDEX IF NOT EXISTS idx_jobs_status ON jobs(status);
)sql";

constexpr const char* kV5 = R"sql(
ALTER TABLE site_profiles ADD COLUMN niche TEXT;
ALTER TABLE site_profiles ADD COLUMN audience TEXT;
ALTER TABLE site_profiles ADD COLUMN tone TEXT;
ALTER TABLE site_profiles ADD COLUMN themes TEXT;
ALTER TABLE site_profiles ADD COLUMN content_style TEXT;
ALTER TABLE site_profiles ADD COLUMN ai_confidence REAL;
)sql";

constexpr const char* kV6 = R"sql(
ALTER TABLE posts ADD COLUMN builder_type TEXT;

CREATE TABLE IF NOT EXISTS site_plugin_capabilities (
    site_id TEXT PRIMARY KEY,
    plugin_version TEXT,
    supports_bricks INTEGER NOT NULL DEFAULT 0,
    bricks_detected INTEGER NOT NULL DEFAULT 0,
    checked_at TEXT NOT NULL,
    FOREIGN KEY (site_id) REFERENCES sites(id) ON DELETE CASCADE
);
)sql";

constexpr const char* kV7 = R"sql(
ALTER TABLE site_plugin_capabilities ADD COLUMN supports_elementor INTEGER NOT NULL DEFAULT 0;
ALTER TABLE site_plugin_capabilities ADD COLUMN elementor_detected INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr const char* kV8 = R"sql(
ALTER TABLE site_plugin_capabilities ADD COLUMN supports_wpbakery INTEGER NOT NULL DEFAULT 0;
ALTER TABLE site_plugin_capabilities ADD COLUMN supports_beaver INTEGER NOT NULL DEFAULT 0;
ALTER TABLE site_plugin_capabilities ADD COLUMN wpbakery_detected INTEGER NOT NULL DEFAULT 0;
ALTER TABLE site_plugin_capabilities ADD COLUMN beaver_detected INTEGER NOT NULL DEFAULT 0;
)sql";

// A page of a site's opportunities, best score first, with or without a status filter, walks this index
// instead of sorting every row of the site; the status in it keeps the filter off the table rows.
constexpr const char* kV9 = R"sql(
CREATE INDEX IF NOT EXISTS idx_opportunities_site_score ON opportunities(site_id, score DESC, id, status);
)sql";

// The content as the editor stores it (WordPress's edit context), beside the rendered HTML in content_raw:
// where a link may stand is read from the rendered form, where it is written from this one. NULL: the
// crawl was not allowed the edit context, or the row predates it.
constexpr const char* kV10 = R"sql(
ALTER TABLE posts ADD COLUMN content_editable TEXT;
)sql";

// 1: WordPress listed the item only in the view context, so the site's password may not edit it and no link
// can be written into it. Rows stored before are taken as editable, as they were.
constexpr const char* kV11 = R"sql(
ALTER TABLE posts ADD COLUMN view_only INTEGER NOT NULL DEFAULT 0;
)sql";

// 1: WordPress serves the item behind a password, so none of its text is kept and it is no work for
// processing, no page-builder page and no suggestion's source. Rows stored before are taken as open until
// the next crawl looks again.
constexpr const char* kV12 = R"sql(
ALTER TABLE posts ADD COLUMN is_protected INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr const char* kV13 = R"sql(
ALTER TABLE posts ADD COLUMN unpublished INTEGER NOT NULL DEFAULT 0;
)sql";

// Why a suggestion was withdrawn (status "deleted") when the user is to be told: its source or target left
// the public site. NULL for every other row.
constexpr const char* kV14 = R"sql(
ALTER TABLE opportunities ADD COLUMN withdrawn_reason TEXT;
)sql";

// A withdrawn suggestion's reason becomes its kind (which end left, and how), told with the post's own noun
// where it is shown; `withdrawn_from` keeps the status it had, to take again once its posts take part. Rows
// withdrawn before did not keep it: they stay withdrawn.
constexpr const char* kV15 = R"sql(
ALTER TABLE opportunities ADD COLUMN withdrawn_from TEXT;
UPDATE opportunities SET withdrawn_reason = CASE withdrawn_reason
  WHEN 'The source post is no longer published on the site.' THEN 'source_unpublished'
  WHEN 'The target post is no longer published on the site.' THEN 'target_unpublished'
  WHEN 'The source post is now password-protected.' THEN 'source_protected'
  WHEN 'The target post is now password-protected.' THEN 'target_protected'
  ELSE NULL END
WHERE withdrawn_reason IS NOT NULL;
UPDATE opportunities SET withdrawn_reason = NULL WHERE status <> 'deleted';
)sql";

// The answer WordPress gave when a complete crawl no longer listed the item and its read by id said nothing of
// it (a plugin's or a firewall's refusal, a server error, a page that is not its JSON): until a listing holds
// it or a read settles it, it takes no part. NULL while it was listed or its read answered.
constexpr const char* kV16 = R"sql(
ALTER TABLE posts ADD COLUMN unchecked TEXT;
)sql";

// A suggestion whose write WordPress did not keep (the page did not show the link): why, when, and the hash of
// the content WordPress held afterwards, so that the next apply does not write and undo again while it holds it.
constexpr const char* kV17 = R"sql(
ALTER TABLE opportunities ADD COLUMN put_back_reason TEXT;
ALTER TABLE opportunities ADD COLUMN put_back_at TEXT;
ALTER TABLE opportunities ADD COLUMN put_back_content_hash TEXT;
)sql";

Migration make(std::string name, const char* sql) {
  // "V{version}__{rest}"
  std::int32_t version = std::stoi(name.substr(1, name.find("__") - 1));
  return Migration{version, std::move(name), sql};
}

std::string sqlite_message(sqlite3* db) { return sqlite3_errmsg(db); }

tl::expected<void, std::string> exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite_message(db);
    sqlite3_free(err);
    return tl::unexpected(msg);
  }
  return {};
}

struct AppliedRow {
  std::int32_t version;
  std::string name;
  std::string checksum;
};

tl::expected<std::vector<AppliedRow>, std::string> read_history(sqlite3* db) {
  auto stmt = Statement::prepare(db, fmt::format("SELECT version, name, checksum FROM {} ORDER BY version",
                                                 kMigrationHistoryTable));
  if (!stmt) return tl::unexpected(stmt.error().description());
  std::vector<AppliedRow> rows;
  for (;;) {
    auto has = stmt->step();
    if (!has) return tl::unexpected(has.error().description());
    if (!*has) break;
    auto v = stmt->int32(0);
    auto n = stmt->text(1);
    auto c = stmt->text(2);
    if (!v) return tl::unexpected(v.error().description());
    if (!n) return tl::unexpected(n.error().description());
    if (!c) return tl::unexpected(c.error().description());
    rows.push_back({*v, *n, *c});
  }
  return rows;
}

tl::expected<void, std::string> apply(sqlite3* db, const Migration& m) {
  if (auto r = exec(db, "BEGIN"); !r) return r;
  auto fail = [&](std::string why) -> tl::expected<void, std::string> {
    exec(db, "ROLLBACK");
    return tl::unexpected(fmt::format("migration {} failed: {}", m.name, why));
  };
  if (auto r = exec(db, m.sql); !r) return fail(r.error());
  auto stmt = Statement::prepare(
      db, fmt::format("INSERT INTO {} (version, name, applied_on, checksum) VALUES (?1, ?2, ?3, ?4)",
                      kMigrationHistoryTable));
  if (!stmt) return fail(stmt.error().description());
  stmt->bind_all(m.version, m.name, utc_now_rfc3339(), m.checksum());
  if (auto r = stmt->run(); !r) return fail(r.error().description());
  if (auto r = exec(db, "COMMIT"); !r) return fail(r.error());
  return {};
}

}  // namespace

std::string Migration::checksum() const { return hash_content(fmt::format("{}|{}|{}", version, name, sql)); }

MigrationRunner::MigrationRunner(std::vector<Migration> migrations) : migrations_(std::move(migrations)) {
  std::sort(migrations_.begin(), migrations_.end(),
            [](const Migration& a, const Migration& b) { return a.version < b.version; });
}

tl::expected<std::vector<std::int32_t>, std::string> MigrationRunner::run(sqlite3* db) const {
  if (auto r = exec(db, fmt::format("CREATE TABLE IF NOT EXISTS {} ("
                                    "version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                                    "applied_on TEXT NOT NULL, checksum TEXT NOT NULL)",
                                    kMigrationHistoryTable));
      !r) {
    return tl::unexpected(r.error());
  }
  auto history = read_history(db);
  if (!history) return tl::unexpected(history.error());

  std::map<std::int32_t, const Migration*> by_version;
  for (const auto& m : migrations_) by_version[m.version] = &m;
  std::int32_t last_applied = 0;
  std::map<std::int32_t, bool> applied;
  for (const auto& row : *history) {
    auto it = by_version.find(row.version);
    if (it == by_version.end())
      return tl::unexpected(fmt::format("migration {} was applied but is missing from the known migrations", row.name));
    const Migration& m = *it->second;
    if (m.name != row.name || m.checksum() != row.checksum)
      return tl::unexpected(fmt::format("applied migration {} differs from the known migration {}", row.name,
                                        m.name));
    applied[row.version] = true;
    last_applied = std::max(last_applied, row.version);
  }
  for (const auto& m : migrations_) {
    if (!applied.count(m.version) && m.version < last_applied)
      return tl::unexpected(fmt::format("migration {} is older than the last applied migration V{}", m.name,
                                        last_applied));
  }

  std::vector<std::int32_t> done;
  for (const auto& m : migrations_) {
    if (applied.count(m.version)) continue;
    if (auto r = apply(db, m); !r) return tl::unexpected(r.error());
    done.push_back(m.version);
  }
  return done;
}

// Whether the site's account saves unfiltered markup, as the last crawl's edit reads told; NULL before one did.
constexpr const char* kV18 = R"sql(
ALTER TABLE sites ADD COLUMN saves_unfiltered_html INTEGER;
)sql";

MigrationRunner embedded_migrations() {
  return MigrationRunner({
      make("V1__initial_schema", kV1),
      make("V2__chunks_and_embeddings", kV2),
      make("V3__jobs_table", kV3),
      make("V5__site_profile_ai_fields", kV5),
      make("V6__builder_support", kV6),
      make("V7__plugin_capabilities_elementor", kV7),
      make("V8__plugin_capabilities_builders", kV8),
      make("V9__opportunity_listing_index", kV9),
      make("V10__post_editable_content", kV10),
      make("V11__post_view_only", kV11),
      make("V12__post_protected", kV12),
      make("V13__post_unpublished", kV13),
      make("V14__opportunity_withdrawn_reason", kV14),
      make("V15__opportunity_withdrawn_kind", kV15),
      make("V16__post_unchecked", kV16),
      make("V17__opportunity_put_back", kV17),
      make("V18__site_saves_unfiltered_html", kV18),
  });
}

}  // namespace orvane
