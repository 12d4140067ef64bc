// A BBS node in a temporary directory: fixture BBS files, a configuration, and runs of the real
// program under faketime (with file times left alone, NO_FAKE_STAT=1) in its own working folder.
// The clock stands still at the given time (faketime -f), so a slow machine cannot move a run
// into the next minute.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vltest {

inline std::string R(char c, std::size_t n) { return std::string(n, c); }
inline std::string B(std::size_t n) { return std::string(n, ' '); }

inline std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

struct UserSpec {
  std::string name;
  std::string city;
  bool new_user = false;
  std::string connection = "14400";
};

// A users-file record of 1375 bytes: only the fields the program reads carry data.
inline std::string user_record(const UserSpec& u) {
  std::string r(1375, '\0');
  r.replace(0, 25, pad(u.name, 25));
  r.replace(25, 20, pad(u.city, 20));
  r.replace(92, 8, "01/05/95");
  r.replace(116, 8, u.new_user ? "01/05/95" : "03/02/96");
  r.replace(1186, 5, pad(u.connection, 5));
  return r;
}

inline std::string userinfo_record(std::uint16_t user_number, const std::string& logon) {
  std::string r(93, 'x');
  r[25] = static_cast<char>(user_number & 0xFF);
  r[26] = static_cast<char>(user_number >> 8);
  r.replace(37, 5, pad(logon, 5));
  return r;
}

// One VISITLOG.DAT record as the program stores it.
inline std::string call_record(const std::string& name, const std::string& city, const std::string& conn,
                               const std::string& time, int minutes, int new_user) {
  std::string r(58, '\0');
  auto text = [&r](std::size_t at, std::size_t cap, const std::string& s) {
    r[at] = static_cast<char>(s.size());
    r.replace(at + 1, s.size(), s);
    (void)cap;
  };
  text(0, 20, name);
  text(21, 20, city);
  text(42, 5, conn);
  text(48, 5, time);
  r[54] = static_cast<char>(minutes & 0xFF);
  r[55] = static_cast<char>((minutes >> 8) & 0xFF);
  r[56] = static_cast<char>(new_user & 0xFF);
  r[57] = static_cast<char>((new_user >> 8) & 0xFF);
  return r;
}

// One VISITORS.DAT record.
inline std::string usage_record(const std::string& date, const std::vector<std::pair<int, int>>& hours) {
  std::string r(59, '\0');
  r[0] = 10;
  r.replace(1, 10, date);
  for (auto [h, m] : hours) {
    r[11 + 2 * h] = static_cast<char>(m & 0xFF);
    r[12 + 2 * h] = static_cast<char>((m >> 8) & 0xFF);
  }
  return r;
}

inline int counter(const std::string& usage_file, std::size_t record, int hour) {
  std::size_t at = record * 59 + 11 + 2 * static_cast<std::size_t>(hour);
  auto lo = static_cast<unsigned char>(usage_file.at(at));
  auto hi = static_cast<unsigned char>(usage_file.at(at + 1));
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class Sandbox {
 public:
  Sandbox() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/visitlog-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = buf.data();
    for (const char* sub : {"/node", "/bbs", "/screens"}) ::mkdir((root_ + sub).c_str(), 0700);
  }
  ~Sandbox() {
    ::nftw(root_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
           FTW_DEPTH | FTW_PHYS);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  std::string node(const std::string& name) const { return root_ + "/node/" + name; }
  std::string screen(const std::string& name) const { return root_ + "/screens/" + name; }

  void write(const std::string& file, const std::string& bytes) const {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  static std::string read(const std::string& file) {
    std::ifstream f(file, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static bool exists(const std::string& file) { return ::access(file.c_str(), F_OK) == 0; }

  // The users file: one 1375-byte record per user, user number k at record k - 1.
  void write_users(const std::vector<UserSpec>& users) const {
    std::string all;
    for (const auto& u : users) all += user_record(u);
    write(path("bbs/users"), all);
  }
  void write_userinfo(std::uint16_t user_number, const std::string& logon) const {
    write(path("bbs/USERINFO.BBS"), userinfo_record(user_number, logon));
  }

  // A configuration with every screen under screens/. Paths are relative to the node's folder so
  // that they stay within the 64-character fields wherever the temporary folder is.
  std::string config(const std::string& callers = "20", const std::string& local = "Y",
                     const std::string& bbs = "The Night Owl BBS", const std::string& sysop = "John Doe") const {
    std::string c;
    auto line = [&c](const std::string& s) { c += s + "\r\n"; };
    line("../bbs/USERINFO.BBS");
    line("../bbs/users");
    line(bbs);
    line(sysop);
    line("unused line");
    line(callers);
    line(local);
    for (const char* s : {"HELLO2", "BLT4", "BLT5", "BLT6", "BLT7"}) line(std::string("../screens/") + s);
    return c;
  }
  void write_config(const std::string& text) const { write(path("visitlog.cfg"), text); }

  // Sets a file's modification time the way a shell would, in UTC.
  void touch(const std::string& file, const std::string& when) const {
    int rc = spawn({"touch", "-d", when, file}, nullptr);
    if (rc != 0) throw std::runtime_error("touch failed");
  }

  // Several runs at the same time, as on a BBS with several nodes sharing one folder; returns
  // their exit codes.
  std::vector<int> run_together(const std::string& when, int count) const {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
      pids.push_back(start({"faketime", "-f", when, VISITLOG_PATH, "../visitlog.cfg"}, "run" + std::to_string(i)));
    }
    std::vector<int> codes;
    for (pid_t pid : pids) codes.push_back(wait_for(pid));
    return codes;
  }

  // One run in the background; wait_for() collects it.
  pid_t start_run(const std::string& when) const {
    return start({"faketime", "-f", when, VISITLOG_PATH, "../visitlog.cfg"}, "bg");
  }

  // Runs visitlog in node/ with the clock at `when` (UTC); "CFG" stands for the configuration.
  RunResult run(const std::string& when, std::vector<std::string> args = {"CFG"}) const {
    for (auto& a : args) {
      if (a == "CFG") a = "../visitlog.cfg";
    }
    std::vector<std::string> argv = {"faketime", "-f", when, VISITLOG_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r;
    r.exit_code = spawn(argv, &r);
    return r;
  }

 private:
  int spawn(const std::vector<std::string>& argv, RunResult* capture) const {
    int code = wait_for(start(argv, "std"));
    if (capture) {
      capture->out = read(path("std.out"));
      capture->err = read(path("std.err"));
    }
    return code;
  }

  // Starts argv in node/ with stdout and stderr in <tag>.out and <tag>.err.
  pid_t start(const std::vector<std::string>& argv, const std::string& tag) const {
    std::string out = path(tag + ".out"), err = path(tag + ".err");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      if (::chdir(node("").c_str()) != 0) ::_exit(120);
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0) ::_exit(121);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::setenv("TZ", "UTC", 1);
      ::setenv("NO_FAKE_STAT", "1", 1);
      ::unsetenv("FAKETIME");
      // faketime preloads its library; a sanitizer build must accept not being first.
      std::string asan = "verify_asan_link_order=0";
      if (const char* old = std::getenv("ASAN_OPTIONS")) asan = std::string(old) + ":" + asan;
      ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    return pid;
  }

 public:
  static int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::string root_;
};

inline std::vector<UserSpec> standard_users() {
  return {
      {"SYSOP", "HOMETOWN", false, "LOCAL"},
      {"JOHN SMITH", "NEW YORK", true, "14400"},
      {"MARY MCDONALD", "SAN JOSE", false, "2400 "},
      {"THE SYSOP", "HOMETOWN", false, "EXIT "},
  };
}

}  // namespace vltest
