// What a crash in the middle of a key add or delete can leave in an index file (NDX, NTX, MDX;
// FoxPro IDX and CDX in foxpages.hpp), found and
// mended on the pages themselves, without a rebuild: entries that a split, merge or borrow had
// copied to another page before the page that gave them up was written (stale copies that no
// search reaches), and pages taken for such an update that nothing points to.
#pragma once
#include <string>
#include <vector>

namespace rl {

struct PageReport {
  std::vector<std::string> problems;  // damage that `index repair` mends
  std::vector<std::string> notes;     // worth knowing, not damage
};

// Reads the tree of an NDX or NTX file, or every tag of an MDX file, page by page (FoxPro IDX
// and CDX: node by node, see foxpages.hpp).
PageReport inspect_pages(const std::string& index);

// `reclib index repair INDEX`: removes stale entries (adding back through the library any that
// had no reachable copy), gives unused pages back (NTX, MDX, FoxPro: onto the free list; NDX:
// cut from the end of the file), sets FoxPro neighbour links again and checks the pages again. Exit 0 when the file is sound afterwards.
int cmd_index_repair(const std::string& index);

}  // namespace rl
