// The way out to SQL: a SQLite database through libsqlite3, or SQL text that PostgreSQL (and
// SQLite) read: one CREATE TABLE and one INSERT per record, in one transaction.
#pragma once
#include <string>

#include "commands.hpp"
#include "values.hpp"

namespace rl {

// The SQL table name: --table, else the table file's name without folder and extension.
std::string sql_table_name(const DumpOptions& o);
void dump_sqlite(Table& t, const Source& from, const DumpOptions& o);
void dump_sql(Table& t, const Source& from, const DumpOptions& o);

}  // namespace rl
