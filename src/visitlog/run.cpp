/*
 * Gathers one Caller from two BBS record files, adds the call to the log and the usage history,
 * and rewrites the screens that are due. When the day has changed, yesterday's screen is drawn
 * from the old log before that log is cleared, and the graphs wait until the history has taken in
 * this call. A BBS file that cannot be opened, or a record that cannot be parsed, is reported on
 * the console and leaves the Caller fields unset, and the run goes on. One ScreenWriter serves the
 * whole run, so its screens draw their colours from the same picker.
 */
#include "run.hpp"

#include <vector>

#include "ansi.hpp"
#include "bbs_files.hpp"
#include "clock.hpp"
#include "config.hpp"
#include "data_files.hpp"
#include "dosfile.hpp"
#include "graphs.hpp"
#include "screens.hpp"

namespace visitlog {
namespace {

std::string padded(std::string_view text, std::size_t width) {
  std::string s(text);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

void say(std::FILE* console, const std::string& line) {
  std::fputs(line.c_str(), console);
  std::fputc('\n', console);
}

// Reads the first record of the user-info file. Without it the caller stays unknown: user number
// 0 and no logon time.
void read_userinfo(const Config& cfg, Caller& caller, std::FILE* console) {
  int err = 0;
  File f = File::try_open_read(cfg.userinfo_path, err);
  if (!f.valid()) {
    say(console, "File does not exist");
    return;
  }
  std::vector<std::byte> rec(kUserInfoRecordSize);
  // The buffer is cut to the count read_at returns, so a short file reaches the parser as a short
  // record and not as one filled up with zero bytes.
  rec.resize(f.read_at(0, rec));
  auto info = parse_userinfo(rec);
  if (!info) {
    say(console, "User info record is incomplete");
    return;
  }
  caller.user_number = info->user_number;
  caller.logon_time = info->logon_time;
  caller.logon = parse_logon_time(info->logon_time);
  say(console, "");
  // The cast comes before the subtraction, so user number 0 prints as -1.
  say(console, "User num : " + std::to_string(static_cast<int>(caller.user_number) - 1));
}

// Reads the caller's record from the users file. A user number outside the file leaves the
// caller's name, city and connection empty, as when the file is missing.
void read_user(const Config& cfg, Caller& caller, std::FILE* console) {
  int err = 0;
  File f = File::try_open_read(cfg.users_path, err);
  if (!f.valid()) {
    say(console, "File does not exist");
    return;
  }
  if (caller.user_number == 0) {
    say(console, "User record not found");
    return;
  }
  // User numbers count from 1: number 1 lies at offset 0, number 3 at two record sizes. The test
  // for 0 above has to come first, because 0 - 1 gives no usable offset.
  std::uint64_t offset = static_cast<std::uint64_t>(caller.user_number - 1) * kUserRecordSize;
  std::vector<std::byte> rec(kUserRecordSize);
  rec.resize(f.read_at(offset, rec));
  auto user = parse_user_record(rec);
  if (!user) {
    say(console, "User record not found");
    return;
  }
  say(console, "User : " + user->name);
  say(console, "City : " + user->city);
  apply_user_record(caller, *user);
}

// The day test compares year, month and day each on its own.
bool day_changed(const Date& log, const Date& today) {
  // From 31 January to 1 February the day falls, but the higher month alone makes this true; from
  // December to January the year does it.
  return today.year > log.year || log.month < today.month || log.day < today.day;
}

// Keeps a reference to the configuration, which must outlive it, but its own copy of the moment.
class ScreenWriter {
 public:
  ScreenWriter(const Config& cfg, const Moment& now) : cfg_(cfg), now_(now) {}

  // Reads the log afresh at the call, so the result depends on whether it runs before or after
  // clear and append. The date shown is today's, on yesterday's screen too.
  void caller_screen(const std::string& path, std::string_view day_word, const CallLog& log) {
    CallerScreenInput in;
    in.bbs_name = cfg_.bbs_name;
    in.sysop_name = cfg_.sysop_name;
    in.day_word = day_word;
    in.callers_to_print = cfg_.callers_to_print;
    in.allow_local = cfg_.allow_local;
    in.today = now_.date;
    auto records = log.read_all();
    write_screen(path, render_caller_screen(in, records, colour_pair(picker_.next_frame())));
  }

  void graph(int days, std::string_view period, const std::string& path) {
    GraphSample sample = read_graph_sample(days);
    // The average is taken over the day count that came back with the sample, not over the count
    // asked for.
    BarHeights heights = bar_heights(sample.records, sample.days);
    write_screen(path, render_graph(graph_title(cfg_.bbs_name, period), heights,
                                    colour_pair(picker_.next_frame())));
  }

 private:
  const Config& cfg_;
  Moment now_;
  ColourPicker picker_;
};

}  // namespace

std::string help_text() {
  std::string s;
  auto line = [&s](std::string_view l) {
    s += l;
    s += '\n';
  };
  auto example = [&](std::string_view value, std::string_view what) {
    // Two blanks and 25 columns put the arrow in the same place as in the lines written out by
    // hand; a value longer than 25 would push it right.
    line("  " + padded(value, 25) + "<----- " + std::string(what));
  };
  line(kBanner);
  line("VISITLOG [Guestlog Config File]");
  line("Example:");
  line("");
  line("VISITLOG C:\\Hostbbs\\Visitlog.cfg");
  line("");
  line("Example of Visitlog.cfg:");
  line("");
  line("  C:\\Hostbbs\\Userinfo.BBS  <----- Path and File Name of User Info File ");
  line("  C:\\hostbbs\\data\\users    <----- Path and File name of users File");
  example("The Night Owl BBS", "BBS Name");
  example("John Smith", "Sysop Name");
  example("(not used)", "Reserved Line, Not Used");
  line("  20                       <----- Number of Callers to Print");
  line("  Y                        <----- Allow LOCAL Calls in Guestlog Screen");
  line("  C:\\Hostbbs\\Screen\\Hello2 <----- Path and File Name to Guestlog Today Screen");
  line("  C:\\Hostbbs\\BLT\\BLT4      <----- Path and File Name to Guestlog Yesterday Screen");
  line("  C:\\Hostbbs\\BLT\\BLT5      <----- Path and FIle Name to Daily Graph Screen");
  line("  C:\\Hostbbs\\BLT\\BLT6      <----- Path and File Name to Weekly Graph Screen");
  line("  C:\\Hostbbs\\BLT\\BLT7      <----- Path and File Name to Monthly Graph Screen");
  line("");
  return s;
}

void run(const std::string& config_path, std::FILE* console) {
  const Config cfg = read_config(config_path);

  Caller caller;
  read_userinfo(cfg, caller, console);
  read_user(cfg, caller, console);

  CallLog log = CallLog::open();
  // The clock is read once, so the day test, the minutes and the screens agree even if midnight
  // passes during the run.
  const Moment now = visitlog::now();
  // A log created just now was written today, whatever the file system's clock says.
  const Date log_date = log.created() ? now.date : log.modification_date();
  const bool changed = day_changed(log_date, now.date);

  ScreenWriter screens(cfg, now);
  if (changed) {
    screens.caller_screen(cfg.yesterday_screen, "Yesterday", log);
    log.clear();
  }

  const int minutes = minutes_used(caller.logon, now.hour, now.minute);
  say(console, "Time : " + std::to_string(minutes));

  // Such a call ends the run early: yesterday's screen may have been written and the log cleared,
  // but nothing is appended, and the history, the graphs and today's screen are not touched.
  if (caller.connection == kExitConnection) {
    say(console, "Local Call");
    return;
  }

  // A local call that is not allowed stays out of the log but still counts in the usage history
  // below.
  if (caller.connection != kLocalConnection || cfg.allow_local) log.append(call_record_for(caller, minutes));

  if (caller.logon) {
    UsageCall call;
    call.logon = *caller.logon;
    call.minutes = minutes;
    call.day_changed = changed;
    // Logon at 23 and now 0 means midnight was passed; logon at 22 and now 23 does not.
    call.passed_midnight = now.hour < caller.logon->hour;
    update_usage_history(call, now.date);
  }

  if (changed) {
    screens.graph(1, "Yesterday", cfg.daily_graph);
    if (now.weekday == 1) screens.graph(7, "Last Week", cfg.weekly_graph);
    // The year test is needed because December to January lowers the month number. The day count
    // comes from the log's month, not from today's.
    if (log_date.year < now.date.year || log_date.month < now.date.month) {
      screens.graph(graph_month_length(log_date.month), "Last Month", cfg.monthly_graph);
    }
  }

  // Comes after the append so that the call just ended is on the screen.
  screens.caller_screen(cfg.today_screen, "Today", log);
}

}  // namespace visitlog
