#pragma once

// Owners of SQLite's handles: a connection is closed and a statement
// finalised however the scope that holds it ends. The types are declared
// here as SQLite declares them, so that a header including this one need
// not include sqlite3.h.

#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace report {

struct SqliteCloser {
  void operator()(sqlite3* connection) const noexcept;
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept;
};

using SqliteConnection = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

}  // namespace report
