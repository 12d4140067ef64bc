/*
 * Runs the table and index subcommands: each opens its table, index or memo through the wrapper
 * classes, does the work and returns an exit status. Dumping goes from record buffer through
 * decode() to CSV or JSON text, with SQL formats handed to other functions. Loading goes the other
 * way, from a parsed schema and input rows through encode() into work files that are renamed at
 * the end. A record must be read into the table's buffer before it is decoded, and a Source only
 * points at the memo and code page, so both must outlive it.
 */
#include "commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "csv.hpp"
#include "jsonrec.hpp"
#include "repair.hpp"
#include "sql.hpp"
#include "values.hpp"

namespace rl {
namespace {

// Negative, so it cannot collide with a field index. In load_table, column() returns it for a
// column called _DELETED, and store_row then turns that cell into a deletion mark instead of field
// data.
constexpr int kDeletedColumn = -2;  // the deletion flag column of dump --deleted

// Follows symbolic links and is true for a directory as well. Any failure of stat counts as
// absent, including a path that may not be searched.
bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes from 0x80 up would be where char is signed.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Strips blanks and tabs only. Text with nothing else in it returns early, since substr would
// throw when started at npos.
std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The memo file of a table: the named one, else the one beside it when present.
std::unique_ptr<Memo> open_memo(Table& t, const std::string& named, bool read_only, bool required) {
  // Null is a normal result here: the table has no memo, or its memo file is missing and the
  // caller can do without it. A missing file is an error when the caller requires it or the user
  // named it, so a mistyped memo name is never passed over with just a warning.
  if (!t.has_memo()) return nullptr;
  std::string path = named.empty() ? t.memo_path() : named;
  if (!exists(path)) {
    if (required || !named.empty()) throw ToolError(path + ": memo file not found");
    std::fprintf(stderr, "reclib: %s: memo file not found; memo fields are left empty\n", path.c_str());
    return nullptr;
  }
  return std::make_unique<Memo>(path, memo_kind_for_type(t.type()), t.type(), read_only);
}

// Appends one object to out, without a line end. It decodes whatever record is in t's buffer, so
// t.read(rec) must come first; rec and deleted are used only for the two extra members that
// with_meta puts in front.
void json_record(std::string& out, Table& t, const Source& from, uint32_t rec, bool deleted, bool with_meta) {
  out += '{';
  bool first = true;
  if (with_meta) {
    out += "\"_record\":" + std::to_string(rec) + ",\"_deleted\":" + (deleted ? "true" : "false");
    first = false;
  }
  for (const auto& f : t.fields()) {
    if (!first) out += ',';
    first = false;
    json_string(out, f.name);
    out += ':';
    json_append(out, decode(f, t.buffer() + f.offset, from));
  }
  out += '}';
}

const char* version_text(unsigned v) {
  switch (v) {
    case 0x03: return "DBF without memo";
    case 0x83: return "DBF with a DBT memo file";
    case 0x8B: return "dBASE IV DBF with a DBT memo file";
    case 0xF5: return "FoxPro DBF with an FPT memo file";
    case 0x02: return "FoxBase DBF, read-only";
    case 0x30: return "Visual FoxPro DBF, read-only";
    case 0x31: return "Visual FoxPro DBF with autoincrement, read-only";
    case 0x32: return "Visual FoxPro DBF with varchar/varbinary, read-only";
    case 0x04: return "dBASE 7 DBF, read-only";
    case 0x8C: return "dBASE 7 DBF with a DBT memo file, read-only";
    default: return "unknown";
  }
}

// The structural CDX beside a FoxPro table: same base name, opened with the table by FoxPro.
void print_structural_cdx(Table& t, const std::string& table, bool flagged) {
  // An index that is flagged in the header but absent is still reported, as missing; one that is
  // neither flagged nor present prints nothing. The table goes along to list_tags because a CDX
  // does not record its tags' key types.
  std::string cdx = find_sibling(table, "cdx");
  const bool present = exists(cdx);
  if (!present && !flagged) return;
  std::printf("structural     %s (CDX, %s)\n", cdx.c_str(), present ? "present" : "missing");
  if (present)
    for (const auto& line : list_tags(cdx, &t)) std::printf("    tag %s\n", line.c_str());
}

}  // namespace

int cmd_info(const std::string& path, int type, const std::string& encoding) {
  // The raw header is read separately for the version byte and header length printed below. It
  // starts zeroed, so a short or failed read leaves zeros, not random bytes.
  unsigned char head[32] = {};
  {
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head), sizeof head);
  }
  Table t(path, type, true, encoding);
  DBFILEINFO fi{};
  check(DBGETFILEINFO(t.handle(), &fi), "reading table information");
  char date[DB_DATE_TEXT_SIZE + 8] = {};
  check(DBGETLASTUPDATE(t.handle(), date, 15), "reading the last update");
  std::string d = date;
  // A date text such as 2024.03.01 is printed as 2024-03-01.
  for (auto& c : d)
    if (c == '.') c = '-';
  // The length is stored low byte first: bytes 0x61 and 0x01 give 97 + 256 = 353. The bytes are
  // combined by hand so the result does not depend on the machine's byte order.
  unsigned header_length = head[8] | (head[9] << 8);
  std::printf("table          %s\n", path.c_str());
  std::printf("table type     %d\n", t.type());
  std::printf("version byte   0x%02X (%s)\n", head[0], version_text(head[0]));
  std::printf("last update    %s\n", d.c_str());
  // The line also says where the code page came from: a known driver byte comes first, then a .cpg
  // file when the byte is 0, then the --encoding setting. A nonzero byte that is not in the table
  // is shown in hex beside the code page in use.
  if (const CodepageInfo* cp = codepage_for_driver(t.driver()))
    std::printf("code page      %s (language driver 0x%02X, %s)\n", cp->name, t.driver(), cp->description);
  else if (t.driver() == 0 && !t.cpg_path().empty())
    std::printf("code page      %s (no language driver; from %s)\n", t.codepage().name().c_str(), t.cpg_path().c_str());
  else if (t.driver() == 0)
    std::printf("code page      %s (no language driver; --encoding)\n", t.codepage().name().c_str());
  else
    std::printf("code page      %s (unknown language driver 0x%02X; --encoding)\n", t.codepage().name().c_str(), t.driver());
  std::printf("records        %u\n", t.count());
  std::printf("header length  %u bytes\n", header_length);
  std::printf("record length  %d bytes\n", t.record_length());
  if (t.open_warning()) std::printf("warning        %s\n", library_message(static_cast<int16_t>(t.open_status())).c_str());
  std::printf("fields         %zu\n", t.fields().size());
  std::printf("    %-3s %-10s %-4s %5s %3s %6s\n", "#", "name", "type", "width", "dec", "offset");
  int i = 0;
  for (const auto& f : t.fields())
    std::printf("    %-3d %-10s %-4s %5d %3d %6d\n", ++i, f.name.c_str(), type_name(f.type).c_str(), f.width, f.decimals, f.offset);
  if (t.has_memo()) {
    std::string mp = t.memo_path();
    std::printf("memo file      %s (%s, %s)\n", mp.c_str(), memo_kind_for_type(t.type()) == MemoKind::Fpt ? "FPT" : "DBT",
                exists(mp) ? "present" : "missing");
    // Block size is an extra here: if the library cannot supply it, the line is left out and the
    // command goes on.
    if (exists(mp)) {
      Memo m(mp, memo_kind_for_type(t.type()), t.type(), true);
      if (m.kind() == MemoKind::Fpt) {
        DBFPTMEMOINFO mi{};
        if (DBFPGETMEMOINFO(m.handle(), &mi) >= 0) std::printf("memo blocks    %u bytes\n", mi.block_size);
      } else {
        DBMEMOINFO mi{};
        if (DBXBGETMEMOINFO(m.handle(), &mi) >= 0) std::printf("memo blocks    %u bytes\n", mi.block_size);
      }
    }
  } else {
    std::printf("memo file      none\n");
  }
  std::printf("header flags   production index %u, incomplete transaction %u, encrypted %u\n", fi.production, fi.transaction,
              fi.encryption);
  std::string mdx = find_sibling(path, "mdx");
  const bool fox = memo_kind_for_type(t.type()) == MemoKind::Fpt;  // FoxPro tables flag a structural CDX
  print_structural_cdx(t, path, fi.production && fox);
  // The production flag of a FoxPro table refers to a CDX, reported just above, so it must not
  // lead to a missing MDX being reported. For other tables the flag alone is enough to print the
  // line, and an MDX that exists is listed whatever the flag says.
  if ((fi.production && !fox) || exists(mdx)) {
    std::printf("production     %s (MDX, %s)\n", mdx.c_str(), exists(mdx) ? "present" : "missing");
    if (exists(mdx))
      for (const auto& line : list_tags(mdx)) std::printf("    tag %s\n", line.c_str());
  }
  return 0;
}

int cmd_dump(const DumpOptions& o) {
  // Option errors are raised before the table is opened or any output is created, so a bad
  // combination leaves an existing output file alone.
  if (o.format != "csv" && o.format != "json" && o.format != "jsonl" && o.format != "sqlite" && o.format != "sql")
    throw ToolError("unknown format " + o.format);
  if (o.format == "sqlite" && (o.output.empty() || o.output == "-"))
    throw ToolError("--format sqlite writes a database file: name it with -o FILE.db");
  if (!o.sql_table.empty() && o.format != "sqlite" && o.format != "sql") throw ToolError("--table needs --format sqlite or sql");
  Table t(o.table, o.type, true, o.encoding);
  std::unique_ptr<Memo> memo = o.no_memo ? nullptr : open_memo(t, o.memo, true, false);
  const Source from{memo.get(), &t.codepage(), o.no_memo};
  // The two SQL formats return before Out is constructed; they get the whole option set, including
  // the output name, and do their own writing.
  if (o.format == "sqlite") {
    dump_sqlite(t, from, o);
    return 0;
  }
  if (o.format == "sql") {
    dump_sql(t, from, o);
    return 0;
  }
  Out out(o.output);
  uint32_t n = t.count();
  Progress bar("dumping", n);
  const auto& fields = t.fields();
  if (o.format == "csv") {
    bool first = true;
    // With --deleted the flag becomes the first column, under the name and with the T and F values
    // that load_table recognises, so deleted records can be loaded back as deleted.
    if (o.deleted) {
      out.buf += "_DELETED";
      first = false;
    }
    for (const auto& f : fields) {
      if (!first) out.buf += ',';
      first = false;
      csv_write_field(out.buf, f.name);
    }
    out.buf += "\r\n";
  } else if (o.format == "json") {
    out.buf += "[";
  }
  // Tells whether a record has been written, which the record number cannot since deleted ones may
  // be skipped. It places the JSON commas: the first record follows a bare newline, later ones a
  // comma and newline, and with no records the output is just "[]".
  bool any = false;
  for (uint32_t r = 1; r <= n; ++r) {
    // Record numbers start at 1. Reading also fills the buffer that the decode calls below take
    // their bytes from.
    bool deleted = t.read(r);
    bar.step(r);
    if (deleted && !o.deleted) continue;
    if (o.format == "csv") {
      bool first = true;
      if (o.deleted) {
        out.buf += deleted ? "T" : "F";
        first = false;
      }
      for (const auto& f : fields) {
        if (!first) out.buf += ',';
        first = false;
        csv_write_field(out.buf, csv_text(decode(f, t.buffer() + f.offset, from)));
      }
      out.buf += "\r\n";
    } else {
      if (o.format == "json") out.buf += any ? ",\n" : "\n";
      json_record(out.buf, t, from, r, deleted, o.deleted);
      if (o.format == "jsonl") out.buf += '\n';
    }
    any = true;
    out.flush();
  }
  if (o.format == "json") out.buf += any ? "\n]\n" : "]\n";
  out.flush(true);
  return 0;
}

std::vector<DBFIELDDESC> parse_schema(const std::string& schema) {
  std::vector<DBFIELDDESC> out;
  std::stringstream all(schema);
  std::string item;
  // Two commas in a row give an empty item, which is refused below. A comma as the very last
  // character is accepted, because getline then finds nothing more to read.
  while (std::getline(all, item, ',')) {
    std::stringstream in(item);
    std::string name, type, width, dec, extra;
    in >> name >> type >> width >> dec >> extra;
    if (name.empty()) throw ToolError("schema: empty field description in \"" + schema + "\"");
    if (type.empty()) throw ToolError("schema: field " + name + " has no type");
    if (!extra.empty()) throw ToolError("schema: too many words in \"" + trim(item) + "\"");
    if (name.size() > 10) throw ToolError("schema: field name " + name + " is longer than 10 characters");
    DBFIELDDESC d{};
    // Names are stored in capitals, so "Name" and "NAME" count as the same field in the duplicate
    // test below. The descriptor was zeroed, which leaves the copied name terminated for strcmp.
    std::string un = upper(name);
    std::memcpy(d.name, un.data(), un.size());  // at most 10 characters: checked above
    type = upper(type);
    // A missing word counts as 0. The whole word must be digits in range: "12x" fails because
    // strtol stops at the x, and 70000 fails because the descriptor holds 16 bits.
    auto number = [&](const std::string& s, const char* what) -> uint16_t {
      if (s.empty()) return 0;
      char* end = nullptr;
      long v = std::strtol(s.c_str(), &end, 10);
      if (*end || v < 0 || v > 65535) throw ToolError("schema: field " + name + ": " + what + " \"" + s + "\" is not a number");
      return static_cast<uint16_t>(v);
    };
    // A single letter is stored as its character code; anything else must be a numeric type code.
    // "AMOUNT N 10 2" gives type 78 ('N'), width 10 and decimals 2.
    if (type.size() == 1 && std::isalpha(static_cast<unsigned char>(type[0])))
      d.type = static_cast<uint16_t>(type[0]);
    else
      d.type = number(type, "type code");
    d.width = number(width, "width");
    d.decimals = number(dec, "decimals");
    if ((d.type == 'C' || d.type == 'N' || d.type == 'F') && d.width == 0)
      throw ToolError("schema: field " + name + " (" + type + ") needs a width");
    for (const auto& o : out)
      if (std::strcmp(o.name, d.name) == 0) throw ToolError(std::string("schema: field ") + d.name + " named twice");
    out.push_back(d);
  }
  if (out.empty()) throw ToolError("schema: no fields");
  return out;
}

uint64_t load_table(const std::string& path, int type, const std::vector<DBFIELDDESC>& fields_in, std::FILE* in,
                    const std::string& source, bool json_lines, const std::string& encoding, bool write_cpg) {
  auto fields = fields_in;
  const Codepage codepage(encoding);
  // Field names are stored in the table's code page, so the UTF-8 names are converted in this copy
  // of the list. The length is tested again because it is the converted bytes that must fit.
  // Clearing first matters when the result is shorter: a two-byte é becomes one byte in cp437 and
  // would leave an old byte behind.
  for (auto& f : fields) {
    std::string name = codepage.from_utf8(std::string(f.name, strnlen(f.name, sizeof f.name)));
    if (name.size() > 10) throw ToolError(std::string("schema: field name ") + f.name + " is longer than 10 characters");
    std::memset(f.name, 0, sizeof f.name);
    std::memcpy(f.name, name.data(), name.size());
  }
  bool memo_field = false;
  // Only the low byte is compared, so a type code with higher bits set still counts as a memo:
  // 0x014D has the low byte 0x4D, which is 'M'.
  for (const auto& f : fields) memo_field = memo_field || (f.type & 0xFF) == 'M';
  WorkFile table_work(path);
  std::unique_ptr<WorkFile> memo_work;
  std::string memo_target;
  check(DBCREATEFILE(table_work.path().c_str(), static_cast<int16_t>(fields.size()), fields.data(), static_cast<uint16_t>(type)),
        "creating table " + path);
  // The driver byte is written before the table is opened below, so the Table that encodes the
  // rows sees a file already marked with its code page.
  write_driver(table_work.path(), driver_for_codepage(codepage.name()));
  if (memo_field) {
    memo_target = memo_path_for(path, memo_kind_for_type(type));
    memo_work = std::make_unique<WorkFile>(memo_target);
    Memo::create(memo_work->path(), memo_kind_for_type(type), type);
  }
  uint64_t rows = 0, rounded = 0;
  struct stat in_stat {};
  // Only a regular file has a size to measure progress against; for a pipe the total is 0 and the
  // bar is not stepped.
  bool sized = ::fstat(fileno(in), &in_stat) == 0 && S_ISREG(in_stat.st_mode);
  Progress bar("loading", sized ? static_cast<uint64_t>(in_stat.st_size) : 0);
  {
    // This block ends before the work files are renamed, so the memo and table objects are
    // destroyed first, in that order.
    Table t(table_work.path(), type, false, encoding);
    std::unique_ptr<Memo> memo;
    if (memo_field) memo = std::make_unique<Memo>(memo_work->path(), memo_kind_for_type(type), type, false);
    // Stores one row: map[c] is the field index for cells[c]. The buffer is cleared first, so
    // fields without a column stay blank instead of keeping the previous row's values. Nothing is
    // appended until each cell has been encoded, so an error in a cell leaves no partial record.
    auto store_row = [&](const std::vector<int>& map, const std::vector<std::string>& cells, const std::string& where) {
      check(DBCLEARBUFFER(t.handle()), "clearing the record buffer");
      bool deleted = false;
      for (std::size_t c = 0; c < cells.size() && c < map.size(); ++c) {
        if (map[c] == kDeletedColumn) {
          std::string v = trim(cells[c]);
          if (v == "T" || v == "true" || v == "*") deleted = true;
          else if (!v.empty() && v != "F" && v != "false") throw ToolError(source + ": " + where + ", column _DELETED: \"" + v + "\" is not T or F");
          continue;
        }
        if (map[c] < 0) continue;
        try {
          // encode() returning true means a number was rounded, so this counts cells, not rows.
          if (encode(t, map[c], cells[c], memo.get())) ++rounded;
        } catch (const ToolError& e) {
          // The message gains source, line, field and record number, and the original error code
          // is kept. rows counts records already stored, hence rows + 1 for the one being built.
          throw ToolError(source + ": " + where + ", field " + t.fields()[static_cast<std::size_t>(map[c])].name + ": " +
                              e.what() + " (record " + std::to_string(rows + 1) + ")",
                          e.code());
        }
      }
      uint32_t rec = 0;
      check(DBPUTRECORD(t.handle(), &rec, DB_PUT_APPEND), source + ": " + where + ": appending the record");
      // Progress is counted in input bytes and updated every 1024 rows. ftell can return -1, which
      // max turns into 0 before the cast to unsigned.
      if (sized && rows % 1024 == 0) bar.step(static_cast<uint64_t>(std::max(0L, std::ftell(in))));
      // Marking needs the record number, so it can only follow the append.
      if (deleted) check(DBMARKRECORDINACTIVE(t.handle(), rec), source + ": " + where + ": marking the record deleted");
      ++rows;
    };
    // Maps a column name to a field index. The comparison with _DELETED ignores case, so the
    // _deleted key of JSON dumps matches as well. An unknown name throws rather than being
    // dropped, so misspelt columns do not lose data unnoticed.
    auto column = [&](const std::string& name, const std::string& where) {
      if (upper(trim(name)) == "_DELETED") return kDeletedColumn;
      int i = t.field_index(trim(name));
      if (i < 0) throw ToolError(source + ": " + where + ": column \"" + name + "\" names no field of the schema");
      return i;
    };
    if (json_lines) {
      std::string line;
      long lineno = 0;
      int ch;
      for (;;) {
        line.clear();
        while ((ch = std::getc(in)) != EOF && ch != '\n') line += static_cast<char>(ch);
        // Input ends here only when nothing was read before EOF. A last line without a newline
        // still holds text, is stored as usual, and leaves the loop at the bottom.
        if (line.empty() && ch == EOF) break;
        ++lineno;
        if (trim(line).empty()) continue;
        std::string where = "line " + std::to_string(lineno);
        JsonRecord record;
        try {
          record = parse_json_record(line);  // numbers as written: a double would lose digits
        } catch (const ToolError& e) {
          throw ToolError(source + ": " + where + ": " + e.what());
        }
        // The map is rebuilt for each object, since objects may have different keys or order.
        // _record is skipped because appending gives records new numbers.
        std::vector<int> map;
        std::vector<std::string> cells;
        for (const auto& [key, cell] : record) {
          if (key == "_record") continue;
          map.push_back(column(key, where));
          if (map.back() == kDeletedColumn && cell.kind != JsonCell::Bool)
            throw ToolError(source + ": " + where + ", field " + key + ": _deleted must be true or false");
          cells.push_back(cell.text);  // null: empty, a blank field
        }
        store_row(map, cells, where);
        if (ch == EOF) break;
      }
    } else {
      CsvReader csv(in);
      std::vector<std::string> row;
      if (!csv.next(row)) throw ToolError(source + ": empty input: the first line must name the columns");
      std::vector<int> map;
      // The header row is mapped once and serves all later rows, which is why each must have
      // exactly as many cells as the header.
      for (const auto& name : row) map.push_back(column(name, "line 1"));
      while (csv.next(row)) {
        std::string where = "line " + std::to_string(csv.line());
        if (row.size() == 1 && row[0].empty()) continue;  // blank line
        if (row.size() != map.size())
          throw ToolError(source + ": " + where + ": " + std::to_string(row.size()) + " values for " + std::to_string(map.size()) + " columns");
        store_row(map, row, where);
      }
    }
  }
  bar.finish();
  if (rounded) std::fprintf(stderr, "reclib: %s: %llu numbers rounded to their field's decimals\n", source.c_str(), static_cast<unsigned long long>(rounded));
  // A code page without a language-driver byte (UTF-8, ISO 8859) is recorded only by a .cpg file.
  const std::string cpg_target = sibling_path(path, "cpg");
  // Like the table and memo, the .cpg is first written to a work file, so a failure to write it is
  // found before anything is renamed.
  std::unique_ptr<WorkFile> cpg_work;
  if (write_cpg || driver_for_codepage(codepage.name()) == 0) {
    cpg_work = std::make_unique<WorkFile>(cpg_target);
    std::ofstream out(cpg_work->path(), std::ios::binary | std::ios::trunc);
    out << cpg_text_for(codepage.name()) << "\n";
    if (!out.flush()) throw ToolError(cpg_target + ": cannot write the code page file");
  }
  // The memo is renamed before the table that refers to it, so if that rename throws, the new
  // table is not put in place without its memo.
  if (memo_work) memo_work->commit(memo_target);
  table_work.commit(path);
  if (cpg_work) {
    cpg_work->commit(cpg_target);
  } else {
    // A .cpg left from a table this one replaces would name another code page to GIS programs.
    const std::string stale = find_sibling(path, "cpg");
    if (exists(stale)) ::unlink(stale.c_str());
  }
  return rows;
}

int cmd_load(const LoadOptions& o) {
  if (exists(o.table) && !o.force) throw ToolError(o.table + " exists (use --force to replace it)");
  auto fields = parse_schema(o.schema);
  std::FILE* in = stdin;
  if (o.from != "-") {
    in = std::fopen(o.from.c_str(), "rb");
    if (!in) throw ToolError(o.from + ": " + std::strerror(errno));
  }
  // Standard input, named "-", matches neither suffix and so is read as CSV.
  auto ends = [&](const std::string& e) { return o.from.size() > e.size() && o.from.substr(o.from.size() - e.size()) == e; };
  bool jl = ends(".jsonl") || ends(".json");
  if (ends(".json")) {
    // A JSON array (as dump --format json writes it) is fed on as one object a line, its numbers
    // as written.
    std::string text;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
    std::fclose(in);
    in = std::tmpfile();
    if (!in) throw ToolError("cannot create a temporary file");
    try {
      // Records are written out one at a time as they are parsed. On an error the temporary stream
      // is closed here, because the cleanup further down covers only load_table.
      parse_json_records(text, [&](const JsonRecord& r) {
        const std::string line = json_line(r) + "\n";
        if (std::fwrite(line.data(), 1, line.size(), in) != line.size()) throw ToolError("cannot write a temporary file");
      });
    } catch (const ToolError& e) {
      std::fclose(in);
      throw ToolError(o.from + ": " + e.what());
    }
    // Besides going back to the start, rewind flushes what was written and allows the stream to
    // switch to reading. load_table needs the flush too, as it takes the file's size for its
    // progress bar.
    std::rewind(in);
  }
  uint64_t rows;
  try {
    rows = load_table(o.table, o.type, fields, in, o.from == "-" ? "standard input" : o.from, jl, o.encoding, o.cpg);
  } catch (...) {
    // The input is closed on failure as well, then the same exception goes on to the caller.
    // Standard input is left open, as it was not opened here.
    if (in != stdin) std::fclose(in);
    throw;
  }
  if (in != stdin) std::fclose(in);
  std::fprintf(stderr, "reclib: %s: %llu records loaded\n", o.table.c_str(), static_cast<unsigned long long>(rows));
  return 0;
}

int cmd_pack(const PackOptions& o) {
  Table t(o.table, o.type, false);
  // Kept from before packing, to be compared with the byte of the rewritten file.
  const uint8_t driver = t.driver();
  uint32_t before = t.count();
  // The memo is packed before the table and needs the table's handle too, since records hold the
  // block numbers of their memo texts. A missing memo file is an error here, unlike in a dump.
  if (t.has_memo()) {
    auto memo = open_memo(t, o.memo, false, true);
    DBFileHandle mh = memo->handle();
    if (memo->kind() == MemoKind::Fpt)
      check(DBFPPACKMEMO(t.handle(), &mh), "packing memo file " + memo->path());
    else
      check(DBXBPACKMEMO(t.handle(), &mh), "packing memo file " + memo->path());
    memo->set_handle(mh);
  }
  DBFileHandle h = t.handle();
  int16_t st = DBPACKFILE(&h);
  // The pack call takes the handle by address and may change it. It is handed back before the
  // status is checked, so t has the current one whatever the outcome.
  t.set_handle(h);
  check(st, "packing table " + o.table);
  // The packed table is a new file: its code page must stay what it was.
  if (driver != 0 && read_driver(o.table) != driver) write_driver(o.table, driver);
  uint32_t after = t.count();
  std::fprintf(stderr, "reclib: %s: %u records kept, %u removed\n", o.table.c_str(), after, before - after);
  // Indexes come last because packing renumbers the records: with record 2 of 3 removed, the old
  // record 3 becomes 2 and index entries pointing at 3 would be wrong.
  for (const auto& ix : o.reindex) {
    Index::rebuild(t, ix);
    std::fprintf(stderr, "reclib: %s: rebuilt\n", ix.c_str());
  }
  return 0;
}

int cmd_index_build(const std::string& table, const std::string& index, const BuildSpec& spec, int type) {
  Table t(table, type, true);
  Index::build(t, index, spec);
  // The finished index is opened again and walked from first to last key, so the reported count is
  // what the file really holds.
  Index ix(index, true, spec.tag);
  std::string k;
  uint32_t r;
  uint64_t n = 0;
  for (bool ok = ix.first(k, r); ok; ok = ix.next(k, r)) ++n;
  std::fprintf(stderr, "reclib: %s%s%s: %s index on %s, key length %d, %llu keys\n", index.c_str(),
               spec.tag.empty() ? "" : " tag ", spec.tag.c_str(), family_name(ix.family()),
               ix.expression().c_str(), ix.key_length(), static_cast<unsigned long long>(n));
  return 0;
}

int cmd_index_dump(const std::string& index, const std::string& table, int type, bool records, const std::string& tag) {
  Index ix(index, true, tag);
  std::unique_ptr<Table> t;
  std::unique_ptr<Memo> memo;
  if (!table.empty()) {
    t = std::make_unique<Table>(table, type, true);
    // The table serves to settle the key type, so that show_key can print keys properly even when
    // records are not asked for.
    ix.infer_type(*t);
    if (records) memo = open_memo(*t, "", true, false);
  }
  const Source from{memo.get(), t ? &t->codepage() : nullptr, false};
  Out out("-");
  std::string k;
  uint32_t r;
  for (bool ok = ix.first(k, r); ok; ok = ix.next(k, r)) {
    // Records are printed only when a table was given; otherwise each line is the record number, a
    // tab and the key. Both forms come in index order.
    if (records && t) {
      bool del = t->read(r);
      json_record(out.buf, *t, from, r, del, true);
      out.buf += '\n';
    } else {
      out.buf += std::to_string(r) + '\t' + ix.show_key(k) + '\n';
    }
    out.flush();
  }
  out.flush(true);
  return 0;
}

int cmd_index_tags(const std::string& index, const std::string& table, int type) {
  // A CDX file does not record its tags' key types: their expressions' values on the table tell
  // them, the named one or the table of the same base name beside the file (a structural CDX).
  std::unique_ptr<Table> t;
  if (family_of(index) == Family::Cdx) {
    std::string path = table.empty() ? find_sibling(index, "dbf") : table;
    // A table the user named is opened without a test, so a wrong name is not silently ignored;
    // the neighbouring one is used only if it exists.
    if (!table.empty() || exists(path)) t = std::make_unique<Table>(path, type, true);
  }
  for (const auto& line : list_tags(index, t.get())) std::printf("%s\n", line.c_str());
  return 0;
}

int cmd_index_check(const std::string& index, const std::string& table, int type, const std::string& tag) {
  // Opened outside the try block, so trouble with the table itself is raised as an error and not
  // reported as a damaged index.
  Table t(table, type, true);
  try {
    Index ix(index, true, tag);
    ix.infer_type(t);
    CheckReport rep = check_index(ix, t);
    PageReport pages = inspect_pages(index);  // what a crash can leave that `index repair` mends
    // Problems from both checks are joined and any of them makes the status 1. Notes are printed
    // but do not affect the result.
    rep.problems.insert(rep.problems.end(), pages.problems.begin(), pages.problems.end());
    for (const auto& n : pages.notes) std::printf("%s: note: %s\n", index.c_str(), n.c_str());
    for (const auto& p : rep.problems) std::printf("%s: %s\n", index.c_str(), p.c_str());
    if (!rep.problems.empty()) {
      std::printf("%s: DAMAGED (%llu entries, %llu records)\n", index.c_str(), static_cast<unsigned long long>(rep.entries),
                  static_cast<unsigned long long>(rep.records));
      return 1;
    }
    std::printf("%s: OK, %llu entries for %llu records, in order, each record once under its own key\n", index.c_str(),
                static_cast<unsigned long long>(rep.entries), static_cast<unsigned long long>(rep.records));
    // A ToolError from opening or reading the index is taken as damage, giving status 1 and a
    // printed line instead of an exception.
    return 0;
  } catch (const ToolError& e) {
    std::printf("%s: DAMAGED: %s\n", index.c_str(), e.what());
    return 1;
  }
}

int cmd_index_seek(const std::string& index, const std::string& table, const std::string& key, bool all, int type,
                   const std::string& tag) {
  Table t(table, type, true);
  auto memo = open_memo(t, "", true, false);
  const Source from{memo.get(), &t.codepage(), false};
  Index ix(index, true, tag);
  ix.infer_type(t);
  std::string k;
  uint32_t r;
  bool ok = ix.seek(key, k, r);
  // A successful seek is not enough: the key it stopped at must also match the one asked for. With
  // no match the command prints to stderr and returns 1, so scripts can test for it.
  if (!ok || !ix.key_matches(k, key)) {
    std::fprintf(stderr, "reclib: %s: no key \"%s\"\n", index.c_str(), key.c_str());
    return 1;
  }
  Out out("-");
  do {
    bool del = t.read(r);
    json_record(out.buf, t, from, r, del, true);
    out.buf += '\n';
    // The loop tests at the end because seek has already found the first match. all is tested
    // first, so without it the index is not moved on; with it, the walk stops at the first key
    // that differs, as equal keys lie together.
    out.flush();
  } while (all && ix.next(k, r) && ix.key_matches(k, key));
  out.flush(true);
  return 0;
}

}  // namespace rl
