#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "logging/log_buffer.hpp"
#include "storage/db/connection.hpp"
#include "storage/db/migrations.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/settings.hpp"
#include "storage/db/statement.hpp"
#include "support/app_fixture.hpp"

namespace orvane {
namespace {

using testing::TempDir;

std::vector<std::string> names_of(DbConnection& db, const char* type) {
  auto rows = query_rows<std::string>(
      db, "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name",
      [](const Statement& r) { return r.text(0); }, type);
  EXPECT_TRUE(rows.has_value());
  return rows ? *rows : std::vector<std::string>{};
}

std::int64_t count(DbConnection& db, const std::string& sql) {
  auto n = query_row<std::int64_t>(db, sql, [](const Statement& r) { return r.int64(0); });
  EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().message);
  return n && *n ? **n : -1;
}

bool log_contains(const std::string& needle) {
  for (const auto& e : log_buffer()->all()) {
    if (e.message.find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST(Database, FreshFileGetsWholeSchemaAndEightMigrations) {
  TempDir dir;
  auto db = open_database(dir.path() / "orvane.db");
  ASSERT_TRUE(db.has_value()) << db.error().message;
  EXPECT_EQ(names_of(**db, "table"),
            (std::vector<std::string>{"chunk_embeddings", "chunks", "existing_links", "jobs", "opportunities",
                                      "orvane_schema_history", "posts", "settings", "site_plugin_capabilities",
                                      "site_profiles", "sites"}));
  EXPECT_EQ(names_of(**db, "index"),
            (std::vector<std::string>{"idx_chunk_embeddings_model", "idx_chunks_content_hash", "idx_chunks_post_id",
                                      "idx_chunks_site_id", "idx_existing_links_site_id",
                                      "idx_existing_links_source", "idx_existing_links_target", "idx_jobs_site_id",
                                      "idx_jobs_status", "idx_opportunities_site_id", "idx_opportunities_site_score",
                                      "idx_opportunities_status", "idx_posts_site_id"}));
  auto names = query_rows<std::string>(
      **db, "SELECT name FROM orvane_schema_history ORDER BY version", [](const Statement& r) { return r.text(0); });
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"V1__initial_schema", "V2__chunks_and_embeddings", "V3__jobs_table",
                                              "V5__site_profile_ai_fields", "V6__builder_support",
                                              "V7__plugin_capabilities_elementor",
                                              "V8__plugin_capabilities_builders",
                                              "V9__opportunity_listing_index",
                                              "V10__post_editable_content", "V11__post_view_only",
                                              "V12__post_protected", "V13__post_unpublished",
                                              "V14__opportunity_withdrawn_reason",
                                              "V15__opportunity_withdrawn_kind", "V16__post_unchecked",
                                              "V17__opportunity_put_back",
                                              "V18__site_saves_unfiltered_html"}));
  // Columns added by later migrations come last.
  auto cols = query_rows<std::string>(
      **db, "SELECT name FROM pragma_table_info('site_plugin_capabilities') ORDER BY cid",
      [](const Statement& r) { return r.text(0); });
  ASSERT_TRUE(cols.has_value());
  EXPECT_EQ(cols->back(), "beaver_detected");
  EXPECT_EQ(cols->size(), 11u);
}

// Column 0 of every row of `sql`, with ?1 bound to `arg`.
std::vector<std::string> text_rows(DbConnection& db, const std::string& sql, const std::string& arg) {
  auto rows = query_rows<std::string>(db, sql, [](const Statement& r) { return r.text(0); }, arg);
  EXPECT_TRUE(rows.has_value()) << sql;
  return rows ? *rows : std::vector<std::string>{};
}

// "name|type|notnull|default|pk" per column, in stored order.
std::vector<std::string> column_layout(DbConnection& db, const std::string& table) {
  return text_rows(db,
                   "SELECT name || '|' || type || '|' || \"notnull\" || '|' || coalesce(dflt_value, '') || '|' || pk "
                   "FROM pragma_table_info(?1) ORDER BY cid",
                   table);
}

// "from>table.to on_delete" per foreign key.
std::vector<std::string> foreign_keys(DbConnection& db, const std::string& table) {
  return text_rows(db,
                   "SELECT \"from\" || '>' || \"table\" || '.' || \"to\" || ' ' || on_delete "
                   "FROM pragma_foreign_key_list(?1) ORDER BY id, seq",
                   table);
}

// "name unique origin (col,col)" per index of the table, declared ones and those of constraints.
std::vector<std::string> indexes(DbConnection& db, const std::string& table) {
  struct Index {
    std::string name;
    std::int64_t unique;
    std::string origin;
  };
  auto list = query_rows<Index>(
      db, "SELECT name, \"unique\", origin FROM pragma_index_list(?1) ORDER BY name",
      [](const Statement& r) -> DbResult<Index> {
        auto name = r.text(0);
        auto unique = r.int64(1);
        auto origin = r.text(2);
        if (!name || !unique || !origin) return tl::unexpected(DbError{});
        return Index{*name, *unique, *origin};
      },
      table);
  EXPECT_TRUE(list.has_value());
  std::vector<std::string> out;
  for (const auto& index : list ? *list : std::vector<Index>{}) {
    std::string joined;
    for (const auto& c : text_rows(db, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno", index.name))
      joined += (joined.empty() ? "" : ",") + c;
    // Constraint indexes get generated names; only declared ones are named in the schema.
    const std::string name = index.origin == "c" ? index.name : "-";
    out.push_back(name + " " + std::to_string(index.unique) + " " + index.origin + " (" + joined + ")");
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Database, SchemaMatchesColumnByColumn) {
  TempDir dir;
  auto opened = open_database(dir.path() / "orvane.db");
  ASSERT_TRUE(opened.has_value());
  auto& db = **opened;
  struct Table {
    std::string name;
    std::vector<std::string> columns;
    std::vector<std::string> foreign_keys;
    std::vector<std::string> indexes;
  };
  const std::string site_fk = "site_id>sites.id CASCADE";
  const std::vector<Table> tables = {
      {"sites",
       {"id|TEXT|0||1", "name|TEXT|1||0", "base_url|TEXT|1||0", "username|TEXT|1||0",
        "app_password_encrypted|TEXT|1||0", "last_crawl_at|DATETIME|0||0", "created_at|DATETIME|0|CURRENT_TIMESTAMP|0",
        "saves_unfiltered_html|INTEGER|0||0"},
       {},
       {"- 1 pk (id)"}},
      {"posts",
       {"id|INTEGER|1||2", "site_id|TEXT|1||1", "type|TEXT|1||0", "title|TEXT|0||0", "permalink|TEXT|0||0",
        "content_raw|TEXT|0||0", "content_clean|TEXT|0||0", "content_hash|TEXT|0||0", "word_count|INTEGER|0|0|0",
        "internal_link_count|INTEGER|0|0|0", "external_link_count|INTEGER|0|0|0",
        "incoming_internal_links|INTEGER|0|0|0", "depth|INTEGER|0||0", "wp_modified_gmt|DATETIME|0||0",
        "last_synced_at|DATETIME|0||0", "content_markdown|TEXT|0||0", "builder_type|TEXT|0||0",
        "content_editable|TEXT|0||0", "view_only|INTEGER|1|0|0", "is_protected|INTEGER|1|0|0",
        "unpublished|INTEGER|1|0|0", "unchecked|TEXT|0||0"},
       {site_fk},
       {"- 1 pk (site_id,id)", "idx_posts_site_id 0 c (site_id)"}},
      {"opportunities",
       {"id|TEXT|0||1", "site_id|TEXT|1||0", "source_post_id|INTEGER|1||0", "target_post_id|INTEGER|1||0",
        "keyword|TEXT|1||0", "context|TEXT|0||0", "score|REAL|0||0", "ai_reasoning|TEXT|0||0",
        "status|TEXT|0|'pending'|0", "created_at|DATETIME|0|CURRENT_TIMESTAMP|0", "applied_at|DATETIME|0||0",
        "withdrawn_reason|TEXT|0||0", "withdrawn_from|TEXT|0||0", "put_back_reason|TEXT|0||0",
        "put_back_at|TEXT|0||0", "put_back_content_hash|TEXT|0||0"},
       {site_fk},
       {"- 1 pk (id)", "idx_opportunities_site_id 0 c (site_id)",
        "idx_opportunities_site_score 0 c (site_id,score,id,status)", "idx_opportunities_status 0 c (status)"}},
      {"settings", {"key|TEXT|0||1", "value|TEXT|0||0"}, {}, {"- 1 pk (key)"}},
      {"chunks",
       {"id|TEXT|0||1", "site_id|TEXT|1||0", "post_id|INTEGER|1||0", "chunk_index|INTEGER|1||0", "heading|TEXT|0||0",
        "content|TEXT|1||0", "content_hash|TEXT|1||0", "word_count|INTEGER|1|0|0", "token_count|INTEGER|0||0",
        "embedding_model|TEXT|0||0", "embedded_at|DATETIME|0||0", "created_at|DATETIME|0|CURRENT_TIMESTAMP|0"},
       {site_fk},
       {"- 1 pk (id)", "- 1 u (site_id,post_id,chunk_index)", "idx_chunks_content_hash 0 c (content_hash)",
        "idx_chunks_post_id 0 c (site_id,post_id)", "idx_chunks_site_id 0 c (site_id)"}},
      {"chunk_embeddings",
       {"chunk_id|TEXT|0||1", "embedding|BLOB|1||0", "model|TEXT|1||0", "dimension|INTEGER|1||0",
        "created_at|DATETIME|0|CURRENT_TIMESTAMP|0"},
       {"chunk_id>chunks.id CASCADE"},
       {"- 1 pk (chunk_id)", "idx_chunk_embeddings_model 0 c (model)"}},
      {"existing_links",
       {"id|TEXT|0||1", "site_id|TEXT|1||0", "source_post_id|INTEGER|1||0", "target_post_id|INTEGER|0||0",
        "target_url|TEXT|1||0", "anchor_text|TEXT|1||0", "is_internal|BOOLEAN|1|1|0",
        "created_at|DATETIME|0|CURRENT_TIMESTAMP|0"},
       {site_fk},
       {"- 1 pk (id)", "- 1 u (site_id,source_post_id,target_url,anchor_text)",
        "idx_existing_links_site_id 0 c (site_id)", "idx_existing_links_source 0 c (site_id,source_post_id)",
        "idx_existing_links_target 0 c (site_id,target_post_id)"}},
      {"site_profiles",
       {"site_id|TEXT|0||1", "detected_type|TEXT|1|'mixed'|0", "has_products|BOOLEAN|0|0|0",
        "has_blog|BOOLEAN|0|0|0", "has_docs|BOOLEAN|0|0|0", "avg_post_length|INTEGER|0||0",
        "total_posts|INTEGER|0||0", "total_pages|INTEGER|0||0", "category_count|INTEGER|0||0",
        "tag_count|INTEGER|0||0", "analyzed_at|DATETIME|0|CURRENT_TIMESTAMP|0", "niche|TEXT|0||0",
        "audience|TEXT|0||0", "tone|TEXT|0||0", "themes|TEXT|0||0", "content_style|TEXT|0||0",
        "ai_confidence|REAL|0||0"},
       {site_fk},
       {"- 1 pk (site_id)"}},
      {"jobs",
       {"id|TEXT|0||1", "site_id|TEXT|1||0", "job_type|TEXT|1||0", "status|TEXT|1|'running'|0",
        "started_at|TEXT|1||0", "completed_at|TEXT|0||0", "error|TEXT|0||0"},
       {site_fk},
       {"- 1 pk (id)", "idx_jobs_site_id 0 c (site_id)", "idx_jobs_status 0 c (status)"}},
      {"site_plugin_capabilities",
       {"site_id|TEXT|0||1", "plugin_version|TEXT|0||0", "supports_bricks|INTEGER|1|0|0",
        "bricks_detected|INTEGER|1|0|0", "checked_at|TEXT|1||0", "supports_elementor|INTEGER|1|0|0",
        "elementor_detected|INTEGER|1|0|0", "supports_wpbakery|INTEGER|1|0|0", "supports_beaver|INTEGER|1|0|0",
        "wpbakery_detected|INTEGER|1|0|0", "beaver_detected|INTEGER|1|0|0"},
       {site_fk},
       {"- 1 pk (site_id)"}},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(column_layout(db, t.name), t.columns);
    EXPECT_EQ(foreign_keys(db, t.name), t.foreign_keys);
    EXPECT_EQ(indexes(db, t.name), t.indexes);
  }
  // No table carries a CHECK constraint.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND sql GLOB '*CHECK*'"), 0);
}

TEST(Database, SecondOpenAppliesNothingAndKeepsData) {
  TempDir dir;
  const auto path = dir.path() / "orvane.db";
  {
    auto db = open_database(path);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(set_setting_value(**db, "k", "v").has_value());
  }
  auto raw = open_raw_connection(path);
  ASSERT_TRUE(raw.has_value());
  auto applied = embedded_migrations().run(*raw);
  sqlite3_close_v2(*raw);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  EXPECT_TRUE(applied->empty());

  auto db = open_database(path);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(count(**db, "SELECT COUNT(*) FROM orvane_schema_history"),
            static_cast<std::int64_t>(embedded_migrations().migrations().size()));
  EXPECT_EQ(get_setting_value(**db, "k").value(), std::optional<std::string>("v"));
}

// Rows withdrawn before the reason became a kind: each sentence becomes its kind; with no status kept, they stay
// withdrawn. A reason left on a row whose status the user changed since is dropped.
TEST(Database, WithdrawnReasonsBecomeKinds) {
  TempDir dir;
  const auto path = dir.path() / "orvane.db";
  auto raw = open_raw_connection(path);
  ASSERT_TRUE(raw.has_value());
  // The schema as it stood before the withdrawn kinds.
  auto earlier = embedded_migrations().migrations();
  std::erase_if(earlier, [](const Migration& m) { return m.version >= 15; });
  ASSERT_TRUE(MigrationRunner(earlier).run(*raw).has_value());
  const std::vector<std::tuple<const char*, const char*, const char*, const char*>> rows = {
      {"a", "deleted", "The source post is no longer published on the site.", "source_unpublished"},
      {"b", "deleted", "The target post is no longer published on the site.", "target_unpublished"},
      {"c", "deleted", "The source post is now password-protected.", "source_protected"},
      {"d", "deleted", "The target post is now password-protected.", "target_protected"},
      {"e", "approved", "The source post is no longer published on the site.", nullptr},
      {"f", "deleted", nullptr, nullptr},
  };
  std::string sql =
      "INSERT INTO sites (id, name, base_url, username, app_password_encrypted) "
      "VALUES ('s', 'S', 'https://s.example', 'u', '[stored]');";
  for (const auto& [id, status, reason, kind] : rows)
    sql += std::string("INSERT INTO opportunities (id, site_id, source_post_id, target_post_id, keyword, status, "
                       "withdrawn_reason) VALUES ('") +
           id + "', 's', 1, 2, 'k', '" + status + "', " + (reason ? "'" + std::string(reason) + "'" : "NULL") + ");";
  ASSERT_EQ(sqlite3_exec(*raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(*raw);
  sqlite3_close_v2(*raw);

  auto db = open_database(path);
  ASSERT_TRUE(db.has_value());
  for (const auto& [id, status, reason, kind] : rows) {
    auto stored = query_row<std::pair<std::optional<std::string>, std::optional<std::string>>>(
        **db, "SELECT withdrawn_reason, withdrawn_from FROM opportunities WHERE id = ?1",
        [](const Statement& row) -> DbResult<std::pair<std::optional<std::string>, std::optional<std::string>>> {
          auto reason = row.optional_text(0);
          auto from = row.optional_text(1);
          if (!reason) return tl::unexpected(reason.error());
          if (!from) return tl::unexpected(from.error());
          return std::make_pair(*reason, *from);
        },
        std::string(id));
    ASSERT_TRUE(stored && *stored) << id;
    EXPECT_EQ((*stored)->first, kind ? std::optional<std::string>(kind) : std::nullopt) << id;
    EXPECT_EQ((*stored)->second, std::nullopt) << id;
  }

  // Their posts come back: with no status to return to they stay withdrawn, each still telling which end left
  // and that it does not come back.
  for (std::int64_t post : {1, 2}) {
    Post row;
    row.id = post;
    row.site_id = "s";
    row.type = "post";
    ASSERT_TRUE(upsert_post(**db, row).has_value());
  }
  for (std::int64_t post : {1, 2})
    ASSERT_TRUE(run_in_transaction(**db, [&](DbTransaction& tx) {
                  return return_post_opportunities(tx, "s", post, "k");
                }).has_value());
  const std::vector<std::tuple<const char*, std::optional<Withdrawal>>> returned = {
      {"a", Withdrawal{WithdrawnEnd::Source, LeftHow::Returned}},
      {"b", Withdrawal{WithdrawnEnd::Target, LeftHow::Returned}},
      {"c", Withdrawal{WithdrawnEnd::Source, LeftHow::Returned}},
      {"d", Withdrawal{WithdrawnEnd::Target, LeftHow::Returned}},
      {"f", std::nullopt},
  };
  for (const auto& [id, withdrawal] : returned) {
    SCOPED_TRACE(id);
    auto row = get_opportunity(**db, id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->status, "deleted");
    EXPECT_EQ((*row)->withdrawn, withdrawal);
    EXPECT_EQ((*row)->withdrawn_from, std::nullopt);
  }
}

TEST(Database, MismatchedHistoryRefusesToStart) {
  struct Case {
    const char* what;
    const char* sql;
  };
  const Case cases[] = {
      {"changed script", "UPDATE orvane_schema_history SET checksum = 'x' WHERE version = 3"},
      {"renamed migration", "UPDATE orvane_schema_history SET name = 'V3__other' WHERE version = 3"},
      {"unknown applied migration",
       "INSERT INTO orvane_schema_history VALUES (99, 'V99__future', '2026-01-01T00:00:00+00:00', 'abc')"},
      {"gap before the last applied", "DELETE FROM orvane_schema_history WHERE version = 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto path = dir.path() / "orvane.db";
    {
      auto db = open_database(path);
      ASSERT_TRUE(db.has_value());
      ASSERT_TRUE(execute(**db, c.sql).has_value());
    }
    auto db = open_database(path);
    ASSERT_FALSE(db.has_value());
    // The error carries the runner's cause, the same text the log line names.
    EXPECT_FALSE(db.error().message.empty());
    EXPECT_TRUE(log_contains("Migration failed: " + db.error().message));
  }
}

TEST(Database, FailingMigrationIsRolledBackAndEarlierOnesStay) {
  TempDir dir;
  auto raw = open_raw_connection(dir.path() / "x.db");
  ASSERT_TRUE(raw.has_value());
  MigrationRunner runner({
      {1, "V1__first", "CREATE TABLE a (x INTEGER);"},
      {2, "V2__broken", "CREATE TABLE b (x INTEGER); INSERT INTO nowhere VALUES (1);"},
  });
  auto result = runner.run(*raw);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("no such table: nowhere"), std::string::npos) << result.error();
  DbConnection db(*raw);
  EXPECT_EQ(names_of(db, "table"), (std::vector<std::string>{"a", "orvane_schema_history"}));
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM orvane_schema_history"), 1);
}

TEST(Database, ForeignKeysAreOnBeforeTheFirstMigration) {
  TempDir dir;
  auto raw = open_raw_connection(dir.path() / "x.db");
  ASSERT_TRUE(raw.has_value());
  MigrationRunner runner({
      {1, "V1__orphan_row",
       "CREATE TABLE parent (id TEXT PRIMARY KEY);"
       "CREATE TABLE child (parent_id TEXT REFERENCES parent(id) ON DELETE CASCADE);"
       "INSERT INTO child VALUES ('missing');"},
  });
  auto result = runner.run(*raw);
  DbConnection db(*raw);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("FOREIGN KEY constraint failed"), std::string::npos) << result.error();
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM orvane_schema_history"), 0);
}

TEST(Database, ForeignKeysAreEnforcedAndCascade) {
  testing::AppFixture fx;
  auto& db = *fx.state->db;
  auto orphan = execute(db, "INSERT INTO posts (id, site_id, type) VALUES (1, 'missing', 'post')");
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().extended_code, SQLITE_CONSTRAINT_FOREIGNKEY);
  EXPECT_EQ(db_error_text(orphan.error()), "Database error: FOREIGN KEY constraint failed");

  const auto site = fx.insert_site();
  ASSERT_TRUE(execute(db, "INSERT INTO posts (id, site_id, type) VALUES (1, ?1, 'post')", site));
  ASSERT_TRUE(execute(db, "INSERT INTO opportunities (id, site_id, source_post_id, target_post_id, keyword) "
                          "VALUES ('o', ?1, 1, 2, 'k')", site));
  ASSERT_TRUE(execute(db, "INSERT INTO chunks (id, site_id, post_id, chunk_index, content, content_hash) "
                          "VALUES ('c', ?1, 1, 0, 'text', 'h')", site));
  std::vector<std::uint8_t> bytes{1, 2, 3, 4};
  ASSERT_TRUE(execute(db, "INSERT INTO chunk_embeddings (chunk_id, embedding, model, dimension) "
                          "VALUES ('c', ?1, 'OpenAI', 1)", Blob{bytes.data(), bytes.size()}));
  ASSERT_TRUE(execute(db, "INSERT INTO existing_links (id, site_id, source_post_id, target_url, anchor_text) "
                          "VALUES ('l', ?1, 1, 'u', 'a')", site));
  ASSERT_TRUE(execute(db, "INSERT INTO site_profiles (site_id) VALUES (?1)", site));
  ASSERT_TRUE(execute(db, "INSERT INTO jobs (id, site_id, job_type, started_at) VALUES ('j', ?1, 'crawling', 't')",
                      site));
  ASSERT_TRUE(execute(db, "INSERT INTO site_plugin_capabilities (site_id, checked_at) VALUES (?1, 't')", site));

  ASSERT_TRUE(execute(db, "DELETE FROM sites WHERE id = ?1", site));
  for (const char* table : {"posts", "opportunities", "chunks", "chunk_embeddings", "existing_links",
                            "site_profiles", "jobs", "site_plugin_capabilities"}) {
    EXPECT_EQ(count(db, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
}

TEST(Database, UniqueViolationKeepsSqliteMessage) {
  testing::AppFixture fx;
  auto& db = *fx.state->db;
  const auto site = fx.insert_site();
  const char* insert =
      "INSERT INTO chunks (id, site_id, post_id, chunk_index, content, content_hash) VALUES (?1, ?2, 1, 0, 'x', 'h')";
  ASSERT_TRUE(execute(db, insert, "a", site));
  auto dup = execute(db, insert, "b", site);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(db_error_text(dup.error()),
            "Database error: UNIQUE constraint failed: chunks.site_id, chunks.post_id, chunks.chunk_index");
}

TEST(Database, PanicWhileLockedPoisonsEveryLaterOperation) {
  testing::AppFixture fx;
  auto& db = *fx.state->db;
  ASSERT_TRUE(set_setting_value(db, "before", "1").has_value());
  EXPECT_THROW(
      {
        auto guard = lock_connection(db);
        ASSERT_TRUE(guard.has_value());
        throw std::runtime_error("broken invariant");
      },
      std::runtime_error);
  EXPECT_TRUE(db.poisoned());
  auto read = get_setting_value(db, "before");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, SQLITE_LOCKED);
  EXPECT_EQ(read.error().extended_code, SQLITE_LOCKED);
  auto text = db_error_text(read);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "Database error: Database lock poisoned \xE2\x80\x94 a previous operation panicked");
  EXPECT_FALSE(set_setting_value(db, "after", "2").has_value());
  // The command boundary reports the same text.
  auto answer = fx.call("get_setting", nlohmann::json{{"key", "before"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "Database error: Database lock poisoned \xE2\x80\x94 a previous operation panicked");
}

TEST(Database, ErrorReleasedNormallyDoesNotPoison) {
  testing::AppFixture fx;
  auto& db = *fx.state->db;
  EXPECT_FALSE(execute(db, "SELECT nope FROM nowhere").has_value());
  {
    auto guard = lock_connection(db);
    ASSERT_TRUE(guard.has_value());
  }
  EXPECT_FALSE(db.poisoned());
  EXPECT_TRUE(set_setting_value(db, "k", "v").has_value());
}

TEST(Database, ColumnOfWrongTypeFailsTheWholeQuery) {
  testing::AppFixture fx;
  auto& db = *fx.state->db;
  ASSERT_TRUE(execute(db, "CREATE TABLE t (v)"));
  ASSERT_TRUE(execute(db, "INSERT INTO t VALUES (1), ('two'), (3)"));
  auto ints = query_rows<std::int64_t>(db, "SELECT v FROM t ORDER BY rowid",
                                       [](const Statement& r) { return r.int64(0); });
  ASSERT_FALSE(ints.has_value());
  EXPECT_EQ(ints.error().code, SQLITE_MISMATCH);

  ASSERT_TRUE(execute(db, "INSERT INTO t VALUES (?1)", std::int64_t{1} << 40));
  auto narrow = query_row<std::int32_t>(db, "SELECT v FROM t WHERE typeof(v) = 'integer' AND v > 100",
                                        [](const Statement& r) { return r.int32(0); });
  EXPECT_FALSE(narrow.has_value());
}

TEST(Database, BindsEveryParameterKind) {
  testing::AppFixture fx;
  auto& db = *fx.state->db;
  ASSERT_TRUE(execute(db, "CREATE TABLE t (a, b, c, d, e, f)"));
  std::optional<std::string> none;
  std::optional<std::int64_t> some = 7;
  ASSERT_TRUE(execute(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5, ?6)", std::string("text"), true, 2.5, none,
                      some, std::uint32_t{4000000000u}));
  auto row = query_row<std::string>(
      db, "SELECT a || '|' || b || '|' || c || '|' || coalesce(d, 'null') || '|' || e || '|' || f FROM t",
      [](const Statement& r) { return r.text(0); });
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->value(), "text|1|2.5|null|7|4000000000");
}

TEST(Settings, ReadWriteDelete) {
  testing::AppFixture fx;
  auto& db = *fx.state->db;
  EXPECT_EQ(get_setting_value(db, "never").value(), std::nullopt);
  ASSERT_TRUE(set_setting_value(db, "k", "").has_value());
  EXPECT_EQ(get_setting_value(db, "k").value(), std::optional<std::string>(""));
  ASSERT_TRUE(set_setting_value(db, "k", "first").has_value());
  ASSERT_TRUE(set_setting_value(db, "k", "second").has_value());
  EXPECT_EQ(get_setting_value(db, "k").value(), std::optional<std::string>("second"));
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM settings WHERE key = 'k'"), 1);
  ASSERT_TRUE(execute(db, "INSERT INTO settings (key, value) VALUES ('nullvalue', NULL)"));
  EXPECT_EQ(get_setting_value(db, "nullvalue").value(), std::nullopt);
  EXPECT_TRUE(delete_setting_value(db, "absent").has_value());
  EXPECT_TRUE(delete_setting_value(db, "k").has_value());
  EXPECT_EQ(get_setting_value(db, "k").value(), std::nullopt);
}

TEST(SettingCommands, GetAndSetThroughTheDispatcher) {
  testing::AppFixture fx;
  EXPECT_TRUE(fx.call("get_setting", nlohmann::json{{"key", "unknown_key"}}).value.is_null());
  auto set = fx.call("set_setting", nlohmann::json{{"key", "unknown_key"}, {"value", "  spaced  "}});
  ASSERT_TRUE(set.ok) << set.value.dump();
  EXPECT_TRUE(set.value.is_null());
  auto got = fx.call("get_setting", nlohmann::json{{"key", "unknown_key"}});
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value, "  spaced  ");
  ASSERT_TRUE(fx.call("set_setting", nlohmann::json{{"key", "empty"}, {"value", ""}}).ok);
  EXPECT_EQ(fx.call("get_setting", nlohmann::json{{"key", "empty"}}).value, "");
}

TEST(SettingCommands, SecretEntriesAreNeverHandedOut) {
  testing::AppFixture fx;
  auto& db = *fx.state->db;
  ASSERT_TRUE(set_setting_value(db, "openai_api_key", "sk-plain-from-earlier").has_value());
  ASSERT_TRUE(set_setting_value(db, "wp_password_abc", "pass word").has_value());
  ASSERT_TRUE(set_setting_value(db, "gemini_api_key", "[keychain]").has_value());
  EXPECT_TRUE(fx.call("get_setting", nlohmann::json{{"key", "openai_api_key"}}).value.is_null());
  EXPECT_TRUE(fx.call("get_setting", nlohmann::json{{"key", "wp_password_abc"}}).value.is_null());
  EXPECT_EQ(fx.call("get_setting", nlohmann::json{{"key", "gemini_api_key"}}).value, "[keychain]");
}

TEST(SettingCommands, SecretEntryWrittenThroughSetSettingNeverLandsInTheTable) {
  testing::AppFixture fx;
  auto answer = fx.call("set_setting", nlohmann::json{{"key", "voyage_api_key"}, {"value", "pa-secret-value"}});
  auto row = get_setting_value(*fx.state->db, "voyage_api_key");
  ASSERT_TRUE(row.has_value());
  if (answer.ok) {
    EXPECT_EQ(*row, std::optional<std::string>("[keychain]"));  // stored in the credential store
  } else {
    EXPECT_EQ(*row, std::nullopt);  // no credential store here: refused, nothing recorded
  }
  EXPECT_TRUE(fx.call("get_setting", nlohmann::json{{"key", "voyage_api_key"}}).ok);
}

}  // namespace
}  // namespace orvane
