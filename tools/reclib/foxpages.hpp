// What a crash in the middle of a key add or delete can leave in a FoxPro IDX or CDX file, found
// and mended on the nodes themselves: a node that still holds the entries a split gave to its new
// right neighbour (outside the range its parent's greatest keys give it), neighbour links that
// skip or name a node the tree no longer holds, and nodes taken for such an update that nothing
// points to.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rl {

struct PageReport;

// Entries a mend took out that no node holds any more, per tag, for the caller to add back
// through the library: the tag's name ("" for an IDX), its key type ('C' for blank-padded keys,
// 'N' for the others) and the entries.
struct FoxAddBack {
  std::string tag;
  char key_type = 'C';
  std::vector<std::pair<std::string, std::uint32_t>> entries;
};

struct FoxMend {
  std::size_t stale = 0;   // entries taken out
  std::size_t freed = 0;   // unused nodes put on the free list
  std::size_t relinked = 0;  // nodes whose neighbour links were set again
  std::vector<FoxAddBack> add_back;
};

// Reads every tree of the file (a CDX: its tag directory and each tag) node by node.
PageReport inspect_fox_pages(const std::string& index);

// Takes the stale entries out, sets the neighbour links again along each level and puts unused
// nodes on the free list. The caller holds the file exclusively.
FoxMend mend_fox_pages(const std::string& index);

}  // namespace rl
