// `reclib demo`: the tour on the bundled sample data, in a fresh work folder.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "commands.hpp"
#include "values.hpp"

namespace rl {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Decodes from the table's record buffer, so the caller must have read the wanted record first. No
// memo file is passed, so the demo shows NOTES by another route.
std::string field_text(Table& t, const char* name) {
  int i = t.field_index(name);
  const Field& f = t.fields()[static_cast<std::size_t>(i)];
  return csv_text(decode(f, t.buffer() + f.offset, Source{nullptr, &t.codepage(), false}));
}

// Leaves `rec` in the table's buffer as a side effect. Text beyond 159 characters is cut off.
std::string line_of(Table& t, uint32_t rec) {
  t.read(rec);
  char buf[160];
  std::snprintf(buf, sizeof buf, "#%-5u %-24s %-11s %11s  %s", rec, field_text(t, "NAME").c_str(), field_text(t, "CITY").c_str(),
                field_text(t, "AMOUNT").c_str(), field_text(t, "JOINED").c_str());
  return buf;
}

// The file must exist, since fs::file_size throws otherwise.
std::string kb(const fs::path& p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f KB", static_cast<double>(fs::file_size(p)) / 1024.0);
  return buf;
}

// Rewrites record `rec` with a new value of `field`, moving its keys in every index.
void update_record(Table& t, std::vector<Index*> indexes, uint32_t rec, const char* field, const std::string& value) {
  // The old keys are made from the buffer, so they must be taken after the read and before the new
  // value is stored; afterwards they could no longer be built for the removal.
  t.read(rec);
  std::vector<std::string> old_keys;
  for (auto* ix : indexes) old_keys.push_back(ix->make_key(t));
  check(DBPUTNAMEDSTR(t.handle(), field, value.c_str()), std::string("storing ") + field);
  check(DBPUTRECORD(t.handle(), &rec, DB_PUT_REWRITE), "rewriting record " + std::to_string(rec));
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    std::string k = indexes[i]->make_key(t);
    // An index whose key does not involve the changed field is left alone: a new CITY changes the
    // key in cities.ntx but not the one in names.ndx.
    if (k == old_keys[i]) continue;
    indexes[i]->remove(old_keys[i], rec);
    indexes[i]->add(k, rec);
  }
}

bool verify(Table& t, Index& ix, const std::string& name) {
  auto t0 = Clock::now();
  CheckReport rep = check_index(ix, t);
  if (rep.problems.empty()) {
    std::printf("   %-12s OK: %llu entries for %llu records, in order, each under its own key (%.2f s)\n", name.c_str(),
                static_cast<unsigned long long>(rep.entries), static_cast<unsigned long long>(rep.records), seconds_since(t0));
    return true;
  }
  for (const auto& p : rep.problems) std::printf("   %-12s PROBLEM: %s\n", name.c_str(), p.c_str());
  return false;
}

}  // namespace

// Runs the seven steps in order, each on the files the earlier ones left. A failed lookup or
// verification lets the tour go on and makes the result 1, while an error in a library call throws
// and ends it.
int cmd_demo(const std::string& data_dir, bool keep) {
  std::string csv_path = data_dir + "/customers.csv";
  std::FILE* in = std::fopen(csv_path.c_str(), "rb");
  if (!in) throw ToolError(csv_path + ": sample data not found (give its folder with --data)");
  const char* tmp = std::getenv("TMPDIR");
  // A TMPDIR that is unset, empty or 40 characters or longer gives way to /tmp. mkdtemp replaces
  // the X's in `tmpl` itself, so `dir` is set only after the call.
  std::string tmpl = std::string(tmp && *tmp && std::strlen(tmp) < 40 ? tmp : "/tmp") + "/reclib-demo-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::fclose(in);
    throw ToolError("cannot create a work folder: " + std::string(std::strerror(errno)));
  }
  fs::path dir = tmpl;
  // Removes the folder on every return or exception from here on. It is declared before the table,
  // memo and indexes, so it is destroyed after them, when they have let go of their files. The
  // error_code keeps remove_all from throwing inside the destructor.
  struct Cleanup {
    fs::path dir;
    bool keep;
    ~Cleanup() {
      std::error_code ec;
      if (!keep) fs::remove_all(dir, ec);
    }
  } cleanup{dir, keep};
  std::string table = (dir / "customers.dbf").string();
  std::string ndx = (dir / "names.ndx").string();
  std::string ntx = (dir / "cities.ntx").string();
  // Starts true and is only ever cleared, so one failed step decides the exit status whatever the
  // later ones find.
  bool ok = true;

  std::printf("reclib demo: a tour of libreclib on %s\n", csv_path.c_str());
  std::printf("work folder %s%s\n\n", dir.c_str(), keep ? " (kept)" : " (removed at the end)");

  // 1. Load
  auto t0 = Clock::now();
  const char* schema = "ID N 6, NAME C 30, CITY C 16, AMOUNT N 12 2, JOINED D, ACTIVE L, NOTES M";
  uint64_t rows;
  try {
    rows = load_table(table, 1, parse_schema(schema), in, csv_path, false);
  } catch (...) {
    // The stream is a plain FILE pointer that nothing else closes, so the failure path closes it
    // before passing the error on.
    std::fclose(in);
    throw;
  }
  std::fclose(in);
  std::printf("1. load     %llu rows of customers.csv into a dBASE III table with a memo file (%.2f s)\n",
              static_cast<unsigned long long>(rows), seconds_since(t0));
  std::printf("   schema   %s\n", schema);
  std::printf("   files    customers.dbf %s, customers.dbt %s\n\n", kb(table).c_str(), kb(dir / "customers.dbt").c_str());

  Table t(table, 1, false);
  Memo memo((dir / "customers.dbt").string(), MemoKind::Dbt, 1, false);

  // 2. Index
  t0 = Clock::now();
  Index::build(t, ndx, BuildSpec{"NAME", 0, -1, false, "", false});
  double t_ndx = seconds_since(t0);
  t0 = Clock::now();
  Index::build(t, ntx, BuildSpec{"CITY+NAME", 0, -1, false, "", false});
  double t_ntx = seconds_since(t0);
  // Held by pointer so that step 6 can close both indexes before the pack, while the function is
  // still running.
  auto names_ptr = std::make_unique<Index>(ndx, false);
  auto cities_ptr = std::make_unique<Index>(ntx, false);
  Index& names = *names_ptr;
  Index& cities = *cities_ptr;
  names.infer_type(t);
  cities.infer_type(t);
  std::printf("2. index    names.ndx   dBASE III index on NAME, key length %d (%.3f s)\n", names.key_length(), t_ndx);
  std::printf("            cities.ntx  Clipper index on CITY+NAME, key length %d (%.3f s)\n\n", cities.key_length(), t_ntx);

  // 3. Seek and walk
  std::string k;
  uint32_t r = 0;
  std::printf("3. seek     names.ndx: the first five customers in name order\n");
  int shown = 0;
  for (bool more = names.first(k, r); more && shown < 5; more = names.next(k, r), ++shown) std::printf("   %s\n", line_of(t, r).c_str());
  std::printf("   names.ndx: seek \"Wagner\"\n");
  int wagners = 0;
  if (names.seek("Wagner", k, r)) {
    std::printf("   %s\n", line_of(t, r).c_str());
    // The entry found by the seek is counted before the walk moves on, so a single match gives 1.
    // The walk may stop at the first key that does not match, because equal prefixes lie together
    // in key order.
    do ++wagners;
    while (names.next(k, r) && names.key_matches(k, "Wagner"));
  }
  std::printf("   ... %d customers named Wagner\n", wagners);
  std::printf("   cities.ntx: seek \"Lyon\" and walk while the key begins with it\n");
  int lyon = 0;
  // Zero means that no customer was found; step 4 renames this record only when it is set.
  uint32_t first_lyon = 0;
  if (cities.seek("Lyon", k, r)) {
    first_lyon = r;
    do {
      if (lyon < 3) std::printf("   %s\n", line_of(t, r).c_str());
      ++lyon;
    } while (cities.next(k, r) && cities.key_matches(k, "Lyon"));
  }
  std::printf("   ... %d customers in Lyon\n\n", lyon);

  // 4. Update, append, delete
  std::vector<Index*> both{&names, &cities};
  std::printf("4. update   (each change moves the record's keys in both indexes)\n");
  for (uint32_t rec : {7u, 8u, 9u}) {
    t.read(rec);
    std::string before = field_text(t, "CITY");
    update_record(t, both, rec, "CITY", "Lyon");
    std::printf("   record %u: CITY %s -> Lyon\n", rec, before.c_str());
  }
  // NAME is part of both keys, so this change moves the record in names.ndx and in cities.ntx,
  // unlike the CITY changes above.
  if (first_lyon) {
    t.read(first_lyon);
    std::string before = field_text(t, "NAME");
    update_record(t, both, first_lyon, "NAME", "Aardvark, Anna");
    std::printf("   record %u: NAME %s -> Aardvark, Anna\n", first_lyon, before.c_str());
  }
  // The buffer still holds the record last read; clearing it keeps those values out of the new
  // one.
  check(DBCLEARBUFFER(t.handle()), "clearing the record buffer");
  uint32_t new_id = t.count() + 1;
  encode(t, t.field_index("ID"), std::to_string(new_id), nullptr);
  encode(t, t.field_index("NAME"), "Zweig, Stefan", nullptr);
  encode(t, t.field_index("CITY"), "Vienna", nullptr);
  encode(t, t.field_index("AMOUNT"), "1881.11", nullptr);
  encode(t, t.field_index("JOINED"), "1926-11-28", nullptr);
  encode(t, t.field_index("ACTIVE"), "T", nullptr);
  encode(t, t.field_index("NOTES"), "New customer added by the demo.\nKeys added to both indexes by hand.", &memo);
  uint32_t appended = 0;
  check(DBPUTRECORD(t.handle(), &appended, DB_PUT_APPEND), "appending a record");
  // The keys come from the buffer, which still holds the new record, and need the number that the
  // append returned in `appended`.
  for (auto* ix : both) ix->add(ix->make_key(t), appended);
  // Skips the "#%-5u " prefix, seven characters for numbers of up to five digits: record 81 gives
  // "#81", three blanks of padding and one separating blank.
  std::printf("   appended record %u: %s\n", appended, line_of(t, appended).c_str() + 7);
  // Marking leaves record numbers and index entries as they are, so the verification in step 5
  // still expects keys for these four records.
  for (uint32_t rec : {3u, 5u, 11u, 13u}) check(DBMARKRECORDINACTIVE(t.handle(), rec), "deleting record " + std::to_string(rec));
  std::printf("   deleted records 3, 5, 11 and 13 (marked; they keep their keys until the pack)\n");
  check(DBFLUSHFILE(t.handle()), "flushing the table");
  std::printf("   names.ndx: seek \"Aardvark\" -> ");
  if (names.seek("Aardvark", k, r) && names.key_matches(k, "Aardvark")) std::printf("%s\n", line_of(t, r).c_str());
  else std::printf("not found\n"), ok = false;
  // CITY is 16 characters wide, so "Vienna" (6) needs 10 blanks before the NAME part of the key
  // begins.
  std::printf("   cities.ntx: seek CITY+NAME \"Vienna          Zweig\" -> ");
  if (cities.seek("Vienna          Zweig", k, r) && r == appended) std::printf("record %u\n\n", r);
  else std::printf("not found\n\n"), ok = false;

  // 5. Verify
  std::printf("5. verify   every record's key present exactly once, and nothing else\n");
  // verify stands on the left of && so that it runs and prints its report even when `ok` is
  // already false.
  ok = verify(t, names, "names.ndx") && ok;
  ok = verify(t, cities, "cities.ntx") && ok;
  std::printf("\n");

  // 6. Pack (memo, table, indexes); the indexes are closed first, the pack rebuilds them.
  names_ptr.reset();
  cities_ptr.reset();
  t0 = Clock::now();
  uint32_t before = t.count();
  // Taken now because the pack changes the file, and the summary prints both sizes.
  std::string dbt_before = kb(dir / "customers.dbt");
  {
    // Each pack call takes the handle by address and may change it, so the value is handed back to
    // its wrapper afterwards.
    DBFileHandle mh = memo.handle();
    check(DBXBPACKMEMO(t.handle(), &mh), "packing the memo file");
    memo.set_handle(mh);
    DBFileHandle th = t.handle();
    // The status is checked only after the handle is stored, so that `t` holds the current handle
    // even when the check throws.
    int16_t st = DBPACKFILE(&th);
    t.set_handle(th);
    check(st, "packing the table");
  }
  uint32_t after = t.count();
  // The pack renumbered the records: the indexes are rebuilt from the table.
  Index::rebuild(t, ndx);
  Index::rebuild(t, ntx);
  std::printf("6. pack     %u -> %u records, customers.dbt %s -> %s, both indexes rebuilt (%.2f s)\n", before, after,
              dbt_before.c_str(), kb(dir / "customers.dbt").c_str(), seconds_since(t0));
  std::printf("   the old files stay beside them as customers.bak and customers.bkt\n\n");

  // 7. Verify again, and show the appended customer with its memo
  std::printf("7. verify   after the pack\n");
  {
    // New Index objects are needed, since the earlier ones were closed before the pack.
    Index n2(ndx, true), c2(ntx, true);
    n2.infer_type(t);
    c2.infer_type(t);
    ok = verify(t, n2, "names.ndx") && ok;
    ok = verify(t, c2, "cities.ntx") && ok;
    std::printf("   names.ndx: seek \"Zweig\" -> ");
    // The customer is looked up by key, because `appended` is a record number from before the pack
    // and may now belong to another record or to none.
    if (n2.seek("Zweig", k, r) && n2.key_matches(k, "Zweig")) {
      t.read(r);
      std::string out;
      out += '{';
      bool first = true;
      for (const auto& f : t.fields()) {
        if (!first) out += ", ";
        first = false;
        json_string(out, f.name);
        out += ": ";
        // Here the memo is passed, so NOTES can be shown with its text.
        json_append(out, decode(f, t.buffer() + f.offset, Source{&memo, &t.codepage(), false}));
      }
      out += '}';
      std::printf("record %u\n   %s\n", r, out.c_str());
    } else {
      std::printf("not found\n");
      ok = false;
    }
  }
  std::printf("\n%s\n", ok ? "demo finished: every step checked out." : "demo finished WITH PROBLEMS (see above).");
  return ok ? 0 : 1;
}

}  // namespace rl
