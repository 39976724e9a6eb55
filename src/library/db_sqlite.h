// Thin RAII layer over the SQLite C API: one connection, its statements and a cache of
// prepared statements. Every failure throws `library::db::Error` with the program's text
// ("library database: {}" around SQLite's own message). Values are only ever bound as
// parameters; no SQL text is built from data.
//
// Threads: a Connection is opened in SQLite's no-mutex mode and belongs to one thread at
// a time; it and its statements must never be used from two threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace library::db {

// A failure written for the user. `code` is SQLite's extended result code when the
// failure came from SQLite, 0 otherwise (texts of our own such as a refused name).
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text, int code = 0) : std::runtime_error(text), code_(code) {}
  int code() const { return code_; }
  // Whether SQLite reported the database as busy or locked.
  bool busy() const;

 private:
  int code_;
};

// The program's text for a database failure: "library database: {}".
std::string text(std::string_view sqlite_message);

// Bytes to bind as a BLOB rather than as TEXT.
struct Blob {
  std::string_view bytes;
};

// One prepared statement. Owning statements finalize on destruction; statements handed out
// by `Connection::cached` belong to the cache and are reset (bindings cleared) instead.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1. Each returns *this for chaining.
  Statement& bind(int index, std::nullptr_t);
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);  // bound as TEXT, bytes as given
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, Blob blob);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  // Runs one step: true when a row is ready, false when the statement is done.
  bool step();
  // Steps to completion, ignoring any rows.
  void run();
  // Ready for another run with new bindings.
  void reset();

  // Column access for the current row, numbered from 0.
  enum class Type { Integer, Real, Text, Blob, Null };
  Type type(int column) const;
  bool is_null(int column) const { return type(column) == Type::Null; }
  int64_t int64(int column) const;
  double real(int column) const;
  // The column's bytes (TEXT or BLOB alike); empty for NULL.
  std::string bytes(int column) const;
  const char* name(int column) const;

  // Strict readers: throw "library database: ..." when the stored value is not of the
  // expected type (NULL only where an optional is asked for).
  int64_t get_int64(int column) const;
  std::optional<int64_t> get_opt_int64(int column) const;
  std::optional<uint32_t> get_opt_u32(int column) const;
  // INTEGER or REAL, as SQLite gives numbers to readers that want a float.
  double get_real(int column) const;
  std::optional<double> get_opt_real(int column) const;
  std::string get_text(int column) const;  // TEXT only
  // The same without a copy, valid until the statement steps, resets or goes.
  std::string_view get_text_view(int column) const;
  std::optional<std::string> get_opt_text(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, bool owned) : stmt_(stmt), owned_(owned) {}
  [[noreturn]] void fail() const;
  void check_bind(int rc);
  [[noreturn]] void wrong_type(int column) const;

  sqlite3_stmt* stmt_ = nullptr;
  bool owned_ = false;
};

class Connection {
 public:
  enum class Mode { ReadWriteCreate, ReadOnly };

  // Opens the file in no-mutex mode. Throws "library database: {}".
  static Connection open(const std::string& path, Mode mode);

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements without parameters.
  void exec(const char* sql);
  // A new statement owned by the caller.
  Statement prepare(std::string_view sql);
  // A statement from the connection's cache, prepared on first use. The returned handle
  // resets the statement when it goes out of scope; it must not outlive the connection.
  Statement cached(std::string_view sql);

  void busy_timeout(int milliseconds);
  int64_t last_insert_rowid() const;
  sqlite3* handle() const { return db_; }

  // Throws the connection's last error with the given result code.
  [[noreturn]] void fail(int rc) const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void close() noexcept;

  struct Finalize {
    void operator()(sqlite3_stmt* stmt) const noexcept;
  };
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<sqlite3_stmt, Finalize>> cache_;
};

// A write transaction begun with "BEGIN IMMEDIATE". `commit` ends it; a guard dropped
// without commit rolls the transaction back.
class Transaction {
 public:
  explicit Transaction(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Connection* conn_;
};

}  // namespace library::db
