"""The history store bench's peer: Python's sqlite3 running the statements Quorvel runs, on the same
file, with the same repetitions; prints medians in milliseconds.
    history_queries.py FILE
"""
import json
import sqlite3
import statistics
import sys
import time

SUMMARY = ("c.id, c.title, c.created, c.updated, c.model, c.pinned, "
           "coalesce((SELECT m.position + 1 FROM messages m WHERE m.id = c.leaf_id), 0)")
CURRENT_BRANCH = ("WITH RECURSIVE branch(id) AS (SELECT leaf_id FROM conversations WHERE id = ?1 AND leaf_id IS NOT NULL "
                  "UNION ALL SELECT m.parent_id FROM messages m JOIN branch b ON m.id = b.id "
                  "WHERE m.parent_id IS NOT NULL) ")
ORDER = " ORDER BY c.pinned DESC, c.updated DESC, c.id DESC"


def timed(runs, work):
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        samples.append((time.perf_counter() - start) * 1000)
    return statistics.median(samples)


def like_pattern(text):
    return "%" + "".join("\\" + c if c in "%_\\" else c for c in text) + "%"


MOST_INDEXED_MATCHES = 20000
TWO_CHARACTER_MATCHES = ("SELECT doc FROM messages_fts_instances WHERE term >= ?2 AND term <= ?2 || char(1114111) "
                         "UNION ALL SELECT id FROM messages WHERE lower(substr(content, -2)) = ?2")


def is_caseless_cjk(c):
    c = ord(c)
    return (0x2E80 <= c <= 0xA4CF or 0xAC00 <= c <= 0xD7AF or 0xF900 <= c <= 0xFAFF or 0xFE30 <= c <= 0xFE4F
            or 0xFF01 <= c <= 0xFF20 or 0xFF5B <= c <= 0xFF65 or 0x20000 <= c <= 0x3FFFF)


def folds_alike(text):
    return all((c.isascii() and c != "\0") or is_caseless_cjk(c) for c in text)


def two_character_key(text):
    if len(text) != 2 or not folds_alike(text):
        return None
    return "".join(c.lower() if c.isascii() else c for c in text)


def more_than_most(db, matches, bound):
    count = db.execute(f"SELECT count(*) FROM ({matches} LIMIT ?1)", (MOST_INDEXED_MATCHES + 1, bound)).fetchone()[0]
    return count > MOST_INDEXED_MATCHES


def search(db, text):
    pattern = like_pattern(text)
    title = "c.title LIKE ?1 ESCAPE '\\'"
    key = two_character_key(text)
    if key is not None and more_than_most(db, TWO_CHARACTER_MATCHES, key):
        key = None
    phrase = '"' + text.replace('"', '""') + '"'
    phrase_query = len(text) >= 3 and not (
        folds_alike(text) and more_than_most(db, "SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?2", phrase))
    if phrase_query:
        inside = ("c.id IN (SELECT m.conversation_id FROM messages_fts f JOIN messages m ON m.id = f.rowid "
                  "WHERE messages_fts MATCH ?2)")
        params = (pattern, phrase, 100)
    elif key is not None:
        inside = f"c.id IN (SELECT m.conversation_id FROM messages m WHERE m.id IN ({TWO_CHARACTER_MATCHES}))"
        params = (pattern, key, 100)
    else:
        inside = ("EXISTS (SELECT 1 FROM messages m WHERE m.conversation_id = c.id AND "
                  "m.content LIKE ?1 ESCAPE '\\')")
        params = (pattern, None, 100)
    sql = f"SELECT {SUMMARY} FROM conversations c WHERE ({title} OR {inside}){ORDER} LIMIT ?3"
    return db.execute(sql, params).fetchall()


def main():
    db = sqlite3.connect(sys.argv[1], isolation_level=None)
    db.execute("PRAGMA foreign_keys = ON")
    db.execute("PRAGMA synchronous = NORMAL")
    line = "{:<44} {:9.3f} ms"
    print(line.format("list newest 100", timed(20, lambda: db.execute(
        f"SELECT {SUMMARY} FROM conversations c{ORDER} LIMIT 100 OFFSET 0").fetchall())))
    for label, text in [("6 letters, in most", "python"), ("2 chars, in most", "我们"), ("2 chars, in 1%", "天气"), ("2 chars, in 0.1%", "银河"), ("2 chars, nowhere", "鲸鱼"),
                        ("4 chars, in 1%", "天气晴朗"), ("4 chars, in 0.1%", "量子纠缠"),
                        ("4 chars, nowhere", "蓝色鲸鱼")]:
        print(line.format("search " + label, timed(5, lambda: search(db, text))))

    def load_last():
        rows = db.execute(CURRENT_BRANCH + "SELECT m.position, m.message, m.time FROM messages m JOIN branch b "
                          "ON m.id = b.id WHERE m.position < ?2 ORDER BY m.position DESC LIMIT ?3",
                          (1, 2**63 - 1, 100)).fetchall()
        return [json.loads(row[1]) for row in reversed(rows)]
    print(line.format("load last 100 of 5000-message conversation", timed(20, load_last)))

    first_leaf = db.execute("SELECT leaf_id FROM conversations WHERE id = 2").fetchone()[0]
    message = {"role": "user", "content": "追加的一条消息，用来测量写入的时间"}

    def append():
        now = int(time.time() * 1000)
        db.execute("BEGIN IMMEDIATE")
        db.execute("UPDATE conversations SET updated = ?2, title = CASE WHEN title = '' AND ?3 = 'user' "
                   "THEN ?4 ELSE title END WHERE id = ?1", (2, now, "user", message["content"][:30]))
        leaf, position = db.execute("SELECT m.id, m.position FROM conversations c JOIN messages m ON "
                                    "m.id = c.leaf_id WHERE c.id = ?1", (2,)).fetchone()
        db.execute("INSERT INTO messages (conversation_id, parent_id, position, role, content, message, time) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                   (2, leaf, position + 1, "user", message["content"], json.dumps(message, ensure_ascii=False),
                    now))
        db.execute("UPDATE conversations SET leaf_id = last_insert_rowid() WHERE id = 2")
        db.execute("COMMIT")
    print(line.format("append one message (one transaction)", timed(200, append)))
    db.execute("DELETE FROM messages WHERE conversation_id = 2 AND id > ?1", (first_leaf,))
    db.execute("UPDATE conversations SET leaf_id = ?1 WHERE id = 2", (first_leaf,))


if __name__ == "__main__":
    main()
