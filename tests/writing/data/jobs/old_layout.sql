-- A job database as older versions wrote it: no word_count, outbound_link,
-- focus_keyphrase or run_owner columns. Made into old_layout.db with:
--   sqlite3 old_layout.db < old_layout.sql
CREATE TABLE jobs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job_name TEXT NOT NULL DEFAULT '',
    prompt TEXT NOT NULL,
    keywords TEXT NOT NULL DEFAULT '',
    model TEXT NOT NULL DEFAULT '',
    provider TEXT NOT NULL DEFAULT '',
    site TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'pending',
    post_status TEXT NOT NULL DEFAULT 'draft',
    category_id TEXT NOT NULL DEFAULT '',
    post_id INTEGER NOT NULL DEFAULT 0,
    post_link TEXT NOT NULL DEFAULT '',
    error_msg TEXT DEFAULT '',
    tokens_used INTEGER NOT NULL DEFAULT 0,
    batch TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
INSERT INTO jobs (job_name, prompt, status, batch, created_at, updated_at)
VALUES ('Old topic', 'Write about old things', 'failed', 'Bulk 2025-01-02 03:04:05',
        '2025-01-02 03:04:05', '2025-01-02 03:04:05');
