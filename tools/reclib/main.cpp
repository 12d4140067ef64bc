// reclib: look into xBase tables, get their data out, put it back, and trust their indexes.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "api.hpp"
#include "commands.hpp"
#include "repair.hpp"

#ifndef RECLIB_DATA_DIR
// Fallback when the build defines no folder; being relative, it depends on the directory the
// program is started from.
#define RECLIB_DATA_DIR "data"
#endif

// Declares the whole command line first, binding options to local variables, then parses once and
// hands the filled variables to the one command chosen. The command's return value becomes the
// exit status; an exception that reaches main prints one line to standard error and gives 1.
int main(int argc, char** argv) {
  CLI::App app{"reclib: inspect, convert, index, verify and pack xBase (DBF) tables with libreclib"};
  app.require_subcommand(1);
  app.set_version_flag("--version", [] {
    char v[32] = {};
    DBGETVERSION(v);
    return std::string("reclib (libreclib ") + v + ")";
  });
  // The range check applies only to a value the user gives, so -1 survives as the sign that --type
  // was omitted. Each command that takes type_opt writes to this one variable.
  int type = -1;
  auto type_opt = [&](CLI::App* c) {
    c->add_option("--type", type, "table type 0..9 (default: from the version byte)")->check(CLI::Range(0, 9));
  };
  // Several subcommands bind these same variables. They cannot clash, because a run accepts just
  // one subcommand at each level.
  std::string table, index, memo, key, encoding;  // encoding: empty = the .cpg beside the table, else cp437
  auto encoding_opt = [&](CLI::App* c, std::string& into, const char* what) {
    // CLI11 takes an empty string from a check as acceptance and other text as the error to show,
    // so a misspelt code page ends the run before a file is opened.
    c->add_option("--encoding", into, what)->check([](const std::string& v) {
      return rl::codepage_named(v) ? std::string() : "unknown code page " + v + " (e.g. cp437, cp850, cp1252, mazovia)";
    });
  };

  auto* info = app.add_subcommand("info", "show a table's dialect, header, fields and memo file");
  info->add_option("TABLE", table, "the DBF file")->required();
  type_opt(info);
  encoding_opt(info, encoding, "code page of a table whose language-driver byte is 0 (default: its .cpg file, else cp437)");

  rl::DumpOptions dump;
  auto* d = app.add_subcommand("dump", "export records as CSV, JSON, JSON lines, a SQLite database or SQL (memos inlined)");
  d->add_option("TABLE", dump.table, "the DBF file")->required();
  d->add_option("--memo", dump.memo, "memo file (default: the .dbt/.fpt beside the table)");
  d->add_option("-f,--format", dump.format, "csv, json, jsonl, sqlite (needs -o FILE.db) or sql (PostgreSQL)")
      ->check(CLI::IsMember({"csv", "json", "jsonl", "sqlite", "sql"}));
  d->add_option("-o,--output", dump.output, "output file, - for standard output");
  d->add_option("--table", dump.sql_table, "SQL table name (default: the table file's name)");
  d->add_flag("--deleted", dump.deleted, "include deleted records, with a deletion column");
  d->add_flag("--no-memo", dump.no_memo, "give memo block numbers instead of the texts");
  type_opt(d);
  encoding_opt(d, dump.encoding, "code page of a table whose language-driver byte is 0 (default: its .cpg file, else cp437)");

  rl::LoadOptions load;
  auto* l = app.add_subcommand("load", "create a table from a schema and append CSV (or JSON) rows");
  l->add_option("TABLE", load.table, "the DBF file to create")->required();
  l->add_option("--schema", load.schema, "fields, e.g. \"NAME C 20, AMOUNT N 10 2, BORN D, OK L, NOTES M\"")->required();
  l->add_option("--from", load.from, "CSV file with a header row (or .json/.jsonl), - for standard input");
  // Goes straight into load.type instead of through type_opt: a table being created has no version
  // byte to read, so its default differs.
  l->add_option("--type", load.type, "table type 0..9 (default 1)")->check(CLI::Range(0, 9));
  l->add_flag("--force", load.force, "replace an existing table");
  encoding_opt(l, load.encoding, "code page of the new table's text (default cp437)");
  l->add_flag("--cpg", load.cpg, "also write a .cpg file naming the code page, as GIS programs keep one (always for utf-8 and ISO 8859 code pages, which have no language-driver byte)");

  rl::PackOptions pack;
  auto* p = app.add_subcommand("pack", "remove deleted records, compact the memo file, rebuild indexes");
  p->add_option("TABLE", pack.table, "the DBF file")->required();
  p->add_option("--memo", pack.memo, "memo file (default: the .dbt/.fpt beside the table)");
  p->add_option("--reindex", pack.reindex, "index files (.ndx, .ntx, .idx; .mdx, .cdx: every tag) to rebuild afterwards");
  type_opt(p);

  auto* ix = app.add_subcommand("index", "build, list, verify and search NDX, NTX, MDX, IDX and CDX indexes");
  // Makes a bare "index" a usage error, so the dispatch below has no case for it.
  ix->require_subcommand(1);
  rl::BuildSpec spec;
  std::string tag;
  // For commands that read an existing tag. The build command binds its own --tag to spec.tag,
  // since there it names the tag to create or replace.
  auto tag_opt = [&](CLI::App* a) { a->add_option("--tag", tag, "the tag of an MDX or CDX file"); };
  auto* ib = ix->add_subcommand("build", "build an index of a table (family from the extension: .ndx, .ntx, .mdx, .idx, .cdx)");
  // Positionals fill in the order they are declared. Here TABLE precedes INDEX, while the other
  // index commands take INDEX first, so moving these lines changes the command's usage.
  ib->add_option("TABLE", table, "the DBF file")->required();
  ib->add_option("INDEX", index, "the index file to create")->required();
  ib->add_option("-e,--expr", spec.expression, "key expression, e.g. NAME or CITY+NAME")->required();
  // When omitted, length stays 0 and decimals stays -1, the BuildSpec values that mean "from the
  // expression". Decimals needs -1 because 0 is a real choice.
  ib->add_option("--length", spec.length, "key length (default: from the expression)");
  ib->add_option("--decimals", spec.decimals, "decimals of NTX numeric keys");
  ib->add_flag("--unique", spec.unique, "keep only the first record of each key");
  ib->add_option("--tag", spec.tag, "MDX, CDX: the tag to build (created, or replaced when it exists)");
  ib->add_flag("--descending", spec.descending, "MDX, CDX, compact IDX: mark the tag descending");
  ib->add_flag("--foxbase", spec.foxbase, "IDX: the older non-compact FoxBase form (default: compact)");
  type_opt(ib);
  bool records = false;
  auto* idump = ix->add_subcommand("dump", "list the keys and record numbers in key order");
  idump->add_option("INDEX", index, "the index file")->required();
  // Not required: when it is left out, table stays empty and cmd_index_dump receives the empty
  // string.
  idump->add_option("TABLE", table, "the table (to show dates and numbers, and records)");
  idump->add_flag("--records", records, "print each record as a JSON line (needs TABLE)");
  type_opt(idump);
  tag_opt(idump);
  auto* ic = ix->add_subcommand("check", "verify an index against its table; exits 1 when damaged");
  ic->add_option("INDEX", index, "the index file")->required();
  ic->add_option("TABLE", table, "the table")->required();
  type_opt(ic);
  tag_opt(ic);
  // Takes no table and no --type, since the repair works from the index's own pages and the key
  // bytes stored in them.
  auto* irepair = ix->add_subcommand("repair", "mend stale entries, links and unused pages that a crash left (NDX, NTX, MDX, IDX, CDX)");
  irepair->add_option("INDEX", index, "the index file")->required();
  auto* itags = ix->add_subcommand("tags", "list the tags of an MDX or CDX file: number, name, type, length, flags, expression");
  itags->add_option("INDEX", index, "the MDX or CDX file")->required();
  itags->add_option("TABLE", table, "CDX: the table whose values give the key types (default: the table of the same name beside it)");
  type_opt(itags);
  bool all = false;
  auto* is = ix->add_subcommand("seek", "find a key and print its record (JSON line)");
  is->add_option("INDEX", index, "the index file")->required();
  is->add_option("TABLE", table, "the table")->required();
  // Passed on as typed; turning it into key bytes depends on the index's key type, which is not
  // known while parsing.
  is->add_option("KEY", key, "key text: a prefix for character keys, yyyy-mm-dd for dates")->required();
  is->add_flag("-a,--all", all, "print every record whose key matches");
  type_opt(is);
  tag_opt(is);

  std::string data_dir = RECLIB_DATA_DIR;
  bool keep = false;
  auto* demo = app.add_subcommand("demo", "the tour: load sample data, index, seek, update, verify, pack");
  demo->add_option("--data", data_dir, "folder with the sample data (customers.csv)");
  demo->add_flag("--keep", keep, "keep the work folder");

  // This macro returns from main on a usage error, and also after --help or --version, so nothing
  // below runs in those cases.
  CLI11_PARSE(app, argc, argv);
  try {
    // Created after parsing, so usage errors and --help never construct it. It lives until the
    // command returns or throws, and is destroyed before a handler below prints.
    rl::Session session;
    // A subcommand tests true when it was given on the command line. The index commands are tested
    // by their inner subcommands, and one branch at most can match.
    if (*info) return rl::cmd_info(table, type, encoding);
    if (*d) {
      // type_opt filled the shared variable, not the options struct, so the value has to be copied
      // before the call; pack does the same.
      dump.type = type;
      return rl::cmd_dump(dump);
    }
    if (*l) return rl::cmd_load(load);
    if (*p) {
      pack.type = type;
      return rl::cmd_pack(pack);
    }
    if (*ib) return rl::cmd_index_build(table, index, spec, type);
    if (*idump) return rl::cmd_index_dump(index, table, type, records, tag);
    if (*ic) return rl::cmd_index_check(index, table, type, tag);
    if (*itags) return rl::cmd_index_tags(index, table, type);
    if (*irepair) return rl::cmd_index_repair(index);
    if (*is) return rl::cmd_index_seek(index, table, key, all, type, tag);
    if (*demo) return rl::cmd_demo(data_dir, keep);
  } catch (const rl::ToolError& e) {
    std::fprintf(stderr, "reclib: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reclib: %s\n", e.what());
    return 1;
  }
  // Reached only if no branch matched, which the required subcommands rule out.
  return 0;
}
