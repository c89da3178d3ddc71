#pragma once
// Reads an agent database back through the plain sqlite3 API, apart from the
// code under test, and writes rows into it the way an older run left them.

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velq::test {

using SqlRows = std::vector<std::vector<std::string>>;

// Every row of sql, each value as text ("NULL" for NULL).
inline SqlRows sql_rows(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("open " + db_path + ": " + message);
  }
  SqlRows rows;
  char* error = nullptr;
  auto collect = [](void* out, int n, char** values, char**) {
    auto& r = *static_cast<SqlRows*>(out);
    r.emplace_back();
    for (int i = 0; i < n; ++i) r.back().push_back(values[i] ? values[i] : "NULL");
    return 0;
  };
  int rc = sqlite3_exec(db, sql.c_str(), collect, &rows, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(sql + ": " + message);
  return rows;
}

inline void sql_exec(const std::string& db_path, const std::string& sql) { (void)sql_rows(db_path, sql); }

}  // namespace velq::test
