// One interface over the index families (NDX, NTX, one tag of an MDX file, a FoxPro IDX, one tag
// of a FoxPro CDX file); the family comes from the file extension.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api.hpp"

namespace rl {

enum class Family { Ndx, Ntx, Mdx, Idx, Cdx };
Family family_of(const std::string& path);  // throws for extensions of no supported family
const char* family_name(Family f);

struct BuildSpec {
  std::string expression;
  int length = 0;     // 0: from the expression
  int decimals = -1;  // NTX numeric keys; -1: from the expression
  bool unique = false;
  std::string tag;          // MDX, CDX: the tag to build (created or replaced)
  bool descending = false;  // MDX, CDX, compact IDX: recorded in the tag (keys stay in ascending order)
  bool foxbase = false;     // IDX: the older non-compact FoxBase form
};

// One line per tag of an MDX or CDX file: number, name, type, key length, flags, expression. A CDX
// file does not record key types: they come from the table when one is given, else show as '?'.
std::vector<std::string> list_tags(const std::string& path, Table* table = nullptr);

struct StoredTag {
  TagInfo info;
  std::string name;        // without the blanks a CDX directory pads it with
  std::string expression;  // whole (the information record holds only its first 100 characters)
};
// Every tag of an MDX or CDX file, in the file's order.
std::vector<StoredTag> read_tags(const std::string& path);

class Index {
 public:
  // `tag` names the tag of an MDX or CDX file (required there, ignored elsewhere).
  Index(const std::string& path, bool read_only, const std::string& tag = "");
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // Builds into a work file beside `path` and renames it into place at the end.
  static void build(Table& t, const std::string& path, const BuildSpec& spec);
  // Builds again with the expression, key type and length the index records.
  static void rebuild(Table& t, const std::string& path);

  // Learns whether keys are dates, numbers or text from the expression's value on the table.
  void infer_type(Table& t);
  Family family() const { return family_; }
  const std::string& expression() const { return expression_; }
  int key_length() const { return key_length_; }
  char key_type() const { return key_type_; }  // 'C', 'N', 'D' ('L' FoxPro); '?' until learnt where not recorded
  bool unique() const { return unique_; }
  bool descending() const { return descending_; }
  bool compact() const { return compact_; }  // a FoxPro compact IDX or CDX tag
  int decimals() const { return decimals_; }

  // Walks: fill key (key_length bytes) and record; false at the end.
  bool first(std::string& key, uint32_t& record);
  bool last(std::string& key, uint32_t& record);
  bool next(std::string& key, uint32_t& record);
  bool previous(std::string& key, uint32_t& record);
  // The first entry at or above the key made from the user's text; false when none.
  bool seek(const std::string& text, std::string& key, uint32_t& record);
  bool find_exact(const std::string& key, uint32_t record);  // key and record number present
  std::string make_key(Table& t);                            // of the table's current record
  void add(const std::string& key, uint32_t record);
  // A FoxPro tag's key type where no table tells it ('C': blank-padded keys).
  void set_key_type(char type);
  void remove(const std::string& key, uint32_t record);
  std::string show_key(const std::string& key) const;  // readable form
  int compare(const std::string& a, const std::string& b) const;
  bool key_matches(const std::string& key, const std::string& probe) const;  // seek prefix test

 private:
  bool walk(int16_t st, const char* what);
  static void build_tag(Table& t, const std::string& path, const BuildSpec& spec, char type, int length);
  static void build_fox(Table& t, const std::string& path, const BuildSpec& spec, char type, int length);
  static void rebuild_cdx(Table& t, const std::string& path);
  void open(bool read_only, const std::string& tag);
  void close();
  void open_fox(const std::string& tag, uint16_t mode);
  bool fox() const { return family_ == Family::Idx || family_ == Family::Cdx; }
  std::string probe_key(const std::string& text);
  std::string path_;
  Family family_;
  DBFileHandle handle_ = -1;
  DBTagHandle tag_ = -1;  // MDX, CDX; tag 0 of an IDX
  std::string expression_;
  int key_length_ = 0;
  char key_type_ = 'C';
  const Codepage* codepage_ = nullptr;  // the table's, once infer_type has seen it
  bool unique_ = false;
  bool descending_ = false;
  bool compact_ = false;
  int decimals_ = 0;
};

struct CheckReport {
  uint64_t entries = 0;
  uint64_t records = 0;
  std::vector<std::string> problems;  // empty when the index is sound
};
// Verifies the walk order both ways and that every record's key is present exactly once and
// nothing else is. Stops listing after `limit` problems.
CheckReport check_index(Index& ix, Table& t, std::size_t limit = 20);

}  // namespace rl
