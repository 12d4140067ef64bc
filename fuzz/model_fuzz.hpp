// The differential fuzz targets of the index families. The input is read as a sequence of
// choices: the form, its tags with their key lengths and uniqueness, the open mode, then
// operations (adds, deletes, searches, walks, flushes, reopens, adds of record numbers beyond
// what compact leaves hold), each run against the model of its tag
// (tests/reclib/common/index_model.hpp) on the file system in memory. Any disagreement with the
// model (a wrong status, a wrong entry in a walk, a search that ends elsewhere) stops the run with
// a trap: these targets fail on a wrong answer, not only on a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "memory_files.hpp"
#include "reclib.h"
#include "reclib/common/index_model.hpp"
#include "scratch_dir.hpp"

namespace modelfuzz {

using namespace indexmodel;

[[noreturn]] inline void disagree(const Session& s, const std::string& what) {
  std::fprintf(stderr, "disagreement with the model: %s: %s\n", s.where().c_str(), what.c_str());
  __builtin_trap();
}

inline KeySpec key_spec(Choice& c) {
  KeySpec spec;
  switch (c.below(5)) {
    case 0:
      spec.length = 8;
      break;
    case 1:
      spec.length = 20;
      break;
    case 2:
      spec.length = 100;
      break;
    case 3:
      spec.numeric = true;
      spec.length = 8;
      break;
    default:
      spec.length = static_cast<std::uint16_t>(1 + c.below(100));
      break;
  }
  spec.unique = c.below(4) == 0;
  return spec;
}

constexpr int kMostOperations = 1000;

// Runs one input on one of `kinds` (the input's first choice picks it).
inline int run(std::initializer_list<Kind> kinds, const char* prefix, const std::uint8_t* data, std::size_t size) {
  static const std::string& dir = fuzzscratch::scratch_dir(prefix);
  static const bool registered = DBINITIALIZE(20, 0) == 0;
  if (!registered || size < 2 || size > 8192) return 0;
  fuzzfiles::files();  // in place before the first file is made
  auto choices = std::make_shared<ByteChoice>(data, size);
  Choice& c = *choices;
  const Form& f = form(kinds.begin()[c.below(static_cast<std::uint32_t>(kinds.size()))]);
  const int tags = f.most_tags > 1 ? 1 + static_cast<int>(c.below(2)) : 1;
  std::vector<KeySpec> specs;
  for (int t = 0; t < tags; ++t) specs.push_back(key_spec(c));
  static const std::uint16_t kModes[] = {0, DB_OPEN_WRITETHROUGH, DB_OPEN_NETWORK, DB_OPEN_NOCOMMIT};
  const std::uint16_t mode = kModes[c.below(4)];
  const std::string path = dir + "/" + f.file_name;
  Session s(f, specs, "input of " + std::to_string(size) + " bytes", path, choices, choices);
  auto must = [&](const std::string& e) {
    if (!e.empty()) disagree(s, e);
  };
  must(s.create());
  must(s.open(mode));
  // The share of adds: from shrinking trees to fast-growing ones.
  const std::uint32_t add_share = 35 + c.below(50);
  auto fresh_key = [&](int tag) {
    std::int16_t st = 0;
    Key k = s.keys[static_cast<std::size_t>(tag)].make(c, s.handles[0].tag[tag], st);
    if (st != 0) disagree(s, status_text("numeric key", st, "0"));
    return k;
  };
  auto add = [&](int tag, const Key& k, std::uint32_t r) {
    s.last("add to", tag, k.bytes, r);
    must(s.checkers[static_cast<std::size_t>(tag)].add(s.handles[0].tag[tag], s.models[static_cast<std::size_t>(tag)],
                                                       k, r));
  };
  for (int op = 0; op < kMostOperations && !choices->done(); ++op) {
    const int tag = static_cast<int>(c.below(static_cast<std::uint32_t>(tags)));
    const std::size_t t = static_cast<std::size_t>(tag);
    const std::uint32_t what = c.below(100);
    if (what < add_share) {
      must(s.step(tag, 100));  // an add
      continue;
    }
    if (what < 88) {
      must(s.step(tag, 0));  // a delete (an add when the tag is empty)
      continue;
    }
    switch (what - 88) {
      case 0:
        // A record number past what the tag's compact leaves hold: the tag is written again wider.
        if (f.compact) add(tag, fresh_key(tag), s.limits[t] + 1 + c.below(100000));
        break;
      case 1:
      case 2: {
        // One key again and again: a run of duplicates across leaves.
        const Key k = fresh_key(tag);
        for (std::uint32_t n = 1 + c.below(40); n > 0; --n) add(tag, k, s.record(tag));
        break;
      }
      case 3:
        // A burst of deletes: nodes are emptied, merged, freed.
        for (std::uint32_t n = 1 + c.below(12); n > 0 && !s.models[t].empty(); --n) must(s.step(tag, 0));
        break;
      case 4:
      case 5:
        must(s.checkers[t].search_absent(s.handles[0].tag[tag], s.models[t], fresh_key(tag)));
        break;
      case 6:
        must(s.flush(tag));
        break;
      case 7:
        must(s.reopen(mode));
        must(s.check_all(2));
        break;
      case 8:
        must(s.check(tag, 2));  // both walks whole
        break;
      default:
        if (!s.models[t].empty())
          must(s.checkers[t].window(s.handles[0].tag[tag], s.models[t], s.models[t].pick(c), 6));
        break;
    }
  }
  must(s.check_all(8));
  must(s.reopen(DB_OPEN_READONLY));
  must(s.check_all(8));
  must(s.close());
  fuzzfiles::remove(path);
  return 0;
}

}  // namespace modelfuzz
