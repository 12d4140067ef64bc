/*
 * Exports a table as SQL, either into a SQLite database or as script text. Both exports give each
 * column a type class once, then for each record read the row, turn its fields into cells and
 * write the cells out as bound parameters or literals. Table::read must come before the cells are
 * taken, since they are decoded from the table's record buffer. Column definitions and values are
 * produced in the same order: deletion flag, record number, then the fields. Each export runs in
 * one transaction and ends by reporting how many values became null because they did not fit.
 */
#include "sql.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace rl {
namespace {

// Doubling the quotes inside keeps the name one identifier whatever the field or file is called:
// a"b becomes "a""b".
std::string quoted_name(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Only the single quote is doubled: O'Brien becomes 'O''Brien'. Backslashes pass through as
// ordinary characters, which is how standard SQL strings read them.
std::string quoted_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Checks the shape yyyy-mm-dd first, so the two substr calls below stay in range, then tests month
// and day each against its own range: 2024-13-01 is refused for its month.
bool iso_date(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  int month = std::atoi(s.substr(5, 2).c_str()), day = std::atoi(s.substr(8, 2).c_str());
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// One record's typed cell: what both outputs store. Values that do not fit their column's type
// (a numeric field holding letters, a date field holding no date) become null and are counted.
struct Cell {
  // Null is the default, so a cell returned before its kind is set is a null.
  enum { Null, Int, Real, Text, Blob } kind = Null;
  long long i = 0;
  double d = 0;
  std::string text;  // Text: UTF-8; Blob: the bytes; Real: the stored digits (exact for NUMERIC)
};

// Turns the fields of the record now in the table's buffer into cells. It holds references to the
// table and the source, so both must outlive it, and it adds up the misfits over all records it is
// asked for.
class Cells {
 public:
  Cells(Table& t, const Source& from) : t_(t), from_(from) {
    for (const auto& f : t.fields()) classes_.push_back(value_class(f));
  }
  const std::vector<Class>& classes() const { return classes_; }
  uint64_t unfit() const { return unfit_; }

  Cell cell(std::size_t i) {
    const Field& f = t_.fields()[i];
    const char* stored = t_.buffer() + f.offset;
    Cell c;
    // Fields with these types skip decode, which would spell their bytes out as hex text; a
    // database column can take the raw bytes.
    const bool binary_field = f.type >= 1 && f.type <= 13;  // the binary type codes
    if (classes_[i] == Class::Blob && binary_field) {
      c.kind = Cell::Blob;
      c.text.assign(stored, static_cast<std::size_t>(f.width));
      return c;
    }
    Value v = decode(f, stored, from_);
    // A stored null is a proper value of any column, so it returns before the misfit count.
    if (v.kind == Kind::Null) return c;
    if (classes_[i] == Class::Blob) {
      // decode can answer a blob column with text or a number, for example a block number when
      // memo_blocks is set; only real bytes become a Blob.
      c.kind = v.kind == Kind::Bytes ? Cell::Blob : Cell::Text;
      c.text = std::move(v.text);
      return c;
    }
    switch (classes_[i]) {
      case Class::Integer:
      case Class::Real: {
        if (v.kind != Kind::Number) break;
        char* end = nullptr;
        // A whole-number column can still hold text such as 12.5 or 1e3. Those go on to strtod and
        // become a Real instead of being cut at the point.
        if (classes_[i] == Class::Integer && v.text.find_first_of(".eE") == std::string::npos) {
          errno = 0;
          c.i = std::strtoll(v.text.c_str(), &end, 10);
          // errno catches a value beyond long long and *end catches leftover characters; either
          // way the value is kept as a Real.
          if (errno == 0 && *end == 0) {
            c.kind = Cell::Int;
            return c;
          }
        }
        c.d = std::strtod(v.text.c_str(), &end);
        c.kind = Cell::Real;
        // The digits are kept beside the double because a double holds about 15 to 17 of them,
        // while the SQL text can carry all.
        c.text = v.text;
        return c;
      }
      case Class::Logical:
        c.kind = Cell::Int;
        c.i = v.text == "true" ? 1 : 0;
        return c;
      case Class::Date:
        // decode passes on date fields with odd content, such as letters or month 13; here they
        // leave the switch and are counted.
        if (!iso_date(v.text)) break;
        c.kind = Cell::Text;
        c.text = v.text;
        return c;
      default:
        c.kind = Cell::Text;
        c.text = v.text;
        return c;
    }
    // Reached only by the breaks above: a number column without a number, or a date column without
    // a date.
    ++unfit_;
    return Cell{};
  }

 private:
  Table& t_;
  const Source& from_;
  std::vector<Class> classes_;
  uint64_t unfit_ = 0;
};

// Goes to stderr, so it does not mix with a dump written to standard output.
void report_unfit(const DumpOptions& o, uint64_t n) {
  if (n)
    std::fprintf(stderr, "reclib: %s: %llu values that do not fit their column's type written as NULL\n", o.table.c_str(),
                 static_cast<unsigned long long>(n));
}

const char* sqlite_type(Class c) {
  switch (c) {
    case Class::Integer:
    case Class::Logical: return "INTEGER";
    case Class::Real: return "REAL";
    case Class::Blob: return "BLOB";
    default: return "TEXT";
  }
}

std::string postgres_type(const Field& f, Class c) {
  switch (c) {
    // Nine characters hold at most 999999999, which fits four bytes (up to 2147483647); ten could
    // already hold 9999999999.
    case Class::Integer: return f.width <= 9 ? "INTEGER" : "BIGINT";
    case Class::Real:
      // The width also counts the sign and the point, so as a precision it leaves room for every
      // digit: a field of 12 with 3 decimals becomes NUMERIC(12,3).
      if (f.type == 'N' || f.type == 'F')
        return "NUMERIC(" + std::to_string(f.width) + "," + std::to_string(f.decimals) + ")";
      return "DOUBLE PRECISION";
    case Class::Date: return "DATE";
    case Class::Timestamp: return "TIMESTAMP";
    case Class::Logical: return "BOOLEAN";
    case Class::Blob: return "BYTEA";
    default: return "TEXT";
  }
}

// Column names for the table's fields: a name that two fields share (legal in a DBF file, not in
// SQL) gets _2, _3, ... after its second and later uses, compared without regard to case as SQL
// does; the deletion column counts as taken. A table with no fields (a shapefile's DBF may have
// none) gets its record number as its only column, since SQL has no table without columns.
struct Columns {
  std::vector<std::string> names;  // one per field
  bool record_column = false;      // "_RECORD": the record number
};

Columns column_names(const std::vector<Field>& fields, bool deleted) {
  // Folds for comparison only; the names given out keep their own case.
  auto fold = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  Columns out;
  out.record_column = fields.empty();
  // Every field's own name is reserved first, so that a renamed field never takes the name of a
  // field further on (POINT_ID, POINT_ID, POINT_ID_2 become POINT_ID, POINT_ID_3, POINT_ID_2).
  std::vector<std::string> reserved, given;
  if (deleted) reserved.push_back("_DELETED");
  for (const auto& f : fields) reserved.push_back(fold(f.name));
  auto in = [](const std::vector<std::string>& v, const std::string& n) { return std::find(v.begin(), v.end(), n) != v.end(); };
  for (const auto& f : fields) {
    std::string name = f.name;
    // The first field with a name keeps it, and only later ones are numbered. A field called
    // _DELETED is renamed _DELETED_2 when the deletion column is written, even at its first use.
    if (in(given, fold(name)) || (deleted && fold(name) == "_DELETED"))
      for (int k = 2; in(given, fold(name)) || in(reserved, fold(name)); ++k) name = f.name + "_" + std::to_string(k);
    given.push_back(fold(name));
    out.names.push_back(name);
  }
  return out;
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

}  // namespace

std::string sql_table_name(const DumpOptions& o) {
  if (!o.sql_table.empty()) return o.sql_table;
  std::string name = o.table;
  auto slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  auto dot = name.find_last_of('.');
  // The test dot > 0 keeps a name like .dbf from becoming empty. Only the last extension goes:
  // /data/roads.2020.dbf gives roads.2020.
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return name;
}

void dump_sqlite(Table& t, const Source& from, const DumpOptions& o) {
  if (o.output == "-" || o.output.empty()) throw ToolError("--format sqlite writes a database file: name it with -o FILE.db");
  struct stat st {};
  // Must be asked before the open, which creates a missing file. It decides whether a failure
  // deletes the file or just rolls back.
  const bool existed = ::stat(o.output.c_str(), &st) == 0;
  const std::string name = sql_table_name(o);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(o.output.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite usually hands out a connection even when opening fails; owning it here gets it closed
  // and lets fail read its message.
  std::unique_ptr<sqlite3, DbCloser> db(raw);
  auto fail = [&](const std::string& what) {
    // The message is taken before the rollback, because the next call on the connection replaces
    // it.
    std::string msg = o.output + ": " + what + ": " + (db ? sqlite3_errmsg(db.get()) : "cannot open");
    if (db) sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    db.reset();
    if (!existed) ::unlink(o.output.c_str());  // a database this call created goes again
    throw ToolError(msg);
  };
  if (rc != SQLITE_OK) fail("opening the database");
  // A database this call creates is removed again on any failure: it needs no journal and no
  // syncing on the way (a crash leaves a half-written new file, as any export would).
  if (!existed && sqlite3_exec(db.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr) != SQLITE_OK)
    fail("setting up the new database");
  if (sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) fail("starting a transaction");
  Cells cells(t, from);
  const auto& fields = t.fields();
  const Columns columns = column_names(fields, o.deleted);
  std::string create = "CREATE TABLE " + quoted_name(name) + " (";
  // The insert names no columns, so its question marks must follow the order of the column
  // definitions exactly.
  std::string insert = "INSERT INTO " + quoted_name(name) + " VALUES (";
  bool first = true;
  if (o.deleted) {
    create += "\"_DELETED\" INTEGER";
    insert += "?";
    first = false;
  }
  if (columns.record_column) {
    create += std::string(first ? "" : ", ") + "\"_RECORD\" INTEGER";
    insert += first ? "?" : ", ?";
    first = false;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    create += std::string(first ? "" : ", ") + quoted_name(columns.names[i]) + " " + sqlite_type(cells.classes()[i]);
    insert += first ? "?" : ", ?";
    first = false;
  }
  create += ")";
  insert += ")";
  try {
    if (sqlite3_exec(db.get(), create.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail("creating table " + name);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db.get(), insert.c_str(), -1, &s, nullptr) != SQLITE_OK) fail("preparing the insert");
    std::unique_ptr<sqlite3_stmt, StmtCloser> stmt(s);
    uint32_t n = t.count();
    Progress bar("dumping", n);
    // One set of cells serves every record, and it is declared outside the loop so that the bound
    // bytes stay valid through the step.
    std::vector<Cell> row(fields.size());
    // Record numbers start at 1, and so do SQLite's parameter numbers below.
    for (uint32_t r = 1; r <= n; ++r) {
      bool deleted = t.read(r);
      bar.step(r);
      if (deleted && !o.deleted) continue;
      int col = 1;
      if (o.deleted) sqlite3_bind_int(s, col++, deleted ? 1 : 0);
      if (columns.record_column) sqlite3_bind_int64(s, col++, r);
      for (std::size_t i = 0; i < fields.size(); ++i, ++col) {
        // The row's cells live until the step: their bytes are bound without a copy.
        Cell& c = row[i];
        c = cells.cell(i);
        switch (c.kind) {
          case Cell::Null: sqlite3_bind_null(s, col); break;
          case Cell::Int: sqlite3_bind_int64(s, col, c.i); break;
          case Cell::Real: sqlite3_bind_double(s, col, c.d); break;
          case Cell::Text:
            // An empty string still has a non-null data pointer, so it is stored as empty text and
            // not as NULL.
            sqlite3_bind_text(s, col, c.text.data(), static_cast<int>(c.text.size()), SQLITE_STATIC);
            break;
          case Cell::Blob:
            sqlite3_bind_blob(s, col, c.text.data(), static_cast<int>(c.text.size()), SQLITE_STATIC);
            break;
        }
      }
      if (sqlite3_step(s) != SQLITE_DONE) fail("inserting record " + std::to_string(r));
      // A statement must be reset before new values can be bound to it.
      sqlite3_reset(s);
    }
    // The statement is finalized before the commit and the close, since sqlite3_close refuses a
    // connection that still has statements.
    stmt.reset();
    if (sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail("committing");
  } catch (...) {
    // Also a table error (a record that cannot be read): nothing of this dump stays.
    if (db) {
      sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      db.reset();
      if (!existed) ::unlink(o.output.c_str());
    }
    throw;
  }
  report_unfit(o, cells.unfit());
}

void dump_sql(Table& t, const Source& from, const DumpOptions& o) {
  Out out(o.output);
  Cells cells(t, from);
  const auto& fields = t.fields();
  const Columns names = column_names(fields, o.deleted);
  const std::string name = quoted_name(sql_table_name(o));
  out.buf += "BEGIN;\nCREATE TABLE " + name + " (";
  std::string columns;
  bool first = true;
  if (o.deleted) {
    out.buf += "\n  \"_DELETED\" BOOLEAN NOT NULL";
    columns += "\"_DELETED\"";
    first = false;
  }
  if (names.record_column) {
    out.buf += std::string(first ? "\n  " : ",\n  ") + "\"_RECORD\" BIGINT NOT NULL";
    columns += std::string(first ? "" : ", ") + "\"_RECORD\"";
    first = false;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out.buf += std::string(first ? "\n  " : ",\n  ") + quoted_name(names.names[i]) + " " + postgres_type(fields[i], cells.classes()[i]);
    columns += std::string(first ? "" : ", ") + quoted_name(names.names[i]);
    first = false;
  }
  out.buf += "\n);\n";
  // Built once, because the column list is the same for each record.
  const std::string insert = "INSERT INTO " + name + " (" + columns + ") VALUES (";
  static const char kHex[] = "0123456789abcdef";
  uint32_t n = t.count();
  Progress bar("dumping", n);
  for (uint32_t r = 1; r <= n; ++r) {
    bool deleted = t.read(r);
    bar.step(r);
    if (deleted && !o.deleted) continue;
    // If a record cannot be read, the exception leaves before COMMIT is appended, so the script's
    // transaction is not completed.
    out.buf += insert;
    first = true;
    if (o.deleted) {
      out.buf += deleted ? "TRUE" : "FALSE";
      first = false;
    }
    if (names.record_column) {
      out.buf += std::string(first ? "" : ", ") + std::to_string(r);
      first = false;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!first) out.buf += ", ";
      first = false;
      Cell c = cells.cell(i);
      switch (c.kind) {
        case Cell::Null: out.buf += "NULL"; break;
        case Cell::Int:
          // Logicals arrive as the integers 1 and 0, but a BOOLEAN column does not take an integer
          // literal in PostgreSQL.
          if (cells.classes()[i] == Class::Logical)
            out.buf += c.i ? "TRUE" : "FALSE";
          else
            out.buf += std::to_string(c.i);
          break;
        // Writes the stored digits, not the double, so a 20-digit number reaches its NUMERIC
        // column unrounded.
        case Cell::Real: out.buf += c.text; break;
        case Cell::Text: out.buf += quoted_text(c.text); break;
        case Cell::Blob:
          // PostgreSQL's hex form for BYTEA: the bytes 0a ff become '\x0aff'.
          out.buf += "'\\x";
          for (unsigned char b : c.text) {
            out.buf += kHex[b >> 4];
            out.buf += kHex[b & 15];
          }
          out.buf += "'";
          break;
      }
    }
    out.buf += ");\n";
    out.flush();
  }
  out.buf += "COMMIT;\n";
  out.flush(true);
  report_unfit(o, cells.unfit());
}

}  // namespace rl
