/*
 * Wraps SQLite's C calls so that a failed status is thrown as SqliteError, outside the cleanup
 * paths. A Statement is prepared once, then bound, stepped and read, and reset before its next
 * use; a WriteTransaction groups such statements into one unit. Both only borrow the connection,
 * which must outlive them.
 */
#include <fmt/format.h>

#include <climits>

#include "statement.hpp"

namespace report {

void SqliteCloser::operator()(sqlite3* connection) const noexcept {
  // Every statement is finalised by its own owner first, so the close
  // cannot be left waiting for one.
  sqlite3_close_v2(connection);
}

void StatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
  sqlite3_finalize(statement);
}

// The message is that of the connection's latest call, so check a status before calling SQLite
// again. SQLITE_ROW and SQLITE_DONE would throw here too, which is why step() does not use this.
void check_sqlite(sqlite3* connection, int status) {
  if (status != SQLITE_OK) {
    throw SqliteError(connection == nullptr ? sqlite3_errstr(status) : sqlite3_errmsg(connection),
                      status);
  }
}

void execute_sql(sqlite3* connection, std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  const std::string text(sql);
  check_sqlite(connection, sqlite3_exec(connection, text.c_str(), nullptr, nullptr, nullptr));
}

// The length is passed, so the text needs no terminating zero. Only the first statement in it is
// prepared. On failure SQLite leaves `prepared` null, so the throw leaks nothing.
Statement::Statement(sqlite3* connection, std::string_view sql) : connection_(connection) {
  sqlite3_stmt* prepared = nullptr;
  check_sqlite(connection, sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()),
                                              &prepared, nullptr));
  statement_.reset(prepared);
}

// SQLITE_TRANSIENT has SQLite copy the text at once, so the caller's buffer may go before the
// statement is stepped.
Statement& Statement::bind(int position, std::string_view text) {
  check_sqlite(connection_, sqlite3_bind_text64(statement_.get(), position, text.data(),
                                                text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int position, long long value) {
  check_sqlite(connection_, sqlite3_bind_int64(statement_.get(), position, value));
  return *this;
}

Statement& Statement::bind(int position, double value) {
  check_sqlite(connection_, sqlite3_bind_double(statement_.get(), position, value));
  return *this;
}

Statement& Statement::bind(int position, std::optional<double> value) {
  return value ? bind(position, *value) : bind_null(position);
}

Statement& Statement::bind_null(int position) {
  check_sqlite(connection_, sqlite3_bind_null(statement_.get(), position));
  return *this;
}

bool Statement::step() {
  const int status = sqlite3_step(statement_.get());
  if (status == SQLITE_ROW) {
    return true;
  }
  if (status == SQLITE_DONE) {
    return false;
  }
  // The message is copied before the reset, which may change what the connection reports.
  const std::string message = sqlite3_errmsg(connection_);
  sqlite3_reset(statement_.get());
  throw SqliteError(message, status);
}

// Any rows are discarded. The bindings are cleared afterwards, so each use must bind its
// parameters again.
void Statement::run() {
  while (step()) {
  }
  reset();
}

// sqlite3_reset alone keeps the bindings, and a parameter left unbound would then repeat its last
// value.
void Statement::reset() {
  sqlite3_reset(statement_.get());
  sqlite3_clear_bindings(statement_.get());
}

std::string Statement::text(int column) const {
  // The text is fetched before its byte count, since fetching may convert the value and change its
  // length. NULL comes back as an empty string.
  const unsigned char* value = sqlite3_column_text(statement_.get(), column);
  return value == nullptr ? std::string()
                          : std::string(reinterpret_cast<const char*>(value),
                                        static_cast<std::size_t>(
                                            sqlite3_column_bytes(statement_.get(), column)));
}

long long Statement::integer(int column) const {
  return sqlite3_column_int64(statement_.get(), column);
}

double Statement::real(int column) const { return sqlite3_column_double(statement_.get(), column); }

// SQLite reads NULL as 0.0, so only the column's type tells a missing value from a real zero.
std::optional<double> Statement::optional_real(int column) const {
  if (sqlite3_column_type(statement_.get(), column) == SQLITE_NULL) {
    return std::nullopt;
  }
  return real(column);
}

// If BEGIN fails, the constructor throws and the destructor never runs, so no rollback is tried.
WriteTransaction::WriteTransaction(sqlite3* connection) : connection_(connection) {
  execute_sql(connection, "BEGIN IMMEDIATE");
}

WriteTransaction::~WriteTransaction() {
  if (open_) {
    // Nothing of the transaction stays; a failure here leaves SQLite to
    // roll back when the connection closes.
    sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void WriteTransaction::commit() {
  execute_sql(connection_, "COMMIT");
  // Reached only when COMMIT succeeded; after a failed one the destructor still rolls back.
  open_ = false;
}

}  // namespace report
