// Bad arguments to every export: each one that takes a file or tag handle gets a handle of -1,
// one past the slot table, a slot never used, a closed handle, a handle of another kind and one
// of another task, and must end with -213 and an error-log line; each one that takes no handle
// gets every pointer argument null in turn, and must end with -221 and a log line (or its own
// documented rule); numbers out of range (field and record numbers, styles, page sizes, key
// lengths, tag numbers, cache commands, memo blocks) end with their own code. None may touch memory it should not (the suite also runs under the
// sanitizers). The tables list the exports of the public headers; a new export belongs in them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "reclib.h"
#include "reclib/common/testutil.hpp"

namespace {

// Drives the library's exports with arguments they must refuse, using tables of small lambdas. The
// rows of exports() and null_cases() take a Call, which supplies scratch memory and the handle
// under test; those of range_cases() take an Open, a set of files that are really open. Each test
// names an error log, walks a table, counts the log's lines around every call and compares code
// and log growth with what is expected. The fixture moves the process into a temporary directory,
// so relative names land there. Two of the tests finish by using and closing their files, to show
// that refused calls left them intact.
enum Kind { kTable, kNdx, kNtx, kMdx, kDbt, kFpt, kFox };

// The arguments of one call: the handle under test, and zeroed buffers for everything else.
struct Call {
  // Set by expect_refused before a row runs. The null-pointer test leaves it at -1, so
  // handle_out() then hands over a variable that holds -1.
  DBFileHandle handle = -1;
  // Carries a tag number in the upper 16 bits and a file handle in the lower 16. expect_refused
  // builds it from the same value as handle, so a row that passes both, such as DBFPMAKEKEY,
  // presents one bad file handle in two forms.
  DBTagHandle tag = -1;
  // Backs the pointer from handle_out(). It is a member and not a local so that the address stays
  // valid until the export has returned.
  DBFileHandle handle_var = -1;
  DBTagHandle tag_var = -1;
  // Receives a pointer from exports that allocate their result; slot_out() hands out its address.
  // Nothing here frees it, as the rows that use it are expected to be refused.
  void* slot = nullptr;
  // Elements of 64 bits give the block an alignment that suits the structures the rows ask for.
  // The initialiser spells out the vector type because braces holding 8192 and 0 would make a
  // vector of two elements.
  std::vector<std::uint64_t> bytes = std::vector<std::uint64_t>(8192, 0);  // 64 KiB, aligned
  // Lends the scratch block as whatever type a parameter needs. Every call returns the start of
  // the same block, so two buffer arguments in one row overlap. That is enough for calls that must
  // be refused before they use their data; a row that needs distinct contents takes text() or
  // text2() for one of them.
  template <class T>
  T* buffer() {
    // Zeroed on every request, so nothing an earlier argument or call wrote is carried over. Read
    // as text, the block is an empty string. A second buffer() in the same argument list only
    // clears it again, so the order in which the compiler evaluates the arguments makes no
    // difference.
    std::fill(bytes.begin(), bytes.end(), 0);
    return reinterpret_cast<T*>(bytes.data());
  }
  // A text argument (two of them kept apart).
  char* text(const char* s) { return std::strcpy(text_.data(), s); }
  // strcpy returns its destination, which lets a row use the result directly as an argument. There
  // is no length check: a literal has to fit in 64 bytes with its terminator.
  char* text2(const char* s) { return std::strcpy(text2_.data(), s); }
  // Writable copies, because several exports take a plain char pointer, to which a string literal
  // does not convert. Two arrays let one row pass a tag name and a key expression, as
  // DBFPCREATETAG does with "T1" and "NAME", without the second overwriting the first.
  std::array<char, 64> text_{}, text2_{};
  // For exports that take a pointer to a handle. The variable is loaded with the handle under
  // test, so DBXBPACKMEMO and DBFPPACKMEMO see the same bad value through the pointer as in their
  // first argument. The copy also means that a write through the pointer does not change handle
  // itself.
  DBFileHandle* handle_out() {
    handle_var = handle;
    return &handle_var;
  }
  DBTagHandle* tag_out() {
    tag_var = tag;
    return &tag_var;
  }
  // An out pointer to memory the library allocates, of whatever type the export hands back.
  struct SlotOut {
    // Address of the Call's slot. A SlotOut must therefore not outlive the Call it came from.
    void** at;
    // The compiler deduces T from the parameter the object is passed to: for a parameter of type
    // char** it picks T = char, and for a structure pointer it picks that structure. One
    // slot_out() thus fits every export that returns an allocated block, and the rows need no
    // casts.
    template <class T>
    operator T**() const {
      return reinterpret_cast<T**>(at);
    }
  };
  // Clears the slot first, so that a pointer from an earlier use cannot be taken for the result of
  // this call.
  SlotOut slot_out() {
    slot = nullptr;
    return SlotOut{&slot};
  }
};

// One row for each export that takes a file or tag handle. The name is used only in failure
// messages, while the kind decides which wrong handle the export receives in the pass with handles
// of another kind.
struct Export {
  const char* name;
  // The kind of file the first handle must name, which is not always the format in the export's
  // name. DBD3MAKEKEY and DBD3BUILDINDEX work on an NDX index but take a table handle first, so
  // they are kTable. A wrong kind here would hand the export a valid handle in the pass that
  // expects a refusal.
  Kind kind;
  bool by_tag;
  // A plain function pointer, to which a lambda without captures converts. A row can therefore
  // reach its arguments only through the Call. The result is widened to int so that exports with
  // different return types share one signature.
  int (*call)(Call&);
};

// The table is a function-local static: it is built on the first call and shared afterwards, also
// by the second thread in the handle test. Callers get a const reference, so no pass can alter the
// rows for the next one.
const std::vector<Export>& exports() {
  // Apart from the handle, arguments are merely plausible: a zeroed buffer, the number 1, a short
  // text. A row may hold further errors, such as an empty field name, and still has to end with
  // -213, so the table also checks that the handle is judged before the rest. In DBD3MAKEKEY and
  // its like, one value serves as both table and index handle.
  static const std::vector<Export> all{
    {"DBEVALUATESTR", kTable, false, [](Call& c) { return static_cast<int>(DBEVALUATESTR(c.handle, c.buffer<char>(), c.buffer<EvalResult>())); }},
    {"DBFPCREATETAG", kFox, false, [](Call& c) { return static_cast<int>(DBFPCREATETAG(c.handle, c.text("T1"), 67, c.text2("NAME"), 10)); }},
    {"DBFPDELETETAG", kFox, false, [](Call& c) { return static_cast<int>(DBFPDELETETAG(c.handle, c.text("T1"))); }},
    {"DBFPCLOSETAG", kFox, true, [](Call& c) { return static_cast<int>(DBFPCLOSETAG(c.tag)); }},
    {"DBFPCLOSEINDEX", kFox, false, [](Call& c) { return static_cast<int>(DBFPCLOSEINDEX(c.handle)); }},
    {"DBFBCLOSEINDEX", kFox, false, [](Call& c) { return static_cast<int>(DBFBCLOSEINDEX(c.handle)); }},
    {"DBFPFLUSHINDEX", kFox, true, [](Call& c) { return static_cast<int>(DBFPFLUSHINDEX(c.tag)); }},
    {"DBFBFLUSHINDEX", kFox, false, [](Call& c) { return static_cast<int>(DBFBFLUSHINDEX(c.handle)); }},
    {"DBFPGETINDEXHEADER", kFox, true, [](Call& c) { return static_cast<int>(DBFPGETINDEXHEADER(c.tag)); }},
    {"DBFBGETINDEXHEADER", kFox, false, [](Call& c) { return static_cast<int>(DBFBGETINDEXHEADER(c.handle)); }},
    {"DBFPLOCKINDEX", kFox, false, [](Call& c) { return static_cast<int>(DBFPLOCKINDEX(c.handle)); }},
    {"DBFBLOCKINDEX", kFox, false, [](Call& c) { return static_cast<int>(DBFBLOCKINDEX(c.handle)); }},
    {"DBFPUNLOCKINDEX", kFox, false, [](Call& c) { return static_cast<int>(DBFPUNLOCKINDEX(c.handle)); }},
    {"DBFBUNLOCKINDEX", kFox, false, [](Call& c) { return static_cast<int>(DBFBUNLOCKINDEX(c.handle)); }},
    {"DBFPGETINDEXKEYEXPR", kFox, true, [](Call& c) { return static_cast<int>(DBFPGETINDEXKEYEXPR(c.tag, c.buffer<char>())); }},
    {"DBFBGETINDEXKEYEXPR", kFox, false, [](Call& c) { return static_cast<int>(DBFBGETINDEXKEYEXPR(c.handle, c.buffer<char>())); }},
    {"DBFPGETSETCACHESIZE", kFox, true, [](Call& c) { return static_cast<int>(DBFPGETSETCACHESIZE(c.tag, c.buffer<uint16_t>(), 1)); }},
    {"DBFBGETSETCACHESIZE", kFox, false, [](Call& c) { return static_cast<int>(DBFBGETSETCACHESIZE(c.handle, c.buffer<uint16_t>(), 1)); }},
    {"DBFPGETINDEXINFO", kFox, false, [](Call& c) { return static_cast<int>(DBFPGETINDEXINFO(c.handle, c.buffer<IndexFileInfo>())); }},
    {"DBFBGETINDEXINFO", kFox, false, [](Call& c) { return static_cast<int>(DBFBGETINDEXINFO(c.handle, c.buffer<IndexInfo>())); }},
    {"DBFPGETTAGINFO", kFox, true, [](Call& c) { return static_cast<int>(DBFPGETTAGINFO(c.tag, c.buffer<TagInfo>())); }},
    {"DBFPGETALLTAGINFO", kFox, false, [](Call& c) { return static_cast<int>(DBFPGETALLTAGINFO(c.handle, c.buffer<uint16_t>(), c.slot_out())); }},
    {"DBFBBUILDINDEX", kTable, false, [](Call& c) { return static_cast<int>(DBFBBUILDINDEX(c.handle, c.buffer<char>(), 1, c.buffer<char>(), 1)); }},
    {"DBFPMAKEKEY", kTable, false, [](Call& c) { return static_cast<int>(DBFPMAKEKEY(c.handle, c.tag, c.slot_out())); }},
    {"DBFBMAKEKEY", kTable, false, [](Call& c) { return static_cast<int>(DBFBMAKEKEY(c.handle, c.handle, c.slot_out())); }},
    {"DBFPSETDEFAULTKEYTYPE", kFox, true, [](Call& c) { return static_cast<int>(DBFPSETDEFAULTKEYTYPE(c.tag, 1)); }},
    {"DBFBSETDEFAULTKEYTYPE", kFox, false, [](Call& c) { return static_cast<int>(DBFBSETDEFAULTKEYTYPE(c.handle, 1)); }},
    {"DBFPKEYSEARCH", kFox, true, [](Call& c) { return static_cast<int>(DBFPKEYSEARCH(c.tag, c.buffer<char>(), c.buffer<uint32_t>(), 1)); }},
    {"DBFBKEYSEARCH", kFox, false, [](Call& c) { return static_cast<int>(DBFBKEYSEARCH(c.handle, c.buffer<char>(), c.buffer<uint32_t>(), 1)); }},
    {"DBFPGOFIRSTKEY", kFox, true, [](Call& c) { return static_cast<int>(DBFPGOFIRSTKEY(c.tag, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBFBGOFIRSTKEY", kFox, false, [](Call& c) { return static_cast<int>(DBFBGOFIRSTKEY(c.handle, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBFPGOLASTKEY", kFox, true, [](Call& c) { return static_cast<int>(DBFPGOLASTKEY(c.tag, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBFBGOLASTKEY", kFox, false, [](Call& c) { return static_cast<int>(DBFBGOLASTKEY(c.handle, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBFPGONEXTKEY", kFox, true, [](Call& c) { return static_cast<int>(DBFPGONEXTKEY(c.tag, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBFBGONEXTKEY", kFox, false, [](Call& c) { return static_cast<int>(DBFBGONEXTKEY(c.handle, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBFPGOPREVIOUSKEY", kFox, true, [](Call& c) { return static_cast<int>(DBFPGOPREVIOUSKEY(c.tag, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBFBGOPREVIOUSKEY", kFox, false, [](Call& c) { return static_cast<int>(DBFBGOPREVIOUSKEY(c.handle, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBFPGETCURRENTKEY", kFox, true, [](Call& c) { return static_cast<int>(DBFPGETCURRENTKEY(c.tag, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBFBGETCURRENTKEY", kFox, false, [](Call& c) { return static_cast<int>(DBFBGETCURRENTKEY(c.handle, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBFPADDKEY", kFox, true, [](Call& c) { return static_cast<int>(DBFPADDKEY(c.tag, c.buffer<char>(), 1)); }},
    {"DBFBADDKEY", kFox, false, [](Call& c) { return static_cast<int>(DBFBADDKEY(c.handle, c.buffer<char>(), 1)); }},
    {"DBFPDELETEKEY", kFox, true, [](Call& c) { return static_cast<int>(DBFPDELETEKEY(c.tag, c.buffer<char>(), 1)); }},
    {"DBFBDELETEKEY", kFox, false, [](Call& c) { return static_cast<int>(DBFBDELETEKEY(c.handle, c.buffer<char>(), 1)); }},
    {"DBFPGETKEYPERCENT", kFox, true, [](Call& c) { return static_cast<int>(DBFPGETKEYPERCENT(c.tag, c.buffer<uint16_t>(), c.buffer<char>(), 1)); }},
    {"DBFBGETKEYPERCENT", kFox, false, [](Call& c) { return static_cast<int>(DBFBGETKEYPERCENT(c.handle, c.buffer<uint16_t>(), c.buffer<char>(), 1)); }},
    {"DBFPGETKEYATPERCENT", kFox, true, [](Call& c) { return static_cast<int>(DBFPGETKEYATPERCENT(c.tag, 1, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBFBGETKEYATPERCENT", kFox, false, [](Call& c) { return static_cast<int>(DBFBGETKEYATPERCENT(c.handle, 1, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBD4CLOSEINDEX", kMdx, false, [](Call& c) { return static_cast<int>(DBD4CLOSEINDEX(c.handle)); }},
    {"DBD4CREATETAG", kMdx, false, [](Call& c) { return static_cast<int>(DBD4CREATETAG(c.handle, c.text("T1"), 67, c.text2("NAME"), 10)); }},
    {"DBD4DELETETAG", kMdx, false, [](Call& c) { return static_cast<int>(DBD4DELETETAG(c.handle, c.text("T1"))); }},
    {"DBD4CLOSETAG", kMdx, true, [](Call& c) { return static_cast<int>(DBD4CLOSETAG(c.tag)); }},
    {"DBD4FLUSHINDEX", kMdx, true, [](Call& c) { return static_cast<int>(DBD4FLUSHINDEX(c.tag)); }},
    {"DBD4GETINDEXHEADER", kMdx, true, [](Call& c) { return static_cast<int>(DBD4GETINDEXHEADER(c.tag)); }},
    {"DBD4GETINDEXINFO", kMdx, false, [](Call& c) { return static_cast<int>(DBD4GETINDEXINFO(c.handle, c.buffer<IndexFileInfo>())); }},
    {"DBD4GETTAGINFO", kMdx, true, [](Call& c) { return static_cast<int>(DBD4GETTAGINFO(c.tag, c.buffer<TagInfo>())); }},
    {"DBD4GETALLTAGINFO", kMdx, false, [](Call& c) { return static_cast<int>(DBD4GETALLTAGINFO(c.handle, c.buffer<uint16_t>(), c.slot_out())); }},
    {"DBD4GETINDEXKEYEXPR", kMdx, true, [](Call& c) { return static_cast<int>(DBD4GETINDEXKEYEXPR(c.tag, c.buffer<char>())); }},
    {"DBD4GETSETCACHESIZE", kMdx, true, [](Call& c) { return static_cast<int>(DBD4GETSETCACHESIZE(c.tag, c.buffer<uint16_t>(), 1)); }},
    {"DBD4LOCKINDEX", kMdx, false, [](Call& c) { return static_cast<int>(DBD4LOCKINDEX(c.handle)); }},
    {"DBD4UNLOCKINDEX", kMdx, false, [](Call& c) { return static_cast<int>(DBD4UNLOCKINDEX(c.handle)); }},
    {"DBD4KEYSEARCH", kMdx, true, [](Call& c) { return static_cast<int>(DBD4KEYSEARCH(c.tag, c.buffer<void>(), c.buffer<uint32_t>(), 1)); }},
    {"DBD4GOFIRSTKEY", kMdx, true, [](Call& c) { return static_cast<int>(DBD4GOFIRSTKEY(c.tag, c.buffer<void>(), c.buffer<uint32_t>())); }},
    {"DBD4GOLASTKEY", kMdx, true, [](Call& c) { return static_cast<int>(DBD4GOLASTKEY(c.tag, c.buffer<void>(), c.buffer<uint32_t>())); }},
    {"DBD4GONEXTKEY", kMdx, true, [](Call& c) { return static_cast<int>(DBD4GONEXTKEY(c.tag, c.buffer<void>(), c.buffer<uint32_t>())); }},
    {"DBD4GOPREVIOUSKEY", kMdx, true, [](Call& c) { return static_cast<int>(DBD4GOPREVIOUSKEY(c.tag, c.buffer<void>(), c.buffer<uint32_t>())); }},
    {"DBD4GETCURRENTKEY", kMdx, true, [](Call& c) { return static_cast<int>(DBD4GETCURRENTKEY(c.tag, c.buffer<void>(), c.buffer<uint32_t>())); }},
    {"DBD4GETKEYPERCENT", kMdx, true, [](Call& c) { return static_cast<int>(DBD4GETKEYPERCENT(c.tag, c.buffer<uint16_t>(), c.buffer<void>(), 1)); }},
    {"DBD4GETKEYATPERCENT", kMdx, true, [](Call& c) { return static_cast<int>(DBD4GETKEYATPERCENT(c.tag, 1, c.buffer<void>(), c.buffer<uint32_t>())); }},
    {"DBD4ADDKEY", kMdx, true, [](Call& c) { return static_cast<int>(DBD4ADDKEY(c.tag, c.buffer<void>(), 1)); }},
    {"DBD4DELETEKEY", kMdx, true, [](Call& c) { return static_cast<int>(DBD4DELETEKEY(c.tag, c.buffer<void>(), 1)); }},
    {"DBD4MAKEKEY", kTable, false, [](Call& c) { return static_cast<int>(DBD4MAKEKEY(c.handle, c.tag, c.slot_out())); }},
    {"DBXBCLOSEMEMO", kDbt, false, [](Call& c) { return static_cast<int>(DBXBCLOSEMEMO(c.handle)); }},
    {"DBXBGETMEMOHEADER", kDbt, false, [](Call& c) { return static_cast<int>(DBXBGETMEMOHEADER(c.handle)); }},
    {"DBXBGETMEMOINFO", kDbt, false, [](Call& c) { return static_cast<int>(DBXBGETMEMOINFO(c.handle, c.buffer<DBMEMOINFO>())); }},
    {"DBXBLOCKMEMO", kDbt, false, [](Call& c) { return static_cast<int>(DBXBLOCKMEMO(c.handle)); }},
    {"DBXBUNLOCKMEMO", kDbt, false, [](Call& c) { return static_cast<int>(DBXBUNLOCKMEMO(c.handle)); }},
    {"DBXBGETMEMORECORD", kDbt, false, [](Call& c) { return static_cast<int>(DBXBGETMEMORECORD(c.handle, 1, c.slot_out(), 1)); }},
    {"DBXBPUTMEMORECORD", kDbt, false, [](Call& c) { return static_cast<int>(DBXBPUTMEMORECORD(c.handle, c.buffer<uint32_t>(), c.text("memo"), 0)); }},
    {"DBXBPACKMEMO", kTable, false, [](Call& c) { return static_cast<int>(DBXBPACKMEMO(c.handle, c.handle_out())); }},
    {"DBFPCLOSEMEMO", kFpt, false, [](Call& c) { return static_cast<int>(DBFPCLOSEMEMO(c.handle)); }},
    {"DBFPGETMEMOHEADER", kFpt, false, [](Call& c) { return static_cast<int>(DBFPGETMEMOHEADER(c.handle)); }},
    {"DBFPGETMEMOINFO", kFpt, false, [](Call& c) { return static_cast<int>(DBFPGETMEMOINFO(c.handle, c.buffer<DBFPTMEMOINFO>())); }},
    {"DBFPLOCKMEMO", kFpt, false, [](Call& c) { return static_cast<int>(DBFPLOCKMEMO(c.handle)); }},
    {"DBFPUNLOCKMEMO", kFpt, false, [](Call& c) { return static_cast<int>(DBFPUNLOCKMEMO(c.handle)); }},
    {"DBFPGETMEMOTYPE", kFpt, false, [](Call& c) { return static_cast<int>(DBFPGETMEMOTYPE(c.handle, 1, c.buffer<uint32_t>(), c.buffer<int16_t>())); }},
    {"DBFPGETMEMORECORD", kFpt, false, [](Call& c) { return static_cast<int>(DBFPGETMEMORECORD(c.handle, 1, c.slot_out(), 1, 1)); }},
    {"DBFPGETMEMOTOBUFFER", kFpt, false, [](Call& c) { return static_cast<int>(DBFPGETMEMOTOBUFFER(c.handle, 1, c.buffer<void>(), 1, 1)); }},
    {"DBFPPUTMEMORECORD", kFpt, false, [](Call& c) { return static_cast<int>(DBFPPUTMEMORECORD(c.handle, c.buffer<uint32_t>(), c.buffer<void>(), 1, 1, 1)); }},
    {"DBFPPACKMEMO", kTable, false, [](Call& c) { return static_cast<int>(DBFPPACKMEMO(c.handle, c.handle_out())); }},
    {"DBD3CLOSEINDEX", kNdx, false, [](Call& c) { return static_cast<int>(DBD3CLOSEINDEX(c.handle)); }},
    {"DBD3FLUSHINDEX", kNdx, false, [](Call& c) { return static_cast<int>(DBD3FLUSHINDEX(c.handle)); }},
    {"DBD3GETINDEXHEADER", kNdx, false, [](Call& c) { return static_cast<int>(DBD3GETINDEXHEADER(c.handle)); }},
    {"DBD3GETINDEXINFO", kNdx, false, [](Call& c) { return static_cast<int>(DBD3GETINDEXINFO(c.handle, c.buffer<NdxIndexInfo>())); }},
    {"DBD3GETINDEXKEYEXPR", kNdx, false, [](Call& c) { return static_cast<int>(DBD3GETINDEXKEYEXPR(c.handle, c.buffer<char>())); }},
    {"DBD3GETSETCACHESIZE", kNdx, false, [](Call& c) { return static_cast<int>(DBD3GETSETCACHESIZE(c.handle, c.buffer<uint16_t>(), 1)); }},
    {"DBD3LOCKINDEX", kNdx, false, [](Call& c) { return static_cast<int>(DBD3LOCKINDEX(c.handle)); }},
    {"DBD3UNLOCKINDEX", kNdx, false, [](Call& c) { return static_cast<int>(DBD3UNLOCKINDEX(c.handle)); }},
    {"DBD3KEYSEARCH", kNdx, false, [](Call& c) { return static_cast<int>(DBD3KEYSEARCH(c.handle, c.buffer<void>(), c.buffer<uint32_t>(), 1)); }},
    {"DBD3GOFIRSTKEY", kNdx, false, [](Call& c) { return static_cast<int>(DBD3GOFIRSTKEY(c.handle, c.buffer<void>(), c.buffer<uint32_t>())); }},
    {"DBD3GOLASTKEY", kNdx, false, [](Call& c) { return static_cast<int>(DBD3GOLASTKEY(c.handle, c.buffer<void>(), c.buffer<uint32_t>())); }},
    {"DBD3GONEXTKEY", kNdx, false, [](Call& c) { return static_cast<int>(DBD3GONEXTKEY(c.handle, c.buffer<void>(), c.buffer<uint32_t>())); }},
    {"DBD3GOPREVIOUSKEY", kNdx, false, [](Call& c) { return static_cast<int>(DBD3GOPREVIOUSKEY(c.handle, c.buffer<void>(), c.buffer<uint32_t>())); }},
    {"DBD3GETCURRENTKEY", kNdx, false, [](Call& c) { return static_cast<int>(DBD3GETCURRENTKEY(c.handle, c.buffer<void>(), c.buffer<uint32_t>())); }},
    {"DBD3GETKEYPERCENT", kNdx, false, [](Call& c) { return static_cast<int>(DBD3GETKEYPERCENT(c.handle, c.buffer<uint16_t>(), c.buffer<void>(), 1)); }},
    {"DBD3GETKEYATPERCENT", kNdx, false, [](Call& c) { return static_cast<int>(DBD3GETKEYATPERCENT(c.handle, 1, c.buffer<void>(), c.buffer<uint32_t>())); }},
    {"DBD3MAKEKEY", kTable, false, [](Call& c) { return static_cast<int>(DBD3MAKEKEY(c.handle, c.handle, c.slot_out())); }},
    {"DBD3ADDKEY", kNdx, false, [](Call& c) { return static_cast<int>(DBD3ADDKEY(c.handle, c.buffer<void>(), 1)); }},
    {"DBD3DELETEKEY", kNdx, false, [](Call& c) { return static_cast<int>(DBD3DELETEKEY(c.handle, c.buffer<void>(), 1)); }},
    {"DBD3BUILDINDEX", kTable, false, [](Call& c) { return static_cast<int>(DBD3BUILDINDEX(c.handle, c.buffer<char>(), 1, c.buffer<char>(), 1)); }},
    {"DBCLCLOSEINDEX", kNtx, false, [](Call& c) { return static_cast<int>(DBCLCLOSEINDEX(c.handle)); }},
    {"DBCLFLUSHINDEX", kNtx, false, [](Call& c) { return static_cast<int>(DBCLFLUSHINDEX(c.handle)); }},
    {"DBCLGETINDEXHEADER", kNtx, false, [](Call& c) { return static_cast<int>(DBCLGETINDEXHEADER(c.handle)); }},
    {"DBCLGETINDEXINFO", kNtx, false, [](Call& c) { return static_cast<int>(DBCLGETINDEXINFO(c.handle, c.buffer<IndexInfo>())); }},
    {"DBCLGETINDEXKEYEXPR", kNtx, false, [](Call& c) { return static_cast<int>(DBCLGETINDEXKEYEXPR(c.handle, c.buffer<char>())); }},
    {"DBCLGETSETCACHESIZE", kNtx, false, [](Call& c) { return static_cast<int>(DBCLGETSETCACHESIZE(c.handle, c.buffer<uint16_t>(), 1)); }},
    {"DBCLLOCKINDEX", kNtx, false, [](Call& c) { return static_cast<int>(DBCLLOCKINDEX(c.handle)); }},
    {"DBCLUNLOCKINDEX", kNtx, false, [](Call& c) { return static_cast<int>(DBCLUNLOCKINDEX(c.handle)); }},
    {"DBCLMAKEKEY", kTable, false, [](Call& c) { return static_cast<int>(DBCLMAKEKEY(c.handle, c.handle, c.slot_out())); }},
    {"DBCLDOUBLETOKEY", kNtx, false, [](Call& c) { return static_cast<int>(DBCLDOUBLETOKEY(c.handle, c.buffer<char>(), 1.0)); }},
    {"DBCLKEYSEARCH", kNtx, false, [](Call& c) { return static_cast<int>(DBCLKEYSEARCH(c.handle, c.buffer<char>(), c.buffer<uint32_t>(), 1)); }},
    {"DBCLGOFIRSTKEY", kNtx, false, [](Call& c) { return static_cast<int>(DBCLGOFIRSTKEY(c.handle, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBCLGOLASTKEY", kNtx, false, [](Call& c) { return static_cast<int>(DBCLGOLASTKEY(c.handle, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBCLGONEXTKEY", kNtx, false, [](Call& c) { return static_cast<int>(DBCLGONEXTKEY(c.handle, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBCLGOPREVIOUSKEY", kNtx, false, [](Call& c) { return static_cast<int>(DBCLGOPREVIOUSKEY(c.handle, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBCLGETCURRENTKEY", kNtx, false, [](Call& c) { return static_cast<int>(DBCLGETCURRENTKEY(c.handle, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBCLADDKEY", kNtx, false, [](Call& c) { return static_cast<int>(DBCLADDKEY(c.handle, c.buffer<char>(), 1)); }},
    {"DBCLDELETEKEY", kNtx, false, [](Call& c) { return static_cast<int>(DBCLDELETEKEY(c.handle, c.buffer<char>(), 1)); }},
    {"DBCLGETKEYPERCENT", kNtx, false, [](Call& c) { return static_cast<int>(DBCLGETKEYPERCENT(c.handle, c.buffer<uint16_t>(), c.buffer<char>(), 1)); }},
    {"DBCLGETKEYATPERCENT", kNtx, false, [](Call& c) { return static_cast<int>(DBCLGETKEYATPERCENT(c.handle, 1, c.buffer<char>(), c.buffer<uint32_t>())); }},
    {"DBCLBUILDINDEX", kTable, false, [](Call& c) { return static_cast<int>(DBCLBUILDINDEX(c.handle, c.buffer<char>(), 1, c.buffer<char>(), 1, 1)); }},
    {"DBCLOSEFILE", kTable, false, [](Call& c) { return static_cast<int>(DBCLOSEFILE(c.handle)); }},
    {"DBFLUSHFILE", kTable, false, [](Call& c) { return static_cast<int>(DBFLUSHFILE(c.handle)); }},
    {"DBGETFILEHEADER", kTable, false, [](Call& c) { return static_cast<int>(DBGETFILEHEADER(c.handle)); }},
    {"DBGETFILEINFO", kTable, false, [](Call& c) { return static_cast<int>(DBGETFILEINFO(c.handle, c.buffer<DBFILEINFO>())); }},
    {"DBGETFILEDESCRIPTION", kTable, false, [](Call& c) { return static_cast<int>(DBGETFILEDESCRIPTION(c.handle, c.buffer<uint16_t>(), c.buffer<DBFIELDDESC>())); }},
    {"DBGETFIELDDESCRIPTION", kTable, false, [](Call& c) { return static_cast<int>(DBGETFIELDDESCRIPTION(c.handle, 1, c.buffer<DBFIELDDESC>())); }},
    {"DBGETLASTUPDATE", kTable, false, [](Call& c) { return static_cast<int>(DBGETLASTUPDATE(c.handle, c.buffer<char>(), 1)); }},
    {"DBSETPRODUCTIONINDEX", kTable, false, [](Call& c) { return static_cast<int>(DBSETPRODUCTIONINDEX(c.handle)); }},
    {"DBSETFIELDINDEXED", kTable, false, [](Call& c) { return static_cast<int>(DBSETFIELDINDEXED(c.handle, 1)); }},
    {"DBGETRECORD", kTable, false, [](Call& c) { return static_cast<int>(DBGETRECORD(c.handle, 1)); }},
    {"DBGETRECORDTOBUFFER", kTable, false, [](Call& c) { return static_cast<int>(DBGETRECORDTOBUFFER(c.handle, c.buffer<void>(), 1)); }},
    {"DBPUTRECORD", kTable, false, [](Call& c) { return static_cast<int>(DBPUTRECORD(c.handle, c.buffer<uint32_t>(), 1)); }},
    {"DBPUTRECORDFROMBUFFER", kTable, false, [](Call& c) { return static_cast<int>(DBPUTRECORDFROMBUFFER(c.handle, c.buffer<void>(), c.buffer<uint32_t>(), 1)); }},
    {"DBMARKRECORDINACTIVE", kTable, false, [](Call& c) { return static_cast<int>(DBMARKRECORDINACTIVE(c.handle, 1)); }},
    {"DBMARKRECORDACTIVE", kTable, false, [](Call& c) { return static_cast<int>(DBMARKRECORDACTIVE(c.handle, 1)); }},
    {"DBISRECORDDELETED", kTable, false, [](Call& c) { return static_cast<int>(DBISRECORDDELETED(c.handle)); }},
    {"DBCLEARBUFFER", kTable, false, [](Call& c) { return static_cast<int>(DBCLEARBUFFER(c.handle)); }},
    {"DBSETBUFFERADDRESS", kTable, false, [](Call& c) { return static_cast<int>(DBSETBUFFERADDRESS(c.handle, c.buffer<void>())); }},
    {"DBGETRECORDINFO", kTable, false, [](Call& c) { return static_cast<int>(DBGETRECORDINFO(c.handle, c.buffer<DBRECORDINFO>())); }},
    {"DBGETRECORDNUMBER", kTable, false, [](Call& c) { return static_cast<int>(DBGETRECORDNUMBER(c.handle, c.buffer<uint32_t>())); }},
    {"DBGETRECORDCOUNT", kTable, false, [](Call& c) { return static_cast<int>(DBGETRECORDCOUNT(c.handle, c.buffer<uint32_t>())); }},
    {"DBISBEGINNINGOFFILE", kTable, false, [](Call& c) { return static_cast<int>(DBISBEGINNINGOFFILE(c.handle)); }},
    {"DBISENDOFFILE", kTable, false, [](Call& c) { return static_cast<int>(DBISENDOFFILE(c.handle)); }},
    {"DBGETSETCACHESIZE", kTable, false, [](Call& c) { return static_cast<int>(DBGETSETCACHESIZE(c.handle, c.buffer<uint16_t>(), 1)); }},
    {"DBGETFIELDDATA", kTable, false, [](Call& c) { return static_cast<int>(DBGETFIELDDATA(c.handle, 1, c.buffer<void>())); }},
    {"DBGETSTRFIELD", kTable, false, [](Call& c) { return static_cast<int>(DBGETSTRFIELD(c.handle, 1, c.buffer<char>())); }},
    {"DBGETNAMEDDATA", kTable, false, [](Call& c) { return static_cast<int>(DBGETNAMEDDATA(c.handle, c.buffer<char>(), c.buffer<void>())); }},
    {"DBGETNAMEDSTR", kTable, false, [](Call& c) { return static_cast<int>(DBGETNAMEDSTR(c.handle, c.buffer<char>(), c.buffer<char>())); }},
    {"DBPUTFIELDDATA", kTable, false, [](Call& c) { return static_cast<int>(DBPUTFIELDDATA(c.handle, 1, c.buffer<void>())); }},
    {"DBPUTSTRFIELD", kTable, false, [](Call& c) { return static_cast<int>(DBPUTSTRFIELD(c.handle, 1, c.buffer<char>())); }},
    {"DBPUTNAMEDDATA", kTable, false, [](Call& c) { return static_cast<int>(DBPUTNAMEDDATA(c.handle, c.buffer<char>(), c.buffer<void>())); }},
    {"DBPUTNAMEDSTR", kTable, false, [](Call& c) { return static_cast<int>(DBPUTNAMEDSTR(c.handle, c.buffer<char>(), c.buffer<char>())); }},
    {"DBISFIELDBLANK", kTable, false, [](Call& c) { return static_cast<int>(DBISFIELDBLANK(c.handle, 1)); }},
    {"DBISNAMEDBLANK", kTable, false, [](Call& c) { return static_cast<int>(DBISNAMEDBLANK(c.handle, c.buffer<char>())); }},
    {"DBGETFIELDNUMBER", kTable, false, [](Call& c) { return static_cast<int>(DBGETFIELDNUMBER(c.handle, c.buffer<uint16_t>(), c.buffer<char>())); }},
    {"DBGETFIELDNAME", kTable, false, [](Call& c) { return static_cast<int>(DBGETFIELDNAME(c.handle, c.buffer<char>(), 1)); }},
    {"DBLOCKFILE", kTable, false, [](Call& c) { return static_cast<int>(DBLOCKFILE(c.handle)); }},
    {"DBLOCKHEADER", kTable, false, [](Call& c) { return static_cast<int>(DBLOCKHEADER(c.handle)); }},
    {"DBLOCKRECORD", kTable, false, [](Call& c) { return static_cast<int>(DBLOCKRECORD(c.handle, 1)); }},
    {"DBUNLOCKRECORD", kTable, false, [](Call& c) { return static_cast<int>(DBUNLOCKRECORD(c.handle, 1)); }},
    {"DBUNLOCKHEADER", kTable, false, [](Call& c) { return static_cast<int>(DBUNLOCKHEADER(c.handle)); }},
    {"DBUNLOCKALL", kTable, false, [](Call& c) { return static_cast<int>(DBUNLOCKALL(c.handle)); }},
    {"DBISRECORDLOCKED", kTable, false, [](Call& c) { return static_cast<int>(DBISRECORDLOCKED(c.handle, 1)); }},
    {"DBGETLOCKINFO", kTable, false, [](Call& c) { return static_cast<int>(DBGETLOCKINFO(c.handle, c.slot_out(), c.buffer<uint16_t>())); }},
  };
  return all;
}

// The exports that take no handle, each with one pointer argument null in turn (argument number).
struct NullCase {
  // Together with the argument number, this is the key that kNullRules is searched by, so it must
  // be spelt the same in both tables.
  const char* name;
  // Counts from 1 over all parameters, not only the pointers. DBCONVERTDATESTR has rows 1 and 3
  // because its second parameter is a style number.
  int argument;
  // The same shape as in Export. Rows that need no scratch memory leave the Call parameter
  // unnamed, which avoids a warning about an unused parameter.
  int (*call)(Call&);
};

// An export appears once for each pointer it takes, so that a check on one pointer cannot hide the
// lack of a check on the next. The expected outcome is not in the row: it is -221 with a log line
// unless kNullRules has an entry for the same name and argument.
const std::vector<NullCase>& null_cases() {
  // The other pointers in a row are valid and the texts well formed, for example "01/02/90" with
  // style 1 or "10:00:00" for a time. The null is then what the export has to object to. Rows with
  // two dates use text2() for both, which is harmless because both copies hold the same text.
  static const std::vector<NullCase> all{
    {"DBGETDEFAULTDATESTYLE", 1, [](Call& c) { return static_cast<int>(DBGETDEFAULTDATESTYLE(nullptr, c.text2("NAME"))); }},
    {"DBGETDEFAULTDATESTYLE", 2, [](Call& c) { return static_cast<int>(DBGETDEFAULTDATESTYLE(c.buffer<int16_t>(), nullptr)); }},
    {"DBGETDATE3", 1, [](Call& c) { return static_cast<int>(DBGETDATE3(nullptr, c.buffer<int16_t>(), c.buffer<int16_t>(), c.buffer<int16_t>())); }},
    {"DBGETDATE3", 2, [](Call& c) { return static_cast<int>(DBGETDATE3(c.buffer<int16_t>(), nullptr, c.buffer<int16_t>(), c.buffer<int16_t>())); }},
    {"DBGETDATE3", 3, [](Call& c) { return static_cast<int>(DBGETDATE3(c.buffer<int16_t>(), c.buffer<int16_t>(), nullptr, c.buffer<int16_t>())); }},
    {"DBGETDATE3", 4, [](Call& c) { return static_cast<int>(DBGETDATE3(c.buffer<int16_t>(), c.buffer<int16_t>(), c.buffer<int16_t>(), nullptr)); }},
    {"DBGETDATESTR", 1, [](Call&) { return static_cast<int>(DBGETDATESTR(nullptr, 1)); }},
    {"DBDATE3TOSTR", 1, [](Call&) { return static_cast<int>(DBDATE3TOSTR(nullptr, 1, 1, 1, 1)); }},
    {"DBDATE3TOLONG", 1, [](Call&) { return static_cast<int>(DBDATE3TOLONG(nullptr, 1, 1, 1)); }},
    {"DBLONGDATETO3", 1, [](Call& c) { return static_cast<int>(DBLONGDATETO3(nullptr, c.buffer<int16_t>(), c.buffer<int16_t>(), 1)); }},
    {"DBLONGDATETO3", 2, [](Call& c) { return static_cast<int>(DBLONGDATETO3(c.buffer<int16_t>(), nullptr, c.buffer<int16_t>(), 1)); }},
    {"DBLONGDATETO3", 3, [](Call& c) { return static_cast<int>(DBLONGDATETO3(c.buffer<int16_t>(), c.buffer<int16_t>(), nullptr, 1)); }},
    {"DBLONGDATETOSTR", 1, [](Call&) { return static_cast<int>(DBLONGDATETOSTR(nullptr, 1, 1)); }},
    {"DBLONGDATETODAYOFWEEK", 1, [](Call&) { return static_cast<int>(DBLONGDATETODAYOFWEEK(nullptr, 1)); }},
    {"DBSTRDATETO3", 1, [](Call& c) { return static_cast<int>(DBSTRDATETO3(nullptr, c.buffer<int16_t>(), c.buffer<int16_t>(), c.text2("01/02/90"), 1)); }},
    {"DBSTRDATETO3", 2, [](Call& c) { return static_cast<int>(DBSTRDATETO3(c.buffer<int16_t>(), nullptr, c.buffer<int16_t>(), c.text2("01/02/90"), 1)); }},
    {"DBSTRDATETO3", 3, [](Call& c) { return static_cast<int>(DBSTRDATETO3(c.buffer<int16_t>(), c.buffer<int16_t>(), nullptr, c.text2("01/02/90"), 1)); }},
    {"DBSTRDATETO3", 4, [](Call& c) { return static_cast<int>(DBSTRDATETO3(c.buffer<int16_t>(), c.buffer<int16_t>(), c.buffer<int16_t>(), nullptr, 1)); }},
    {"DBSTRDATETOLONG", 1, [](Call& c) { return static_cast<int>(DBSTRDATETOLONG(nullptr, c.text2("01/02/90"), 1)); }},
    {"DBSTRDATETOLONG", 2, [](Call& c) { return static_cast<int>(DBSTRDATETOLONG(c.buffer<int32_t>(), nullptr, 1)); }},
    {"DBSTRDATETOINTDAYWEEK", 1, [](Call& c) { return static_cast<int>(DBSTRDATETOINTDAYWEEK(nullptr, c.text2("01/02/90"), 1)); }},
    {"DBSTRDATETOINTDAYWEEK", 2, [](Call& c) { return static_cast<int>(DBSTRDATETOINTDAYWEEK(c.buffer<int16_t>(), nullptr, 1)); }},
    {"DBSTRDATETODAYOFWEEK", 1, [](Call& c) { return static_cast<int>(DBSTRDATETODAYOFWEEK(nullptr, c.text2("01/02/90"), 1)); }},
    {"DBSTRDATETODAYOFWEEK", 2, [](Call& c) { return static_cast<int>(DBSTRDATETODAYOFWEEK(c.text("NAME"), nullptr, 1)); }},
    {"DBSTRDATETOMONTH", 1, [](Call& c) { return static_cast<int>(DBSTRDATETOMONTH(nullptr, c.text2("01/02/90"), 1)); }},
    {"DBSTRDATETOMONTH", 2, [](Call& c) { return static_cast<int>(DBSTRDATETOMONTH(c.text("NAME"), nullptr, 1)); }},
    {"DBCONVERTDATESTR", 1, [](Call& c) { return static_cast<int>(DBCONVERTDATESTR(nullptr, 1, c.text("01/02/90"), 1)); }},
    {"DBCONVERTDATESTR", 3, [](Call& c) { return static_cast<int>(DBCONVERTDATESTR(c.text("NAME"), 1, nullptr, 1)); }},
    {"DBDAYSBETWEENSTR", 1, [](Call& c) { return static_cast<int>(DBDAYSBETWEENSTR(nullptr, c.text2("01/02/90"), 1, c.text2("01/02/90"), 1)); }},
    {"DBDAYSBETWEENSTR", 2, [](Call& c) { return static_cast<int>(DBDAYSBETWEENSTR(c.buffer<int32_t>(), nullptr, 1, c.text2("01/02/90"), 1)); }},
    {"DBDAYSBETWEENSTR", 4, [](Call& c) { return static_cast<int>(DBDAYSBETWEENSTR(c.buffer<int32_t>(), c.text2("01/02/90"), 1, nullptr, 1)); }},
    {"DBISSTRLEAPYEAR", 1, [](Call&) { return static_cast<int>(DBISSTRLEAPYEAR(nullptr, 1)); }},
    {"DBDAYSINMONTHSTR", 1, [](Call& c) { return static_cast<int>(DBDAYSINMONTHSTR(nullptr, c.text2("01/02/90"), 1)); }},
    {"DBDAYSINMONTHSTR", 2, [](Call& c) { return static_cast<int>(DBDAYSINMONTHSTR(c.buffer<int16_t>(), nullptr, 1)); }},
    {"DBISVALIDDATESTR", 1, [](Call&) { return static_cast<int>(DBISVALIDDATESTR(nullptr, 1)); }},
    {"DBDAYOFWEEK", 1, [](Call&) { return static_cast<int>(DBDAYOFWEEK(nullptr, 1)); }},
    {"DBMONTHTOSTR", 1, [](Call&) { return static_cast<int>(DBMONTHTOSTR(nullptr, 1)); }},
    {"DBDAYSINMONTH", 1, [](Call&) { return static_cast<int>(DBDAYSINMONTH(nullptr, 1, 1)); }},
    {"DBGETTIME3", 1, [](Call& c) { return static_cast<int>(DBGETTIME3(nullptr, c.buffer<int16_t>(), c.buffer<int16_t>(), c.buffer<int16_t>())); }},
    {"DBGETTIME3", 2, [](Call& c) { return static_cast<int>(DBGETTIME3(c.buffer<int16_t>(), nullptr, c.buffer<int16_t>(), c.buffer<int16_t>())); }},
    {"DBGETTIME3", 3, [](Call& c) { return static_cast<int>(DBGETTIME3(c.buffer<int16_t>(), c.buffer<int16_t>(), nullptr, c.buffer<int16_t>())); }},
    {"DBGETTIME3", 4, [](Call& c) { return static_cast<int>(DBGETTIME3(c.buffer<int16_t>(), c.buffer<int16_t>(), c.buffer<int16_t>(), nullptr)); }},
    {"DBGETTIMESTR", 1, [](Call&) { return static_cast<int>(DBGETTIMESTR(nullptr, 1)); }},
    {"DBTIME3TOSTR", 1, [](Call&) { return static_cast<int>(DBTIME3TOSTR(nullptr, 1, 1, 1, 1)); }},
    {"DBSTRTIMETO3", 1, [](Call& c) { return static_cast<int>(DBSTRTIMETO3(nullptr, c.buffer<int16_t>(), c.buffer<int16_t>(), c.text2("10:00:00"), 1)); }},
    {"DBSTRTIMETO3", 2, [](Call& c) { return static_cast<int>(DBSTRTIMETO3(c.buffer<int16_t>(), nullptr, c.buffer<int16_t>(), c.text2("10:00:00"), 1)); }},
    {"DBSTRTIMETO3", 3, [](Call& c) { return static_cast<int>(DBSTRTIMETO3(c.buffer<int16_t>(), c.buffer<int16_t>(), nullptr, c.text2("10:00:00"), 1)); }},
    {"DBSTRTIMETO3", 4, [](Call& c) { return static_cast<int>(DBSTRTIMETO3(c.buffer<int16_t>(), c.buffer<int16_t>(), c.buffer<int16_t>(), nullptr, 1)); }},
    {"DBISVALIDTIMESTR", 1, [](Call&) { return static_cast<int>(DBISVALIDTIMESTR(nullptr, 1)); }},
    {"DBSECONDSBETWEENSTR", 1, [](Call& c) { return static_cast<int>(DBSECONDSBETWEENSTR(nullptr, c.text2("10:00:00"), 1, c.text2("10:00:00"), 1)); }},
    {"DBSECONDSBETWEENSTR", 2, [](Call& c) { return static_cast<int>(DBSECONDSBETWEENSTR(c.buffer<int32_t>(), nullptr, 1, c.text2("10:00:00"), 1)); }},
    {"DBSECONDSBETWEENSTR", 4, [](Call& c) { return static_cast<int>(DBSECONDSBETWEENSTR(c.buffer<int32_t>(), c.text2("10:00:00"), 1, nullptr, 1)); }},
    {"DBADDPARSEENTRY", 1, [](Call&) { return static_cast<int>(DBADDPARSEENTRY(nullptr, nullptr)); }},
    {"DBDELETEPARSEENTRY", 1, [](Call&) { return static_cast<int>(DBDELETEPARSEENTRY(nullptr)); }},
    {"DBGETENTRYSTR", 1, [](Call&) { return static_cast<int>(DBGETENTRYSTR(nullptr, 1)); }},
    {"DBGETTABLEINFO", 1, [](Call& c) { return static_cast<int>(DBGETTABLEINFO(nullptr, c.buffer<uint16_t>())); }},
    {"DBGETTABLEINFO", 2, [](Call& c) { return static_cast<int>(DBGETTABLEINFO(c.buffer<uint16_t>(), nullptr)); }},
    {"DBGETVALUE", 1, [](Call&) { return static_cast<int>(DBGETVALUE(nullptr)); }},
    {"DBFBCREATEINDEX", 1, [](Call& c) { return static_cast<int>(DBFBCREATEINDEX(nullptr, 1, c.text("NAME"), 1)); }},
    {"DBFBCREATEINDEX", 3, [](Call& c) { return static_cast<int>(DBFBCREATEINDEX(c.text("X.TMP"), 1, nullptr, 1)); }},
    {"DBFPCREATEINDEX", 1, [](Call&) { return static_cast<int>(DBFPCREATEINDEX(nullptr)); }},
    {"DBFPOPENINDEX", 1, [](Call& c) { return static_cast<int>(DBFPOPENINDEX(nullptr, c.text2("X.TMP"), 1)); }},
    {"DBFPOPENINDEX", 2, [](Call& c) { return static_cast<int>(DBFPOPENINDEX(c.handle_out(), nullptr, 1)); }},
    {"DBFBOPENINDEX", 1, [](Call& c) { return static_cast<int>(DBFBOPENINDEX(nullptr, c.text2("X.TMP"), 1)); }},
    {"DBFBOPENINDEX", 2, [](Call& c) { return static_cast<int>(DBFBOPENINDEX(c.handle_out(), nullptr, 1)); }},
    {"DBFPDOUBLETOKEY", 1, [](Call&) { return static_cast<int>(DBFPDOUBLETOKEY(nullptr, 1.0)); }},
    {"DBFBDOUBLETOKEY", 1, [](Call&) { return static_cast<int>(DBFBDOUBLETOKEY(nullptr, 1.0)); }},
    {"DBFPKEYTODOUBLE", 1, [](Call& c) { return static_cast<int>(DBFPKEYTODOUBLE(nullptr, c.text2("NAME"))); }},
    {"DBFPKEYTODOUBLE", 2, [](Call& c) { return static_cast<int>(DBFPKEYTODOUBLE(c.buffer<double>(), nullptr)); }},
    {"DBFBKEYTODOUBLE", 1, [](Call& c) { return static_cast<int>(DBFBKEYTODOUBLE(nullptr, c.text2("NAME"))); }},
    {"DBFBKEYTODOUBLE", 2, [](Call& c) { return static_cast<int>(DBFBKEYTODOUBLE(c.buffer<double>(), nullptr)); }},
    {"DBFPDATETOKEY", 1, [](Call& c) { return static_cast<int>(DBFPDATETOKEY(nullptr, c.text2("01/02/90"), 1)); }},
    {"DBFPDATETOKEY", 2, [](Call& c) { return static_cast<int>(DBFPDATETOKEY(c.text("NAME"), nullptr, 1)); }},
    {"DBFBDATETOKEY", 1, [](Call& c) { return static_cast<int>(DBFBDATETOKEY(nullptr, c.text2("01/02/90"), 1)); }},
    {"DBFBDATETOKEY", 2, [](Call& c) { return static_cast<int>(DBFBDATETOKEY(c.text("NAME"), nullptr, 1)); }},
    {"DBFPKEYTODATE", 1, [](Call& c) { return static_cast<int>(DBFPKEYTODATE(nullptr, 1, c.text("NAME"))); }},
    {"DBFPKEYTODATE", 3, [](Call& c) { return static_cast<int>(DBFPKEYTODATE(c.text("01/02/90"), 1, nullptr)); }},
    {"DBFBKEYTODATE", 1, [](Call& c) { return static_cast<int>(DBFBKEYTODATE(nullptr, 1, c.text("NAME"))); }},
    {"DBFBKEYTODATE", 3, [](Call& c) { return static_cast<int>(DBFBKEYTODATE(c.text("01/02/90"), 1, nullptr)); }},
    {"DBGETVERSION", 1, [](Call&) { return static_cast<int>(DBGETVERSION(nullptr)); }},
    {"DBERRORLOG", 2, [](Call&) { return static_cast<int>(DBERRORLOG(1, nullptr)); }},
    {"DBGETLOCKCOUNT", 1, [](Call& c) { return static_cast<int>(DBGETLOCKCOUNT(nullptr, c.buffer<uint16_t>())); }},
    {"DBGETLOCKCOUNT", 2, [](Call& c) { return static_cast<int>(DBGETLOCKCOUNT(c.buffer<uint16_t>(), nullptr)); }},
    {"DBGETLOCKRETRYCOUNT", 1, [](Call&) { return static_cast<int>(DBGETLOCKRETRYCOUNT(nullptr)); }},
    {"DBALLOCATEMEMORY", 1, [](Call&) { return static_cast<int>(DBALLOCATEMEMORY(nullptr, 1)); }},
    {"DBREALLOCATEMEMORY", 1, [](Call&) { return static_cast<int>(DBREALLOCATEMEMORY(nullptr, 1)); }},
    {"DBFREEMEMORY", 1, [](Call&) { return static_cast<int>(DBFREEMEMORY(nullptr)); }},
    {"_DBALLOCLOCALMEMORY", 1, [](Call&) { return static_cast<int>(_DBALLOCLOCALMEMORY(nullptr, 1)); }},
    {"_DBREALLOCLOCALMEMORY", 1, [](Call&) { return static_cast<int>(_DBREALLOCLOCALMEMORY(nullptr, 1)); }},
    {"_DBFREELOCALMEMORY", 1, [](Call&) { return static_cast<int>(_DBFREELOCALMEMORY(nullptr)); }},
    {"DBD4CREATEINDEX", 1, [](Call&) { return static_cast<int>(DBD4CREATEINDEX(nullptr, 1, 1)); }},
    {"DBD4OPENINDEX", 1, [](Call& c) { return static_cast<int>(DBD4OPENINDEX(nullptr, c.text2("X.TMP"), 1)); }},
    {"DBD4OPENINDEX", 2, [](Call& c) { return static_cast<int>(DBD4OPENINDEX(c.handle_out(), nullptr, 1)); }},
    {"DBD4DATETOKEY", 1, [](Call& c) { return static_cast<int>(DBD4DATETOKEY(nullptr, c.text2("01/02/90"), 1)); }},
    {"DBD4DATETOKEY", 2, [](Call& c) { return static_cast<int>(DBD4DATETOKEY(c.buffer<void>(), nullptr, 1)); }},
    {"DBD4KEYTODATE", 1, [](Call& c) { return static_cast<int>(DBD4KEYTODATE(nullptr, 1, c.buffer<void>())); }},
    {"DBD4KEYTODATE", 3, [](Call& c) { return static_cast<int>(DBD4KEYTODATE(c.text("01/02/90"), 1, nullptr)); }},
    {"DBD4DOUBLETOKEY", 1, [](Call&) { return static_cast<int>(DBD4DOUBLETOKEY(nullptr, 1.0)); }},
    {"DBD4KEYTODOUBLE", 1, [](Call& c) { return static_cast<int>(DBD4KEYTODOUBLE(nullptr, c.buffer<void>())); }},
    {"DBD4KEYTODOUBLE", 2, [](Call& c) { return static_cast<int>(DBD4KEYTODOUBLE(c.buffer<double>(), nullptr)); }},
    {"DBXBCREATEMEMO", 1, [](Call&) { return static_cast<int>(DBXBCREATEMEMO(nullptr, 1, 1)); }},
    {"DBXBOPENMEMO", 1, [](Call& c) { return static_cast<int>(DBXBOPENMEMO(nullptr, c.text2("X.TMP"), 1)); }},
    {"DBXBOPENMEMO", 2, [](Call& c) { return static_cast<int>(DBXBOPENMEMO(c.handle_out(), nullptr, 1)); }},
    {"DBFPCREATEMEMO", 1, [](Call&) { return static_cast<int>(DBFPCREATEMEMO(nullptr, 1)); }},
    {"DBFPOPENMEMO", 1, [](Call& c) { return static_cast<int>(DBFPOPENMEMO(nullptr, c.text2("X.TMP"), 1)); }},
    {"DBFPOPENMEMO", 2, [](Call& c) { return static_cast<int>(DBFPOPENMEMO(c.handle_out(), nullptr, 1)); }},
    {"DBD3CREATEINDEX", 1, [](Call& c) { return static_cast<int>(DBD3CREATEINDEX(nullptr, 1, c.text("NAME"), 1)); }},
    {"DBD3CREATEINDEX", 3, [](Call& c) { return static_cast<int>(DBD3CREATEINDEX(c.text("X.TMP"), 1, nullptr, 1)); }},
    {"DBD3OPENINDEX", 1, [](Call& c) { return static_cast<int>(DBD3OPENINDEX(nullptr, c.text2("X.TMP"), 1)); }},
    {"DBD3OPENINDEX", 2, [](Call& c) { return static_cast<int>(DBD3OPENINDEX(c.handle_out(), nullptr, 1)); }},
    {"DBD3DATETOKEY", 1, [](Call& c) { return static_cast<int>(DBD3DATETOKEY(nullptr, c.text2("01/02/90"), 1)); }},
    {"DBD3DATETOKEY", 2, [](Call& c) { return static_cast<int>(DBD3DATETOKEY(c.buffer<void>(), nullptr, 1)); }},
    {"DBD3KEYTODATE", 1, [](Call& c) { return static_cast<int>(DBD3KEYTODATE(nullptr, 1, c.buffer<void>())); }},
    {"DBD3KEYTODATE", 3, [](Call& c) { return static_cast<int>(DBD3KEYTODATE(c.text("01/02/90"), 1, nullptr)); }},
    {"DBD3DOUBLETOKEY", 1, [](Call&) { return static_cast<int>(DBD3DOUBLETOKEY(nullptr, 1.0)); }},
    {"DBD3KEYTODOUBLE", 1, [](Call& c) { return static_cast<int>(DBD3KEYTODOUBLE(nullptr, c.buffer<void>())); }},
    {"DBD3KEYTODOUBLE", 2, [](Call& c) { return static_cast<int>(DBD3KEYTODOUBLE(c.buffer<double>(), nullptr)); }},
    {"_DBD3COMPAREKEYS", 1, [](Call& c) { return static_cast<int>(_DBD3COMPAREKEYS(nullptr, c.buffer<void>(), 1, 1)); }},
    {"_DBD3COMPAREKEYS", 2, [](Call& c) { return static_cast<int>(_DBD3COMPAREKEYS(c.buffer<void>(), nullptr, 1, 1)); }},
    {"DBCLCREATEINDEX", 1, [](Call& c) { return static_cast<int>(DBCLCREATEINDEX(nullptr, 1, c.text("NAME"), 1, 1)); }},
    {"DBCLCREATEINDEX", 3, [](Call& c) { return static_cast<int>(DBCLCREATEINDEX(c.text("X.TMP"), 1, nullptr, 1, 1)); }},
    {"DBCLOPENINDEX", 1, [](Call& c) { return static_cast<int>(DBCLOPENINDEX(nullptr, c.text2("X.TMP"), 1)); }},
    {"DBCLOPENINDEX", 2, [](Call& c) { return static_cast<int>(DBCLOPENINDEX(c.handle_out(), nullptr, 1)); }},
    {"DBCLKEYTODOUBLE", 1, [](Call& c) { return static_cast<int>(DBCLKEYTODOUBLE(nullptr, c.text2("NAME"))); }},
    {"DBCLKEYTODOUBLE", 2, [](Call& c) { return static_cast<int>(DBCLKEYTODOUBLE(c.buffer<double>(), nullptr)); }},
    {"DBCLDATETOKEY", 1, [](Call& c) { return static_cast<int>(DBCLDATETOKEY(nullptr, c.text2("01/02/90"), 1)); }},
    {"DBCLDATETOKEY", 2, [](Call& c) { return static_cast<int>(DBCLDATETOKEY(c.text("NAME"), nullptr, 1)); }},
    {"DBCLKEYTODATE", 1, [](Call& c) { return static_cast<int>(DBCLKEYTODATE(nullptr, 1, c.text("NAME"))); }},
    {"DBCLKEYTODATE", 3, [](Call& c) { return static_cast<int>(DBCLKEYTODATE(c.text("01/02/90"), 1, nullptr)); }},
    {"DBCREATEFILE", 1, [](Call& c) { return static_cast<int>(DBCREATEFILE(nullptr, 1, c.buffer<DBFIELDDESC>(), 1)); }},
    {"DBCREATEFILE", 3, [](Call& c) { return static_cast<int>(DBCREATEFILE(c.text("X.TMP"), 1, nullptr, 1)); }},
    {"DBOPENFILE", 1, [](Call& c) { return static_cast<int>(DBOPENFILE(nullptr, c.text2("X.TMP"), 1)); }},
    {"DBOPENFILE", 2, [](Call& c) { return static_cast<int>(DBOPENFILE(c.handle_out(), nullptr, 1)); }},
    {"DBPACKFILE", 1, [](Call&) { return static_cast<int>(DBPACKFILE(nullptr)); }},
  };
  return all;
}

// Counts the lines of the log by reading it from the start. A log that does not exist yet cannot
// be opened and counts as 0 lines, so the first call of a test needs no special case.
std::size_t log_lines(const std::string& path) {
  // Opened anew on each call, so it sees what the library has written so far. A log line must have
  // reached the file by the time an export returns, or the caller's comparison misses it.
  std::ifstream in(path);
  std::size_t n = 0;
  // A last line without a newline is counted too, since getline still succeeds when it reads some
  // characters before the end of the file.
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Shared by all tests of this file, through OutOfRange as well. The working directory belongs to
// the whole process, so the second thread in the handle test resolves the log's name to the same
// file as the main one.
struct BadHandles : ::testing::Test {
  void SetUp() override { ASSERT_EQ(::chdir(dir.path().c_str()), 0); }  // the log name is short
  // Steps out of the temporary directory while it still exists: googletest calls TearDown before
  // it destroys the fixture and with it the TempDir member. The next test then starts from a
  // directory that is sure to be there.
  void TearDown() override { ASSERT_EQ(::chdir("/"), 0); }
  testutil::TempDir dir;
  // A relative name. It is found in the temporary directory only while SetUp's chdir is in force,
  // both for the library that writes it and for log_lines that reads it.
  std::string log = "ERRORS.LOG";

  // Calls every export with `handle` (as a tag handle: tag 1 of it) and expects -213 and a log line.
  void expect_refused(DBFileHandle handle, const char* what, DBFileHandle wrong_for_table = -1,
                      DBFileHandle wrong_for_others = -1) {
    // Uses EXPECT inside the loop, so one export that fails does not keep the others from being
    // tried. The messages carry the export's name and the sort of handle, as the line number is
    // the same for every row.
    for (const Export& e : exports()) {
      // A new Call for every export, so handles and buffers touched by one row never reach the
      // next.
      Call c;
      DBFileHandle h = handle;
      // Two modes share this function. With the defaults, every export gets handle. With two real
      // handles, handle is ignored: table exports get the first and all others the second. In the
      // call with x and t, DBGETRECORD is given the NDX index and DBD3GOFIRSTKEY the table, so
      // each sees an open file of the wrong kind.
      if (wrong_for_table >= 0) h = e.kind == kTable ? wrong_for_table : wrong_for_others;
      c.handle = h;
      // Tag 1 goes into the upper half and the file handle into the lower. For handle 20 this
      // gives 65536 + 20 = 65556. The cast to 16 bits matters for -1: it becomes 65535 and the
      // result is 0x1FFFF, whereas the sign-extended value would fill the upper half and overwrite
      // the tag number.
      c.tag = static_cast<DBTagHandle>((std::uint32_t{1} << 16) | static_cast<std::uint16_t>(h));
      // Counted afresh before every call, so a line written for the previous export cannot pass
      // for one from this export.
      const std::size_t before = log_lines(log);
      const int st = e.call(c);
      EXPECT_EQ(st, -213) << e.name << " with " << what;
      // Asks for growth, not for exactly one line, so an export that logs more than once for one
      // refusal still passes.
      EXPECT_GT(log_lines(log), before) << e.name << " with " << what << ": no log line";
    }
  }
};

// Runs the whole exports() table seven times: five kinds of bad handle on this task, then two
// handles of this task on another one. All the real handles come from files opened here, and they
// have to stay open until the second thread has finished.
TEST_F(BadHandles, EveryHandleExportRefusesThemWithItsCode) {
  testutil::Task task;
  // Needed before the first pass, because expect_refused looks for new lines in this very file.
  ASSERT_EQ(DBERRORLOG(1, log.c_str()), 0);
  // A table (slot 0) and an NDX index (slot 1) to lend their handles to the wrong kinds.
  DBFIELDDESC f[1]{};
  std::strcpy(f[0].name, "NAME");
  f[0].type = 'C';
  f[0].width = 10;
  const std::string table = dir.file("T.DBF"), index = dir.file("I.NDX");
  ASSERT_EQ(DBCREATEFILE(table.c_str(), 1, f, 1), 0);
  char expr[] = "NAME";
  // An index without keys is enough, since it is there to supply a handle that is valid but of the
  // wrong kind.
  ASSERT_EQ(DBD3CREATEINDEX(index.c_str(), 'C', expr, 10), 0);
  // All three start at -1, which no open call here is expected to return, so a handle that was
  // never filled in would not look like slot 0.
  DBFileHandle t = -1, x = -1, closed = -1;
  ASSERT_EQ(DBOPENFILE(&t, table.c_str(), 1), 0);
  ASSERT_EQ(DBD3OPENINDEX(&x, index.c_str(), 0), 0);
  const std::string other_table = dir.file("U.DBF");
  ASSERT_EQ(DBCREATEFILE(other_table.c_str(), 1, f, 1), 0);
  // Opened after the table and the index so that it gets a slot of its own and its number differs
  // from t and x, which remain in use.
  ASSERT_EQ(DBOPENFILE(&closed, other_table.c_str(), 1), 0);
  // This must stay the last open or close on this task before the passes. A file opened later
  // could be given the same slot, and the number would then name an open file again.
  ASSERT_EQ(DBCLOSEFILE(closed), 0);

  expect_refused(-1, "handle -1");
  expect_refused(1000, "a handle past the slot table");
  // Only three files were opened on this task, so slot 20 lies inside the table but has held
  // nothing. It takes a different path from 1000, which is past the end, and from the closed
  // handle, whose slot was used once.
  expect_refused(20, "a slot never used");
  expect_refused(closed, "a closed handle");
  // The first argument is not used here, because the two real handles replace it. Exports for
  // tables receive the index x and all others the table t. If an export skipped the kind check, it
  // would work on a live file, and the closing checks at the end would be likely to show it.
  expect_refused(-1, "a handle of another kind", x, t);

  // Another task's handles name nothing in this one.
  std::thread other([&] {
    // Registers the new thread as a task of its own. The main task keeps both files open
    // meanwhile, so t and x are good handles there and the refusals here show that handle numbers
    // count per task.
    testutil::Task mine;
    // A failed ASSERT returns from the lambda only. The main thread then goes on with its own
    // checks, but the test is still marked as failed.
    ASSERT_EQ(DBERRORLOG(1, log.c_str()), 0);
    // Here even exports of the matching kind must refuse: DBGETRECORD gets a table handle and
    // DBD3GOFIRSTKEY, in the next pass, an index handle, both of the right kind but belonging to
    // the other task.
    expect_refused(t, "another task's table handle");
    expect_refused(x, "another task's index handle");
  });
  // The lambda holds t, x, log and the fixture by reference, so the thread has to end before the
  // files are closed and before these variables go out of scope.
  other.join();

  // The files lent their handles and are still sound.
  std::uint32_t count = 1;
  // The count starts at 1 and has to come back as 0, the true size of a table to which nothing was
  // added. A call that left the variable alone would therefore be noticed.
  EXPECT_EQ(DBGETRECORDCOUNT(t, &count), 0);
  EXPECT_EQ(count, 0u);
  // The passes called DBD3CLOSEINDEX and DBCLOSEFILE with these numbers, from the wrong kind or
  // the wrong task. That both closes succeed here shows that none of those calls closed the files.
  EXPECT_EQ(DBD3CLOSEINDEX(x), 0);
  EXPECT_EQ(DBCLOSEFILE(t), 0);
}

// Where a null pointer is not -221 with a log line, by the export's own rule.
struct NullRule {
  // Name and argument must both match a row of null_cases(). A rule that matches nothing has no
  // effect: the case keeps the default of -221 with a log line and fails if the export behaves
  // otherwise.
  const char* name;
  int argument;
  // The return value to expect, which need not be an error: a comparison and a release of nothing
  // both give 0.
  int code;
  // Whether the log has to grow. It is checked in both directions, so false means that the call
  // must write no line at all.
  bool logged;
};
// Holds the exceptions only. An export that follows the common rule needs a row in null_cases()
// and nothing here, and a new exception is best given its reason beside it, as these have.
constexpr NullRule kNullRules[] = {
    {"DBGETVERSION", 1, -221, false},           // leaves the task's error code alone
    {"DBGETDEFAULTDATESTYLE", 1, -221, false},  // the one null that writes no log line
    {"DBGETDEFAULTDATESTYLE", 2, -221, false},
    {"DBERRORLOG", 2, 0, false},                // keeps the stored name, returns the task's code
    {"DBFREEMEMORY", 1, 0, false},              // nothing to free
    {"_DBFREELOCALMEMORY", 1, 0, false},
    {"_DBD3COMPAREKEYS", 1, 0, false},          // a comparison, not a status
    {"_DBD3COMPAREKEYS", 2, 0, false},
};

// Shows for each pointer parameter in null_cases() that a null is answered with the agreed code
// and with a log line, or without one where the rule says so. No file is open in this test, so a
// call that got past its null check would have nothing real to work on.
TEST_F(BadHandles, NullPointersGiveTheirCode) {
  testutil::Task task;
  ASSERT_EQ(DBERRORLOG(1, log.c_str()), 0);
  for (const NullCase& n : null_cases()) {
    // Starts from the common rule and lets a matching exception replace it as a whole.
    // DBGETVERSION with argument 1 thus keeps the code -221 but has logged turned to false, while
    // DBFREEMEMORY changes both.
    NullRule rule{n.name, n.argument, -221, true};
    for (const NullRule& r : kNullRules)
      if (std::strcmp(r.name, n.name) == 0 && r.argument == n.argument) rule = r;
    Call c;
    // Required for DBERRORLOG with a null name: it returns the task's current error code, which is
    // expected to be 0. Without this reset it would return the code left by an earlier row.
    DBSETERRORCODE(0);
    const std::size_t before = log_lines(log);
    const int st = n.call(c);
    EXPECT_EQ(st, rule.code) << n.name << " with argument " << n.argument << " null";
    // Compares two truth values, so an unexpected log line fails the test just as an absent one
    // does.
    EXPECT_EQ(log_lines(log) > before, rule.logged) << n.name << " with argument " << n.argument << " null: log line";
  }
}

}  // namespace

namespace {

// One file of each kind, open, for the out-of-range numbers: a table of 3 records with 2 fields,
// an NDX, an NTX, an MDX and a CDX with tag A each, a FoxBase IDX, a DBT and an FPT memo.
struct Open {
  // Each handle stays at -1 until its open call succeeds. The setup uses ASSERT throughout, so the
  // rows run only when all of them have been filled in.
  DBFileHandle table = -1, ndx = -1, ntx = -1, mdx = -1, cdx = -1, idx = -1, dbt = -1, fpt = -1;
  // Both hold tag 1 of their file, and several rows rely on it. They reach other tags by adding to
  // the upper 16 bits: mdx_tag + (47 << 16) is tag 48 and cdx_tag + (19 << 16) is tag 20. Passing
  // the bare file handle where a tag handle belongs leaves the upper half at zero, which is tag 0.
  DBTagHandle mdx_tag = -1, cdx_tag = -1;
  // dbt_block is filled when the test stores its memo and serves rows that need a block that
  // exists.
  std::uint32_t dbt_block = 0, fpt_block = 0;
  std::vector<std::uint64_t> bytes = std::vector<std::uint64_t>(8192, 0);
  template <class T>
  T* buffer() {
    // As in Call, each request clears the block and returns its start. Rows that need separate
    // output areas step forward in it: a key at the start and the record number at
    // buffer<uint32_t>() + 64, which is 256 bytes further on, or three dates parts at offsets 0, 1
    // and 2.
    std::fill(bytes.begin(), bytes.end(), 0);
    return reinterpret_cast<T*>(bytes.data());
  }
  char text[64] = {};
  // There is one text buffer only, so a row can use with() once; a second use would overwrite the
  // first. It lies apart from the scratch block, which lets a row combine with() and buffer().
  char* with(const char* s) { return std::strcpy(text, s); }
};

// A call with a number out of range, the code it must end with, and whether that code is logged.
struct RangeCase {
  // Names the export and the number that is out of range. It is the only hint in a failure
  // message, as all rows are checked by the same lines.
  const char* what;
  int code;
  // False for the two DBSETDEFAULTDATESTYLE rows only. They return their code without a log line,
  // and the test fails if one appears.
  bool logged;
  int (*call)(Open&);
};

// Doubles as the first field number that is out of range. Fields count from 0, so 0 and 1 exist
// and kFields itself, 2, must be refused with -227. The table is created with the same constant,
// which keeps the rows right if the number of fields changes along with the descriptions.
constexpr std::uint16_t kFields = 2;
// Records count from 1, unlike fields: 1 to 3 exist, so 0 and kRecords + 1 = 4 are the nearest
// numbers outside and give -204. Being a constant, it can be used in the lambdas without a
// capture.
constexpr std::uint32_t kRecords = 3;

// Here everything but one number is valid: the handles are open, the pointers good and the texts
// well formed. The code in a row therefore belongs to that number. Rows lean towards the values
// next to the limit, such as a key length of 101 or a page of 33 blocks, and add a few extreme
// ones such as 65535.
const std::vector<RangeCase>& range_cases() {
  // All rows share one Open and run in this order, so a row must not close a file or change its
  // contents. The rows that create files use a different name each, from R1.MDX to R9.IDX, so none
  // depends on what another may have left in the directory.
  static const std::vector<RangeCase> all{
    // Field numbers: 0 to count - 1.
    {"DBGETFIELDDATA field count", -227, true, [](Open& o) { return static_cast<int>(DBGETFIELDDATA(o.table, kFields, o.buffer<char>())); }},
    {"DBGETFIELDDATA field 65535", -227, true, [](Open& o) { return static_cast<int>(DBGETFIELDDATA(o.table, 65535, o.buffer<char>())); }},
    {"DBGETSTRFIELD field count", -227, true, [](Open& o) { return static_cast<int>(DBGETSTRFIELD(o.table, kFields, o.buffer<char>())); }},
    {"DBPUTFIELDDATA field count", -227, true, [](Open& o) { return static_cast<int>(DBPUTFIELDDATA(o.table, kFields, o.buffer<char>())); }},
    {"DBPUTSTRFIELD field 65535", -227, true, [](Open& o) { return static_cast<int>(DBPUTSTRFIELD(o.table, 65535, o.with("X"))); }},
    {"DBISFIELDBLANK field count", -227, true, [](Open& o) { return static_cast<int>(DBISFIELDBLANK(o.table, kFields)); }},
    {"DBGETFIELDNAME field count", -227, true, [](Open& o) { return static_cast<int>(DBGETFIELDNAME(o.table, o.buffer<char>(), kFields)); }},
    {"DBGETFIELDDESCRIPTION field 65535", -227, true, [](Open& o) { return static_cast<int>(DBGETFIELDDESCRIPTION(o.table, 65535, o.buffer<DBFIELDDESC>())); }},
    // Record numbers: 1 to the record count.
    {"DBGETRECORD record 0", -204, true, [](Open& o) { return static_cast<int>(DBGETRECORD(o.table, 0)); }},
    {"DBGETRECORD record count + 1", -204, true, [](Open& o) { return static_cast<int>(DBGETRECORD(o.table, kRecords + 1)); }},
    {"DBGETRECORD record 2^32 - 1", -204, true, [](Open& o) { return static_cast<int>(DBGETRECORD(o.table, 0xFFFFFFFFu)); }},
    {"DBGETRECORDTOBUFFER record count + 1", -204, true, [](Open& o) { return static_cast<int>(DBGETRECORDTOBUFFER(o.table, o.buffer<char>(), kRecords + 1)); }},
    {"DBPUTRECORD rewrite record 0", -204, true, [](Open& o) { std::uint32_t r = 0; return static_cast<int>(DBPUTRECORD(o.table, &r, DB_PUT_REWRITE)); }},
    {"DBPUTRECORD rewrite record count + 1", -204, true, [](Open& o) { std::uint32_t r = kRecords + 1; return static_cast<int>(DBPUTRECORD(o.table, &r, DB_PUT_REWRITE)); }},
    {"DBPUTRECORD mode 1", -212, true, [](Open& o) { std::uint32_t r = 1; return static_cast<int>(DBPUTRECORD(o.table, &r, 1)); }},
    {"DBMARKRECORDINACTIVE record 0", -204, true, [](Open& o) { return static_cast<int>(DBMARKRECORDINACTIVE(o.table, 0)); }},
    {"DBMARKRECORDACTIVE record count + 1", -204, true, [](Open& o) { return static_cast<int>(DBMARKRECORDACTIVE(o.table, kRecords + 1)); }},
    {"DBGETSETCACHESIZE operation 2", -212, true, [](Open& o) { return static_cast<int>(DBGETSETCACHESIZE(o.table, o.buffer<uint16_t>(), 2)); }},
    // Styles.
    {"DBSETDEFAULTDATESTYLE 0", -212, false, [](Open&) { return static_cast<int>(DBSETDEFAULTDATESTYLE(0)); }},
    {"DBSETDEFAULTDATESTYLE 16", -212, false, [](Open&) { return static_cast<int>(DBSETDEFAULTDATESTYLE(16)); }},
    {"DBDATE3TOSTR style 16", -212, true, [](Open& o) { return static_cast<int>(DBDATE3TOSTR(o.buffer<char>(), 16, 1990, 1, 2)); }},
    {"DBDATE3TOSTR style -1", -212, true, [](Open& o) { return static_cast<int>(DBDATE3TOSTR(o.buffer<char>(), -1, 1990, 1, 2)); }},
    {"DBSTRDATETOLONG style 0", -212, true, [](Open& o) { return static_cast<int>(DBSTRDATETOLONG(o.buffer<int32_t>(), o.with("01/02/90"), 0)); }},
    {"DBGETDATESTR style 32767", -212, true, [](Open& o) { return static_cast<int>(DBGETDATESTR(o.buffer<char>(), 32767)); }},
    {"DBLONGDATETOSTR day 0", -215, true, [](Open& o) { return static_cast<int>(DBLONGDATETOSTR(o.buffer<char>(), 1, 0)); }},
    {"DBLONGDATETO3 day 3652060", -215, true, [](Open& o) { return static_cast<int>(DBLONGDATETO3(o.buffer<int16_t>(), o.buffer<int16_t>() + 1, o.buffer<int16_t>() + 2, 3652060)); }},
    {"DBDATE3TOLONG month 13", -215, true, [](Open& o) { return static_cast<int>(DBDATE3TOLONG(o.buffer<int32_t>(), 1990, 13, 1)); }},
    {"DBDAYOFWEEK weekday 7", -215, true, [](Open& o) { return static_cast<int>(DBDAYOFWEEK(o.buffer<char>(), 7)); }},
    {"DBMONTHTOSTR month 0", -215, true, [](Open& o) { return static_cast<int>(DBMONTHTOSTR(o.buffer<char>(), 0)); }},
    {"DBTIME3TOSTR style 3", -212, true, [](Open& o) { return static_cast<int>(DBTIME3TOSTR(o.buffer<char>(), 3, 10, 0, 0)); }},
    {"DBTIME3TOSTR hour 24", -216, true, [](Open& o) { return static_cast<int>(DBTIME3TOSTR(o.buffer<char>(), 1, 24, 0, 0)); }},
    {"DBGETTIMESTR style 0", -212, true, [](Open& o) { return static_cast<int>(DBGETTIMESTR(o.buffer<char>(), 0)); }},
    {"DBD4DATETOKEY style 16", -212, true, [](Open& o) { return static_cast<int>(DBD4DATETOKEY(o.buffer<char>(), o.with("01/02/90"), 16)); }},
    {"DBFPKEYTODATE style 0", -212, true, [](Open& o) { return static_cast<int>(DBFPKEYTODATE(o.buffer<char>(), 0, o.with("19900102"))); }},
    // Page sizes and key lengths of new files and tags.
    {"DBD4CREATEINDEX 0 blocks a page", -249, true, [](Open&) { return static_cast<int>(DBD4CREATEINDEX("R1.MDX", 0, 0)); }},
    {"DBD4CREATEINDEX 33 blocks a page", -249, true, [](Open&) { return static_cast<int>(DBD4CREATEINDEX("R2.MDX", 33, 0)); }},
    {"DBXBCREATEMEMO factor 0", -249, true, [](Open&) { return static_cast<int>(DBXBCREATEMEMO("R3.DBT", 0, 2)); }},
    {"DBXBCREATEMEMO factor 33", -249, true, [](Open&) { return static_cast<int>(DBXBCREATEMEMO("R4.DBT", 33, 2)); }},
    {"DBD4CREATETAG key length 0", -223, true, [](Open& o) { return static_cast<int>(DBD4CREATETAG(o.mdx, "R", 'C', o.with("NAME"), 0)); }},
    {"DBD4CREATETAG key length 101", -223, true, [](Open& o) { return static_cast<int>(DBD4CREATETAG(o.mdx, "R", 'C', o.with("NAME"), 101)); }},
    {"DBD3CREATEINDEX key length 0", -223, true, [](Open& o) { return static_cast<int>(DBD3CREATEINDEX("R5.NDX", 'C', o.with("NAME"), 0)); }},
    {"DBD3CREATEINDEX key length 101", -223, true, [](Open& o) { return static_cast<int>(DBD3CREATEINDEX("R6.NDX", 'C', o.with("NAME"), 101)); }},
    {"DBCLCREATEINDEX key length 0", -223, true, [](Open& o) { return static_cast<int>(DBCLCREATEINDEX("R7.NTX", 'C', o.with("NAME"), 0, 0)); }},
    {"DBCLCREATEINDEX key length 257", -223, true, [](Open& o) { return static_cast<int>(DBCLCREATEINDEX("R8.NTX", 'C', o.with("NAME"), 257, 0)); }},
    {"DBFBCREATEINDEX key length 0", -223, true, [](Open& o) { return static_cast<int>(DBFBCREATEINDEX("R9.IDX", 'C', o.with("NAME"), 0)); }},
    {"DBFPCREATETAG key length 241", -223, true, [](Open& o) { return static_cast<int>(DBFPCREATETAG(o.cdx, "R", 'C' | DB_FP_COMPOUND, o.with("NAME"), 241)); }},
    // Tag numbers.
    {"DBD4OPENTAG tag 48", -250, true, [](Open& o) { DBTagHandle t = -1; return static_cast<int>(DBD4OPENTAG(&t, o.mdx, 48)); }},
    {"DBD4OPENTAG tag 2 of 1", -250, true, [](Open& o) { DBTagHandle t = -1; return static_cast<int>(DBD4OPENTAG(&t, o.mdx, 2)); }},
    {"DBD4OPENTAG tag 65535", -250, true, [](Open& o) { DBTagHandle t = -1; return static_cast<int>(DBD4OPENTAG(&t, o.mdx, 65535)); }},
    {"DBD4CLOSETAG tag 0", -248, true, [](Open& o) { return static_cast<int>(DBD4CLOSETAG(o.mdx)); }},
    {"DBD4ADDKEY tag 48", -248, true, [](Open& o) { return static_cast<int>(DBD4ADDKEY(o.mdx_tag + (47 << 16), o.with("A"), 1)); }},
    {"DBD4GOFIRSTKEY tag 0", -248, true, [](Open& o) { return static_cast<int>(DBD4GOFIRSTKEY(o.mdx, o.buffer<char>(), o.buffer<uint32_t>() + 64)); }},
    {"DBD4GETTAGINFO tag 2 of 1", -248, true, [](Open& o) { return static_cast<int>(DBD4GETTAGINFO(o.mdx_tag + (1 << 16), o.buffer<TagInfo>())); }},
    {"DBFPOPENTAG tag 0", -254, true, [](Open& o) { DBTagHandle t = -1; return static_cast<int>(DBFPOPENTAG(&t, o.cdx, 0)); }},
    {"DBFPOPENTAG tag 20", -254, true, [](Open& o) { DBTagHandle t = -1; return static_cast<int>(DBFPOPENTAG(&t, o.cdx, 20)); }},
    {"DBFPOPENTAG tag 2 of 1", -254, true, [](Open& o) { DBTagHandle t = -1; return static_cast<int>(DBFPOPENTAG(&t, o.cdx, 2)); }},
    {"DBFPADDKEY tag 20", -248, true, [](Open& o) { return static_cast<int>(DBFPADDKEY(o.cdx_tag + (19 << 16), o.with("A"), 1)); }},
    {"DBFPGOFIRSTKEY tag 65535", -248, true, [](Open& o) { return static_cast<int>(DBFPGOFIRSTKEY(static_cast<DBTagHandle>(0xFFFF0000u | static_cast<std::uint16_t>(o.cdx)), o.buffer<char>(), o.buffer<uint32_t>() + 64)); }},
    // Cache sizes and percents.
    {"DBD3GETSETCACHESIZE command 2", -212, true, [](Open& o) { std::uint16_t n = 10; return static_cast<int>(DBD3GETSETCACHESIZE(o.ndx, &n, 2)); }},
    {"DBCLGETSETCACHESIZE command 2", -212, true, [](Open& o) { std::uint16_t n = 10; return static_cast<int>(DBCLGETSETCACHESIZE(o.ntx, &n, 2)); }},
    {"DBD4GETSETCACHESIZE command 2", -212, true, [](Open& o) { std::uint16_t n = 10; return static_cast<int>(DBD4GETSETCACHESIZE(o.mdx_tag, &n, 2)); }},
    {"DBFPGETSETCACHESIZE 3 buffers", -212, true, [](Open& o) { std::uint16_t n = 3; return static_cast<int>(DBFPGETSETCACHESIZE(o.cdx_tag, &n, 0)); }},
    // Memo blocks: 1 to the block count.
    {"DBXBGETMEMORECORD block 0", -204, true, [](Open& o) { return static_cast<int>(DBXBGETMEMORECORD(o.dbt, 0, o.buffer<char*>(), 0)); }},
    {"DBXBGETMEMORECORD block past the end", -204, true, [](Open& o) { return static_cast<int>(DBXBGETMEMORECORD(o.dbt, 1000, o.buffer<char*>(), 0)); }},
    {"DBXBGETMEMORECORD option 1", -212, true, [](Open& o) { return static_cast<int>(DBXBGETMEMORECORD(o.dbt, o.dbt_block, o.buffer<char*>(), 1)); }},
    {"DBXBPUTMEMORECORD soft line 9", -234, true, [](Open& o) { std::uint32_t b = 0; return static_cast<int>(DBXBPUTMEMORECORD(o.dbt, &b, o.with("text"), 9)); }},
    {"DBFPGETMEMORECORD block 0", -204, true, [](Open& o) { return static_cast<int>(DBFPGETMEMORECORD(o.fpt, 0, o.buffer<char*>(), 100, 0)); }},
    {"DBFPGETMEMORECORD block past the end", -204, true, [](Open& o) { return static_cast<int>(DBFPGETMEMORECORD(o.fpt, 100000, o.buffer<char*>(), 100, 0)); }},
  };
  // The codes differ by the sort of number and at times by the export. For tag numbers, opening
  // tag 48 of an MDX gives -250 and opening tag 20 of a CDX gives -254, while using a tag handle
  // with a bad number gives -248 in both formats.
  return all;
}

// Adds nothing to the fixture. It gives the range test a suite name of its own while keeping the
// temporary directory and the log.
struct OutOfRange : BadHandles {};

// Builds one open file of each kind, runs every row of range_cases() against them and then shows
// that the files still work. The names are relative, so they rely on SetUp having changed the
// directory.
TEST_F(OutOfRange, EveryNumberOutOfRangeGivesItsCode) {
  testutil::Task task;
  ASSERT_EQ(DBERRORLOG(1, log.c_str()), 0);
  Open o;
  // The braces zero both descriptions. QTY therefore has no decimals, and the names are followed
  // by zero bytes.
  DBFIELDDESC f[2]{};
  std::strcpy(f[0].name, "NAME");
  f[0].type = 'C';
  f[0].width = 10;
  std::strcpy(f[1].name, "QTY");
  f[1].type = 'N';
  f[1].width = 6;
  ASSERT_EQ(DBCREATEFILE("T.DBF", kFields, f, 1), 0);
  ASSERT_EQ(DBOPENFILE(&o.table, "T.DBF", 1), 0);
  // Appends exactly kRecords blank records, which the rows with kRecords + 1 count on. Clearing
  // the buffer first gives every record defined contents.
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    // Receives the number of the new record. The append mode is given separately, so the 0 here is
    // just a start value; the rows with DB_PUT_REWRITE treat the same parameter as the record to
    // write, and there 0 is refused.
    std::uint32_t r = 0;
    ASSERT_EQ(DBCLEARBUFFER(o.table), 0);
    ASSERT_EQ(DBPUTRECORD(o.table, &r, DB_PUT_APPEND), 0);
  }
  // The indexes are created with a valid key length of 10 and stay without keys, since the rows
  // test only the numbers they are given. o.with() supplies the expression as writable text and
  // may be reused in each call because the calls run one after another.
  ASSERT_EQ(DBD3CREATEINDEX("I.NDX", 'C', o.with("NAME"), 10), 0);
  ASSERT_EQ(DBD3OPENINDEX(&o.ndx, "I.NDX", 0), 0);
  ASSERT_EQ(DBCLCREATEINDEX("I.NTX", 'C', o.with("NAME"), 10, 0), 0);
  ASSERT_EQ(DBCLOPENINDEX(&o.ntx, "I.NTX", 0), 0);
  // One block a page, the smallest size next to the refused 0.
  ASSERT_EQ(DBD4CREATEINDEX("I.MDX", 1, 0), 0);
  ASSERT_EQ(DBD4OPENINDEX(&o.mdx, "I.MDX", 0), 0);
  // The index must have this one tag and no other: the rows called "tag 2 of 1" ask for the first
  // number that is not in use. The tag has to exist before DBD4OPENTAG can open it by its number,
  // 1.
  ASSERT_EQ(DBD4CREATETAG(o.mdx, "A", 'C', o.with("NAME"), 10), 0);
  ASSERT_EQ(DBD4OPENTAG(&o.mdx_tag, o.mdx, 1), 0);
  ASSERT_EQ(DBFPCREATEINDEX("I.CDX"), 0);
  ASSERT_EQ(DBFPOPENINDEX(&o.cdx, "I.CDX", 0), 0);
  // DB_FP_COMPOUND is combined with the key type here as in the row with key length 241, so that
  // row differs from this successful call mainly in its length.
  ASSERT_EQ(DBFPCREATETAG(o.cdx, "A", 'C' | DB_FP_COMPOUND, o.with("NAME"), 10), 0);
  ASSERT_EQ(DBFPOPENNAMEDTAG(&o.cdx_tag, o.cdx, "A"), 0);
  ASSERT_EQ(DBFBCREATEINDEX("F.IDX", 'C', o.with("NAME"), 10), 0);
  ASSERT_EQ(DBFBOPENINDEX(&o.idx, "F.IDX", 0), 0);
  ASSERT_EQ(DBXBCREATEMEMO("M.DBT", 1, 1), 0);
  ASSERT_EQ(DBXBOPENMEMO(&o.dbt, "M.DBT", 1), 0);
  // Stores a real memo and keeps its block number. The row with option 1 reads that block, so its
  // -212 must come from the option and not from a block that does not exist, which would be -204.
  ASSERT_EQ(DBXBPUTMEMORECORD(o.dbt, &o.dbt_block, o.with("a memo"), 0), 0);
  ASSERT_EQ(DBFPCREATEMEMO("M.FPT", 64), 0);
  ASSERT_EQ(DBFPOPENMEMO(&o.fpt, "M.FPT", 0), 0);

  for (const RangeCase& c : range_cases()) {
    // Clears the error code left by the row before, so that each row starts from the same state of
    // the task.
    DBSETERRORCODE(0);
    const std::size_t before = log_lines(log);
    const int st = c.call(o);
    EXPECT_EQ(st, c.code) << c.what;
    // Checked both ways, as for null pointers: a row with logged set needs a new line, the others
    // must add none.
    EXPECT_EQ(log_lines(log) > before, c.logged) << c.what << ": log line";
  }
  // The files took no harm.
  std::uint32_t count = 0;
  // Starts from 0, so the call has to write the 3 itself. A count of 4 would mean that a refused
  // rewrite of record 0 or 4 had appended a record instead.
  EXPECT_EQ(DBGETRECORDCOUNT(o.table, &count), 0);
  EXPECT_EQ(count, kRecords);
  // The elements of a braced list are evaluated from left to right, so all eight files are closed,
  // the table last, before the first status is checked. One failed close does not stop the others.
  // The two tags are not closed beforehand, so this also expects the MDX and CDX files to close
  // with a tag still open.
  for (int16_t st : {DBD3CLOSEINDEX(o.ndx), DBCLCLOSEINDEX(o.ntx), DBD4CLOSEINDEX(o.mdx), DBFPCLOSEINDEX(o.cdx),
                     DBFBCLOSEINDEX(o.idx), DBXBCLOSEMEMO(o.dbt), DBFPCLOSEMEMO(o.fpt), DBCLOSEFILE(o.table)})
    EXPECT_EQ(st, 0);
}

}  // namespace
