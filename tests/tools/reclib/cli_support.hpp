// Runs the reclib command as a process on files in a fresh temporary folder per test, and the
// Python peers beside it.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace cli {

// Runs the command line program in a forked process and builds input files for it byte by byte. A
// test holds one TempDir, puts files in its work folder, calls run and then inspects the status,
// the captured output and the folder's contents. Captured streams, scripts and the child's
// temporary files go into the parent folder, so a listing of the work folder shows only what the
// test or the program put there. Table bytes are assembled independently of the library, which
// makes them usable as outside input.
struct TempDir {
  fs::path root;
  fs::path work;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "reclib-cli-XXXXXX").string();
    if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp");
    root = t;
    work = root / "w";
    fs::create_directory(work);
  }
  // The object owns the folder, so pass it by reference: a copy's destructor would delete the
  // files while the original is still in use.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

struct Result {
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Runs reclib with the arguments in the test's work folder; TMPDIR points into the test folder.
inline Result run(const TempDir& d, const std::vector<std::string>& args) {
  // Output goes to files, not pipes, so the parent can wait for the child first and read
  // afterwards without a full pipe blocking the child.
  fs::path out = d.root / "stdout", err = d.root / "stderr";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(d.work.c_str()) != 0) _exit(126);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int i = open("/dev/null", O_RDONLY);
    dup2(o, 1);
    dup2(e, 2);
    dup2(i, 0);
    // Set after the fork, so only the child's environment changes and the test process keeps its
    // own.
    setenv("TMPDIR", d.root.c_str(), 1);
    // The pointers borrow the strings in `args`, which stay alive until execv; the list must end
    // with a null pointer.
    std::vector<char*> argv{const_cast<char*>(RECLIB_CLI)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(RECLIB_CLI, argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered streams copied
    // from the test process.
    _exit(127);
  }
  Result r;
  int st = 0;
  waitpid(pid, &st, 0);
  // A child killed by a signal reports 128 plus its number, so an abort (signal 6) gives 134 and
  // cannot look like a normal small exit code.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

inline std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so sorting makes the result comparable with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

inline int python_status(const TempDir& d, const std::string& script) {
  spit(d.root / "peer.py", script);
  std::string cmd = "cd '" + d.work.string() + "' && /usr/bin/python3 '" + (d.root / "peer.py").string() + "' > '" +
                    (d.root / "peer.out").string() + "' 2>&1";
  // Returns the raw status from system, not the exit code: 0 means success, but on Linux a script
  // that exits with 1 gives 256. The single quotes in the command require paths without that
  // character.
  return std::system(cmd.c_str());
}


}  // namespace cli

namespace cli {

// Low byte first, so 0x012C gives 2C 01. Building from a character list keeps zero bytes that a C
// string would cut off.
inline std::string le16(unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
inline std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
inline std::string be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>(v & 0xFF)};
}

// One field of a table made by hand.
struct HandField {
  // Must fit before the type byte, which sits at offset 11 in a 32-byte descriptor and at 32 in a
  // 48-byte one.
  std::string name;
  char type;
  int width;
  int decimals = 0;
  uint8_t flags = 0;            // Visual FoxPro: 0x02 nullable, 0x04 binary, 0x0C autoincrement
  uint32_t next_autoinc = 0;    // Visual FoxPro / dBASE 7
  uint8_t autoinc_step = 0;     // Visual FoxPro
};

enum class Layout { Classic, VisualFoxPro, DBase7 };

// A DBF file written byte for byte from the documented layouts (docs/reclib-dialects.md):
// 32-byte header, descriptors (32 bytes; 48 for dBASE 7 after its 36 extra header bytes),
// 0x0D, Visual FoxPro's 263-byte backlink, then the records (each with its deletion flag) and 0x1A.
inline std::string hand_dbf(uint8_t version, uint8_t driver, const std::vector<HandField>& fields,
                            const std::vector<std::string>& records, Layout layout = Layout::Classic) {
  std::string desc;
  // Starts at 1 for the deletion flag, which each record string must include.
  int record_length = 1;
  for (const auto& f : fields) {
    record_length += f.width;
    if (layout == Layout::DBase7) {
      std::string d(48, '\0');
      d.replace(0, f.name.size(), f.name);
      d[32] = f.type;
      d[33] = static_cast<char>(f.width);
      d[34] = static_cast<char>(f.decimals);
      d.replace(40, 4, le32(f.next_autoinc));
      desc += d;
    } else {
      std::string d(32, '\0');
      d.replace(0, f.name.size(), f.name);
      d[11] = f.type;
      // A classic character field has no decimals, so byte 17 holds the high byte of its width:
      // 300 is written as 2C 01. For these fields `decimals` is ignored.
      bool wide_char = f.type == 'C' && layout == Layout::Classic;
      d[16] = static_cast<char>(f.width & 0xFF);
      d[17] = static_cast<char>(wide_char ? (f.width >> 8) : f.decimals);
      if (layout == Layout::VisualFoxPro) {
        // The record length already includes this field, so its width is taken off again to get
        // its offset. With widths 20 and 10 the offsets are 1 and 31 - 10 = 21.
        d.replace(12, 4, le32(static_cast<uint32_t>(record_length - f.width)));
        d[18] = static_cast<char>(f.flags);
        d.replace(19, 4, le32(f.next_autoinc));
        d[23] = static_cast<char>(f.autoinc_step);
      }
      desc += d;
    }
  }
  std::string pre = layout == Layout::DBase7 ? std::string(36, '\0') : std::string();
  std::string post = layout == Layout::VisualFoxPro ? std::string(263, '\0') : std::string();
  // Must match the bytes joined below, because readers find the first record by it. Two fields
  // give 32 + 64 + 1 = 97 for Classic, 97 + 263 = 360 for VisualFoxPro and 32 + 36 + 96 + 1 = 165
  // for DBase7.
  std::size_t header_length = 32 + pre.size() + desc.size() + 1 + post.size();
  std::string h(32, '\0');
  h[0] = static_cast<char>(version);
  h[1] = 99;  // 1999-12-31
  h[2] = 12;
  h[3] = 31;
  h.replace(4, 4, le32(static_cast<uint32_t>(records.size())));
  h.replace(8, 2, le16(static_cast<unsigned>(header_length)));
  h.replace(10, 2, le16(static_cast<unsigned>(record_length)));
  h[29] = static_cast<char>(driver);
  std::string out = h + pre + desc + "\x0D" + post;
  for (const auto& r : records) {
    // A record of the wrong size would shift all records after it, so the mistake is thrown here
    // and not left to appear as a reading error.
    if (static_cast<int>(r.size()) != record_length) throw std::runtime_error("hand-made record of the wrong length");
    out += r;
  }
  return out + "\x1A";
}

}  // namespace cli
