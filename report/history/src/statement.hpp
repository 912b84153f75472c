#pragma once

// The library's own use of SQLite: statements prepared once with bound
// parameters (a value never becomes SQL text), stepped to their end; every
// failure is a SqliteError with SQLite's message, which the public functions
// turn into their one-line error.

#include <sqlite3.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "report/history/sqlite.hpp"

namespace report {

struct SqliteError : std::runtime_error {
  SqliteError(const std::string& message, int status)
      : std::runtime_error(message), code(status) {}
  int code;  // SQLite's result code, extended codes included

  // Another connection held a lock that SQLite would not wait for (busy,
  // or locked within this process).
  bool busy() const { return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED; }
};

// Throws SqliteError with the connection's message when `status` is not OK.
void check_sqlite(sqlite3* connection, int status);

// Runs constant SQL text, which may hold several statements.
void execute_sql(sqlite3* connection, std::string_view sql);

// One prepared statement; its parameters are bound by position, from 1.
class Statement {
 public:
  Statement(sqlite3* connection, std::string_view sql);
  Statement& bind(int position, std::string_view text);
  Statement& bind(int position, long long value);
  Statement& bind(int position, double value);
  Statement& bind(int position, std::optional<double> value);
  Statement& bind_null(int position);
  // True while there is a row; false at the end.
  bool step();
  // Steps to the end and resets, for the statement's next use.
  void run();
  void reset();
  std::string text(int column) const;
  long long integer(int column) const;
  double real(int column) const;
  std::optional<double> optional_real(int column) const;

 private:
  sqlite3* connection_;
  SqliteStatement statement_;
};

// A write transaction, taken at once (BEGIN IMMEDIATE) so that two writers
// wait for each other at the start instead of failing to upgrade a read;
// rolled back unless committed, whatever ends the scope.
class WriteTransaction {
 public:
  explicit WriteTransaction(sqlite3* connection);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void commit();

 private:
  sqlite3* connection_;
  bool open_ = true;
};

}  // namespace report
