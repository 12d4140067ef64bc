#include "run.hpp"

#include <optional>

#include "record.hpp"

namespace portspd {
namespace {

constexpr std::string_view kUsage[] = {
    "Usage:",
    "",
    "PortSpd / Baud to Set / Userinfo.bbs file (as in current nodes config)",
    "        / Com Port Number",
    "",
    "Use this program in replacement of the BBSRUN program for running",
    "FRONTDOOR.",
    "",
    "example: PortSpd 9600 C:\\hostbbs\\userinfo.bbs 1",
    "",
};

// Lines go out at once so that a batch log shows them in order with the BBS's own output.
void put_line(std::ostream& out, std::string_view text) {
  out << text << '\n';
  out.flush();
}

// The file as the user named it (for messages) and as it is opened.
struct Target {
  std::string shown;
  std::string path;
};

class Session {
 public:
  Session(FileService& files, std::ostream& out, Target target)
      : files_(files), out_(out), target_(std::move(target)) {}

  // Up to three tries, one error line per failed try.
  std::optional<int> open_with_tries() {
    for (int attempt = 1; attempt <= kOpenTries; ++attempt) {
      if (attempt > 1) files_.pause_between_tries();
      int handle = -1;
      const int error = files_.open(target_.path, handle);
      if (error == 0) return handle;
      report(error);
    }
    return std::nullopt;
  }

  // Fills the record from the start of the file; bytes past a short file's end stay zero.
  bool read_record(int handle, UserInfoRecord& record) {
    record.fill(0);
    std::size_t got = 0;
    const int error = files_.read_start(handle, record, got);
    if (error != 0) {
      record.fill(0);
      report(error);
      return false;
    }
    return true;
  }

  void write_record(int handle, const UserInfoRecord& record) {
    const int error = files_.write_start(handle, record);
    if (error != 0) report(error);
  }

  void close(int handle) { files_.close(handle); }

  void report(int dos_error) {
    put_line(out_, "Error: " + error_text(dos_error) + " on file [" + target_.shown + "] ");
  }

  void report_missing() { put_line(out_, target_.shown + " is missing!"); }

 private:
  FileService& files_;
  std::ostream& out_;
  Target target_;
};

}  // namespace

std::string error_text(int dos_error) {
  switch (dos_error) {
    case dos::kFileNotFound: return "file not found";
    case dos::kPathNotFound: return "dir not found";
    case dos::kTooManyOpenFiles: return "too many open files";
    case dos::kAccessDenied: return "access denied";
    default: return std::to_string(dos_error);
  }
}

void print_usage(std::ostream& out) {
  for (std::string_view line : kUsage) put_line(out, line);
}

int run(std::span<const std::string_view> args, FileService& files, std::ostream& out,
        std::ostream& diag) {
  if (args.size() < 2) {
    print_usage(out);
    return kExitUsage;
  }
  const std::string_view name = strip_trailing_controls(args[1]);
  if (name.size() > kMaxFileName) {
    diag << "portspd: file name longer than " << kMaxFileName << " characters: [" << name
         << "]\n";
    print_usage(out);
    return kExitUsage;
  }
  Target target = name.empty() ? Target{"Nul", kNullDevice}
                               : Target{std::string(name), std::string(name)};
  if (!files.exists(target.path)) {
    print_usage(out);
    return kExitUsage;
  }
  Session session(files, out, std::move(target));

  UserInfoRecord record{};
  bool have_record = false;
  if (const auto handle = session.open_with_tries()) {
    have_record = session.read_record(*handle, record);
    session.close(*handle);
  } else {
    session.report_missing();
  }

  // The second open writes the record back. A record that was never read is read on this open
  // instead: writing the zeroed record would wipe the other 88 bytes of the caller's data.
  if (const auto handle = session.open_with_tries()) {
    if (!have_record) have_record = session.read_record(*handle, record);
    if (have_record) {
      set_speed(record, args[0]);
      set_port(record, args.size() >= 3 ? std::optional<std::string_view>(args[2])
                                         : std::nullopt);
      session.write_record(*handle, record);
    }
    session.close(*handle);
  }
  return kExitDone;
}

}  // namespace portspd
