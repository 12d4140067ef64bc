/* A small host of the installed libraries: creates a table, appends and reads back a record, and
 * checks a word with the installed dictionaries. Prints what it found; exit 0 only when all works. */
#include <orthokit.h>
#include <reclib.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  char path[200];
  snprintf(path, sizeof path, "%s/host.dbf", argv[1]);
  if (DBINITIALIZE(40, 4) != 0) return 3;
  DBFIELDDESC f[2];
  memset(f, 0, sizeof f);
  strcpy(f[0].name, "NAME");
  f[0].type = 'C';
  f[0].width = 20;
  strcpy(f[1].name, "BORN");
  f[1].type = 'D';
  if (DBCREATEFILE(path, 2, f, 1) != 0) return 4;
  DBFileHandle t;
  if (DBOPENFILE(&t, path, 1) != 0) return 5;
  uint32_t rec = 0;
  if (DBCLEARBUFFER(t) || DBPUTNAMEDSTR(t, "NAME", "Wagner") || DBPUTNAMEDDATA(t, "BORN", "19700501") ||
      DBPUTRECORD(t, &rec, DB_PUT_APPEND))
    return 6;
  char name[21] = "", born[11] = "";
  if (DBGETRECORD(t, rec) || DBGETNAMEDSTR(t, "NAME", name) || DBGETNAMEDDATA(t, "BORN", born)) return 7;
  printf("reclib: record %u NAME=%s BORN=%s\n", (unsigned)rec, name, born);
  DBCLOSEFILE(t);
  DBTERMINATE();

  if (SETDIC("MainUS.DIC") != 1) return 8;
  if (ORTHOKITINIT() != ORTHOKIT_READY) return 9;
  printf("orthokit: color %d colur %d\n", SPELLCHECK("color"), SPELLCHECK("colur"));
  return 0;
}
