/*
 * Runs the real program as a child process and prepares the files and locks it meets. A run goes
 * through fork and exec, with the child's output and error text collected through two pipes until
 * both close, and only then is the exit status fetched. Locks are held by a separate process that
 * reports over one pipe and waits on another, so a test knows the lock is in place before it
 * starts the program. Failures to set up in the parent are thrown as exceptions, while those in a
 * child can only show through its exit code or a closed pipe.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace portspd_test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp writes the final name over the six X characters, so it needs a writable string of its
  // own.
  std::string tmpl = (fs::temp_directory_path() / "portspd-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Removal needs the owner's rights on the directory, which a test may have taken away. The
  // error_code forms keep the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
  // Directory iteration has no defined order; sorting lets tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Waits on both pipes at once. Reading one to its end first could hang, with the child blocked on
// the other when that is full.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, including a hang-up without data, since the read returning 0 is
      // what marks the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so the closed pipe no longer wakes the loop.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

RunResult run_portspd(const std::vector<std::string>& args, const RunOptions& options) {
  std::vector<char*> argv;
  static char program_name[] = "portspd";
  argv.push_back(program_name);
  // execv wants writable char pointers. These copies own the text and must outlive argv, and
  // building them before the fork keeps allocation out of the child.
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Close-on-exec removes the original pipe ends from the new program; the copies dup2 makes as 1
  // and 2 do not carry the flag and stay open.
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // Without root there is nothing to drop, so the option then has no effect.
  const bool drop = options.drop_root && ::geteuid() == 0;
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // A failed preparation exits with 126 and a failed execv with 127, so both reach the test as
    // an exit code.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    // Without these two capabilities root obeys permission bits like anyone else; dropping them
    // from the bounding set keeps them out of the program that execv starts.
    if (drop && (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                 ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
      ::_exit(126);
    ::execv(PORTSPD_PATH, argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult result;
  // Comes before waitpid, because a child stuck on a full pipe would never exit. It ends only
  // because the parent has closed its own write ends.
  drain(out_pipe[0], err_pipe[0], result.out, result.err);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal leaves exit_code at -1.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

// Returns once the child has either sent a byte, which it does only after locking, or exited. The
// caller must check holding().
LockHolder::LockHolder(const std::string& path, int operation) {
  int ready[2], release[2];
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const int fd = ::open(path.c_str(), O_RDONLY);
    // With LOCK_NB a lock that is taken ends the child at once instead of hanging the constructor.
    if (fd < 0 || ::flock(fd, operation | LOCK_NB) != 0) ::_exit(1);
    const char byte = 'L';
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    char sink;
    // Blocks until the parent closes its end of the release pipe, which makes the read return 0.
    while (::read(release[0], &sink, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);  // the lock goes with the process
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_fd_ = release[1];
  char byte = 0;
  ssize_t n;
  while ((n = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  // A child that failed closes the pipe without writing, so the read gives 0 rather than 1.
  holding_ = (n == 1);
}

// Closing the pipe lets the child go, and waiting for it means that the lock is gone when the
// destructor returns.
LockHolder::~LockHolder() {
  if (release_fd_ >= 0) ::close(release_fd_);
  if (pid_ > 0) {
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes patterned(std::size_t size) {
  Bytes data(size);
  // Values run from 65 to 244. As 37 and 180 share no factor, they repeat only after 180 bytes, so
  // the bytes of a 93-byte record all differ.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(0x41 + (i * 37) % 180);
  return data;
}

std::string usage_text() {
  return "Usage:\n"
         "\n"
         "PortSpd / Baud to Set / Userinfo.bbs file (as in current nodes config)\n"
         "        / Com Port Number\n"
         "\n"
         "Use this program in replacement of the BBSRUN program for running\n"
         "FRONTDOOR.\n"
         "\n"
         "example: PortSpd 9600 C:\\hostbbs\\userinfo.bbs 1\n"
         "\n";
}

}  // namespace portspd_test
