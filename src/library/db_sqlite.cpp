/*
 * Wraps SQLite's C interface so that handles are released by destructors and failures arrive as
 * Error. A Connection hands out Statements, either owned (prepare) or borrowed from its cache of
 * prepared SQL (cached). A caller binds values, steps, and reads columns of the current row
 * through getters that check the stored type. A Statement must be reset before it is bound and run
 * again. A Transaction begins on construction and rolls back on destruction unless commit has
 * succeeded.
 */
#include "library/db_sqlite.h"

#include <sqlite3.h>

#include <limits>

namespace library::db {

std::string text(std::string_view sqlite_message) {
  std::string out = "library database: ";
  out += sqlite_message;
  return out;
}

// Extended codes keep the primary code in the low 8 bits: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
// 0xff gives 5, SQLITE_BUSY.
bool Error::busy() const {
  int primary = code_ & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept : stmt_(other.stmt_), owned_(other.owned_) {
  // The emptied source's destructor then does nothing, so the handle is released once.
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    this->~Statement();
    stmt_ = other.stmt_;
    owned_ = other.owned_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (!stmt_) return;
  if (owned_) {
    sqlite3_finalize(stmt_);
  } else {
    // A borrowed statement stays in the connection's cache. Without the reset, a SELECT left half
    // read would keep its read transaction open, and old bindings would reach the next user.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  stmt_ = nullptr;
}

// The message and code belong to the connection's latest call, so this must run before another
// SQLite call replaces them.
void Statement::fail() const {
  sqlite3* db = sqlite3_db_handle(stmt_);
  throw Error(text(sqlite3_errmsg(db)), sqlite3_extended_errcode(db));
}

void Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) fail();
}

Statement& Statement::bind(int index, std::nullptr_t) {
  check_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind(int index, int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary string may be
  // passed.
  check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, Blob blob) {
  // A zero-length blob still binds as a BLOB, never as NULL.
  static const char empty = 0;
  const char* data = blob.bytes.empty() ? &empty : blob.bytes.data();
  check_bind(sqlite3_bind_blob64(stmt_, index, data, blob.bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail();
}

// Steps to the end and drops any rows; a write is complete only once SQLite reports done.
void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  // The result is ignored because it only repeats an error of the last step, which step() has
  // already thrown. Resetting alone would keep the bindings, hence the second call.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Statement::Type Statement::type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return Type::Integer;
    case SQLITE_FLOAT: return Type::Real;
    case SQLITE_TEXT: return Type::Text;
    case SQLITE_BLOB: return Type::Blob;
    default: return Type::Null;
  }
}

// Converts silently, NULL to 0 for instance; get_int64 checks the type first.
int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::bytes(int column) const {
  // Asking for the blob first keeps TEXT as stored (no conversion), then the length.
  const void* data = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (!data || size <= 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
}

const char* Statement::name(int column) const {
  const char* n = sqlite3_column_name(stmt_, column);
  return n ? n : "?";
}

// The names are indexed by the Type value, so their order must match that enum. A BLOB in column 0
// named path reads "unexpected BLOB value in column 0 (path)" after the usual prefix.
void Statement::wrong_type(int column) const {
  static const char* names[] = {"INTEGER", "REAL", "TEXT", "BLOB", "NULL"};
  throw Error(text(std::string("unexpected ") + names[static_cast<int>(type(column))] +
                   " value in column " + std::to_string(column) + " (" + name(column) + ")"));
}

int64_t Statement::get_int64(int column) const {
  if (type(column) != Type::Integer) wrong_type(column);
  return int64(column);
}

std::optional<int64_t> Statement::get_opt_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return get_int64(column);
}

std::optional<uint32_t> Statement::get_opt_u32(int column) const {
  auto v = get_opt_int64(column);
  if (!v) return std::nullopt;
  // Checked before the cast, which would wrap: 4294967296 would become 0 and -1 would become
  // 4294967295.
  if (*v < 0 || *v > std::numeric_limits<uint32_t>::max()) {
    throw Error(text("value " + std::to_string(*v) + " out of range in column " +
                     std::to_string(column) + " (" + name(column) + ")"));
  }
  return static_cast<uint32_t>(*v);
}

double Statement::get_real(int column) const {
  Type t = type(column);
  // Whole numbers stored as INTEGER are accepted too: 180 reads as 180.0.
  if (t == Type::Integer) return static_cast<double>(int64(column));
  if (t != Type::Real) wrong_type(column);
  return real(column);
}

std::optional<double> Statement::get_opt_real(int column) const {
  if (is_null(column)) return std::nullopt;
  return get_real(column);
}

std::string Statement::get_text(int column) const {
  if (type(column) != Type::Text) wrong_type(column);
  return bytes(column);
}

// The view points into SQLite's own memory and ends with the next step or reset of this statement;
// get_text copies instead.
std::string_view Statement::get_text_view(int column) const {
  if (type(column) != Type::Text) wrong_type(column);
  const void* data = sqlite3_column_blob(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (!data || size <= 0) return {};
  return std::string_view(static_cast<const char*>(data), static_cast<size_t>(size));
}

std::optional<std::string> Statement::get_opt_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return get_text(column);
}

// ---- Connection ----

void Connection::Finalize::operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }

Connection Connection::open(const std::string& path, Mode mode) {
  int flags = SQLITE_OPEN_NOMUTEX;
  flags |= mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY
                                  : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that carries the message, so both message and
    // code are read before it is closed. Closing a null handle is harmless.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int code = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close_v2(db);
    throw Error(text(message), code);
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(other.db_), cache_(std::move(other.cache_)) {
  // The cached statements move along with the handle they belong to; the source's close() then
  // finds nothing to release.
  other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  cache_.clear();  // statements first, then the connection
  // If a Statement from prepare() is still alive, sqlite3_close_v2 defers the real close until
  // that one is finalized.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Connection::fail(int rc) const {
  throw Error(text(sqlite3_errmsg(db_)), sqlite3_extended_errcode(db_) ? sqlite3_extended_errcode(db_) : rc);
}

// Runs every statement in the text, as a migration batch needs, and stops at the first failure.
// Earlier statements stay in effect unless a surrounding transaction is rolled back.
void Connection::exec(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc);
}

Statement Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    fail(rc);
  }
  return Statement(stmt, true);
}

// The key is the exact SQL text, compiled on first use. Asking again for the same text gives the
// same underlying statement, so one use must end before the next begins, and the result must not
// outlive the Connection.
Statement Connection::cached(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      fail(rc);
    }
    it = cache_.emplace(std::string(sql), std::unique_ptr<sqlite3_stmt, Finalize>(stmt)).first;
  }
  return Statement(it->second.get(), false);
}

// SQLite then waits up to this long for a lock before it reports busy.
void Connection::busy_timeout(int milliseconds) {
  int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) fail(rc);
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// ---- Transaction ----

Transaction::Transaction(Connection& conn) : conn_(&conn) { conn.exec("BEGIN IMMEDIATE"); }

// conn_ is null only after a successful commit. It points at the Connection, which must therefore
// not be moved while the transaction is open.
Transaction::~Transaction() {
  if (!conn_) return;
  // Rolling back cannot be reported from a destructor; a failed rollback leaves SQLite
  // to roll back when the connection closes.
  sqlite3_exec(conn_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  Connection* conn = conn_;
  // If COMMIT throws, conn_ is still set and the destructor rolls back.
  conn->exec("COMMIT");
  conn_ = nullptr;
}

}  // namespace library::db
