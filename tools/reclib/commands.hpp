// The subcommands, each a function returning the exit status.
#pragma once
#include <string>
#include <vector>

#include "index.hpp"

namespace rl {

struct DumpOptions {
  std::string table, memo, format = "csv", output = "-", encoding, sql_table;  // encoding: empty = .cpg or cp437
  bool deleted = false, no_memo = false;
  int type = -1;
};
struct LoadOptions {
  std::string table, schema, from = "-", encoding = "cp437";
  int type = 1;
  bool force = false;
  bool cpg = false;  // write a .cpg file naming the code page (always for one without a driver byte)
};
struct PackOptions {
  std::string table, memo;
  std::vector<std::string> reindex;
  int type = -1;
};

int cmd_info(const std::string& table, int type, const std::string& encoding);
int cmd_dump(const DumpOptions& o);
int cmd_load(const LoadOptions& o);
int cmd_pack(const PackOptions& o);
int cmd_index_build(const std::string& table, const std::string& index, const BuildSpec& spec, int type);
int cmd_index_dump(const std::string& index, const std::string& table, int type, bool records, const std::string& tag);
int cmd_index_check(const std::string& index, const std::string& table, int type, const std::string& tag);
int cmd_index_tags(const std::string& index, const std::string& table = "", int type = -1);
int cmd_index_seek(const std::string& index, const std::string& table, const std::string& key, bool all, int type,
                   const std::string& tag);
int cmd_demo(const std::string& data_dir, bool keep);

// Parses "NAME C 20, AMOUNT N 10 2, BORN D, NOTES M".
std::vector<DBFIELDDESC> parse_schema(const std::string& schema);
// Loads CSV rows (header row first) into a new table at `path`; the memo file too when the
// schema has a memo field; text goes in code page `encoding`, whose language-driver byte the
// table gets. Returns the number of rows stored. Everything is built in work files
// and renamed into place only when all rows were stored.
uint64_t load_table(const std::string& path, int type, const std::vector<DBFIELDDESC>& fields, std::FILE* in,
                    const std::string& source, bool json_lines, const std::string& encoding = "cp437",
                    bool write_cpg = false);

}  // namespace rl
