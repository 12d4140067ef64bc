// Thin RAII layer over the library's C exports: a registered task, open tables, memo files.
// Every failing call becomes a ToolError carrying the library's code and message text.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codepage.hpp"
#include "reclib.h"

namespace rl {

class ToolError : public std::runtime_error {
 public:
  ToolError(const std::string& what, int code = 0) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// Throws when st is negative: "<what>: <library message> (<code>)".
int16_t check(int16_t st, const std::string& what);
std::string library_message(int16_t st);

// One registered task for the program's lifetime.
// A file the tool reads and writes page by page, opened with the system's open(): closed with its
// owner, also when the owner's constructor throws after opening it.
class PageFile {
 public:
  PageFile(const std::string& path, bool writable);  // throws ToolError "cannot open"
  ~PageFile();
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

struct Field {
  std::string name;
  int type = 'C';  // letter or binary code
  int width = 0;
  int decimals = 0;
  int offset = 0;  // from the start of the record buffer (deletion flag at 0)
  // The dialects opened with DB_OPEN_DIALECTS: 'V' Visual FoxPro, '7' dBASE 7, 0 the others.
  char dialect = 0;
  uint8_t flags = 0;     // Visual FoxPro field flags: 0x02 nullable, 0x04 binary (no code page)
  int nulls_offset = 0;  // Visual FoxPro: where _NullFlags starts in the record (0: none)
  int nulls_width = 0;
  int null_bit = -1;     // its bit that marks this field null
  int varlen_bit = -1;   // its bit that says a V/Q value is shorter, its length in the last byte
};

std::string type_name(int type);  // "C", "N", ... or the binary code as digits

enum class MemoKind { None, Dbt, Fpt };

// A DBT or FPT memo file opened beside a table.
class Memo {
 public:
  Memo(const std::string& path, MemoKind kind, int table_type, bool read_only);
  ~Memo();
  Memo(const Memo&) = delete;
  Memo& operator=(const Memo&) = delete;
  std::string read(uint32_t block);
  uint32_t write(const std::string& text);
  static void create(const std::string& path, MemoKind kind, int table_type);
  DBFileHandle handle() const { return handle_; }
  void set_handle(DBFileHandle h) { handle_ = h; }
  MemoKind kind() const { return kind_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  MemoKind kind_;
  DBFileHandle handle_ = -1;
};

class Table {
 public:
  // type -1: choose the table type from the version byte. Text is in the code page that the
  // table's language-driver byte names; when the byte is 0, in `encoding` when one is given, else
  // in the code page a .cpg file beside the table names, else cp437.
  Table(const std::string& path, int type, bool read_only, const std::string& encoding = "");
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  DBFileHandle handle() const { return handle_; }
  void set_handle(DBFileHandle h);  // after a pack reopened the table
  const std::string& path() const { return path_; }
  int type() const { return type_; }
  bool has_memo() const { return has_memo_; }
  bool open_warning() const { return open_status_ > 0; }
  int open_status() const { return open_status_; }
  const std::vector<Field>& fields() const { return fields_; }
  int record_length() const { return record_length_; }
  uint32_t count();
  // Reads a record into the table's buffer; returns true when it is marked deleted.
  bool read(uint32_t record);
  const char* buffer() const { return buffer_; }
  std::string raw(const Field& f);  // the stored bytes of a field in the current record
  int field_index(const std::string& name) const;  // -1 when missing
  MemoKind memo_kind() const;
  uint8_t version() const { return version_; }
  char dialect() const { return dialect_; }
  uint8_t driver() const { return driver_; }  // the language-driver byte (header offset 29)
  const Codepage& codepage() const { return *codepage_; }
  bool codepage_from_driver() const { return codepage_from_driver_; }
  const std::string& cpg_path() const { return cpg_path_; }  // the .cpg file the code page came from, if any
  std::string memo_path() const;  // the memo file that belongs beside the table
  void close();

 private:
  std::string path_;
  int type_ = 1;
  int open_status_ = 0;
  bool has_memo_ = false;
  int record_length_ = 0;
  DBFileHandle handle_ = -1;
  const char* buffer_ = nullptr;  // the table's own record buffer (never replaced here)
  std::vector<Field> fields_;
  uint8_t driver_ = 0;
  uint8_t version_ = 0;
  char dialect_ = 0;
  bool codepage_from_driver_ = false;
  std::string cpg_path_;
  std::unique_ptr<Codepage> codepage_;
};

// The language-driver byte of a table file (0 when unreadable).
uint8_t read_driver(const std::string& path);
// Writes the language-driver byte into a table file.
void write_driver(const std::string& path, uint8_t driver);

int detect_table_type(const std::string& path);  // from the version byte; 1 when unknown
MemoKind memo_kind_for_type(int type);
std::string memo_path_for(const std::string& table, MemoKind kind);
// The file beside a table with another extension, in the case of the table's own (memo, production index).
std::string sibling_path(const std::string& table, const char* extension);
// The file beside a table with that extension as it is on disk: the name sibling_path gives when
// it exists, else the first name in the folder (in byte order) equal to it without regard to case
// (T.dbf finds T.FPT, t.fpt or T.Fpt); sibling_path's name when there is none.
std::string find_sibling(const std::string& table, const char* extension);
bool file_exists(const std::string& path);

// The code page a GIS program's .cpg file names ("UTF-8", "1252", "ANSI 1251", "CP1250",
// "ISO-8859-1", "88591", "OEM 866", ...), as a name Codepage takes; empty when it names none.
std::string codepage_of_cpg(std::string_view text);
// What `load` writes into a .cpg file for a code page ("UTF-8", "1252", "ISO-8859-1", ...).
std::string cpg_text_for(std::string_view codepage);

// A file created exclusively beside `target` ("<target>.~N"), removed again unless kept.
class WorkFile {
 public:
  explicit WorkFile(const std::string& target);
  ~WorkFile();
  WorkFile(const WorkFile&) = delete;
  WorkFile& operator=(const WorkFile&) = delete;
  const std::string& path() const { return path_; }
  void commit(const std::string& target);  // rename over the target
 private:
  std::string path_;
  bool done_ = false;
};

}  // namespace rl
