#include "core/journal_file.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "core/fd_io.hpp"
#include "core/redaction.hpp"
#include "unique_fd.hpp"

namespace zarnik {
namespace {

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Reads one line object: the four fields must each appear exactly once at the top level, with
// the right types; other members, whatever their value, are ignored.
class LineHandler {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  enum Field { kTimestamp, kCategory, kLevel, kEvent, kOther };

  std::uint64_t timestamp = 0;
  std::string strings[3];  // category, level, event
  int seen[4] = {0, 0, 0, 0};

  bool complete() const { return seen[0] == 1 && seen[1] == 1 && seen[2] == 1 && seen[3] == 1; }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code& ec) {
    if (depth_ == 0 && started_) return fail(ec);  // a second top-level value
    if (depth_ == 1 && field_ != kOther) return fail(ec);
    started_ = true;
    ++depth_;
    return true;
  }
  bool on_object_end(std::size_t, boost::system::error_code&) {
    --depth_;
    return true;
  }
  bool on_array_begin(boost::system::error_code& ec) {
    if (depth_ == 0 || (depth_ == 1 && field_ != kOther)) return fail(ec);
    ++depth_;
    return true;
  }
  bool on_array_end(std::size_t, boost::system::error_code&) {
    --depth_;
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    if (depth_ == 1) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
    if (depth_ != 1) return true;
    key_.append(s.data(), s.size());
    field_ = key_ == "timestamp_ms" ? kTimestamp
             : key_ == "category"   ? kCategory
             : key_ == "level"      ? kLevel
             : key_ == "event"      ? kEvent
                                    : kOther;
    key_.clear();
    if (field_ != kOther && ++seen[field_] > 1) return fail(ec);
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
    if (depth_ != 1) return true;
    if (field_ == kTimestamp) return fail(ec);
    if (field_ != kOther) strings[field_ - 1].append(s.data(), s.size());
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t n, boost::system::error_code& ec) {
    return on_string_part(s, n, ec);
  }
  bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t v, boost::json::string_view, boost::system::error_code& ec) {
    if (depth_ != 1 || field_ == kOther) return true;
    if (field_ != kTimestamp || v < 0) return fail(ec);
    timestamp = static_cast<std::uint64_t>(v);
    return true;
  }
  bool on_uint64(std::uint64_t v, boost::json::string_view, boost::system::error_code& ec) {
    if (depth_ != 1 || field_ == kOther) return true;
    if (field_ != kTimestamp) return fail(ec);
    timestamp = v;
    return true;
  }
  bool on_double(double, boost::json::string_view, boost::system::error_code& ec) {
    return scalar(ec);
  }
  bool on_bool(bool, boost::system::error_code& ec) { return scalar(ec); }
  bool on_null(boost::system::error_code& ec) { return scalar(ec); }
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

 private:
  bool fail(boost::system::error_code& ec) {
    ec = boost::json::error::syntax;
    return false;
  }
  // A value of another type is fine for an unknown member only; never a top-level document.
  bool scalar(boost::system::error_code& ec) {
    if (depth_ == 0 || (depth_ == 1 && field_ != kOther)) return fail(ec);
    return true;
  }

  int depth_ = 0;
  bool started_ = false;
  Field field_ = kOther;
  std::string key_;
};

std::string_view read_back_level(std::string_view level) {
  if (level == "error") return "error";
  if (level == "warn" || level == "warning") return "warn";
  return "info";
}

// Examines a directory entry without following a symbolic link.
enum class Kind { kAbsent, kRegular, kOther, kError };
Kind entry_kind(int dirfd, const char* name, struct stat* st = nullptr) {
  struct stat local{};
  struct stat* s = st ? st : &local;
  if (::fstatat(dirfd, name, s, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Kind::kAbsent : Kind::kError;
  }
  return S_ISREG(s->st_mode) ? Kind::kRegular : Kind::kOther;
}

// The file rule for deletion: absent is fine, a regular file is removed, anything else fails.
bool remove_regular(int dirfd, const char* name) {
  switch (entry_kind(dirfd, name)) {
    case Kind::kAbsent: return true;
    case Kind::kRegular: return ::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT;
    default: return false;
  }
}

// Opens the journal folder without following a symbolic link in its last component; creates
// it alone (mode 0700) when absent. Its parents are never created.
UniqueFd open_journal_folder(const std::filesystem::path& folder, bool create) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd || errno != ENOENT || !create) return fd;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return UniqueFd();
  }
  return UniqueFd();
}

// Opens journal.jsonl for appending (mode 0600 when created), refusing anything that is not a
// regular file; O_NONBLOCK keeps a planted FIFO from blocking the writer. Readable too, so the
// append can look at the last byte.
UniqueFd open_current(int dirfd, struct stat& st) {
  UniqueFd fd(::openat(dirfd, kJournalFile,
                 O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return fd;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  return fd;
}

// Whether a file of `size` bytes ends inside a line: a write was cut short (a full disk), and a
// line appended now would be glued to the cut one. Nothing when its last byte cannot be read.
std::optional<bool> ends_inside_line(int fd, std::uint64_t size) {
  if (size == 0) return false;
  char last = 0;
  ssize_t n;
  do n = ::pread(fd, &last, 1, static_cast<off_t>(size - 1));
  while (n < 0 && errno == EINTR);
  if (n != 1) return std::nullopt;
  return last != '\n';
}

bool append_line(int dirfd, const std::string& line) {
  struct stat st{};
  UniqueFd fd = open_current(dirfd, st);
  if (!fd) return false;
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kJournalFileLimit) {
    // Not one of ours: start it over rather than rotate it.
    if (::ftruncate(fd.get(), 0) != 0) return false;
    size = 0;
  }
  std::optional<bool> cut = ends_inside_line(fd.get(), size);
  if (!cut) return false;
  // The line feed that ends a cut line counts against the limit like the line itself.
  if (size > 0 && size + (*cut ? 1 : 0) + line.size() > kJournalFileLimit) {
    fd.reset();
    if (!remove_regular(dirfd, kJournalPreviousFile)) return false;
    if (::renameat(dirfd, kJournalFile, dirfd, kJournalPreviousFile) != 0) return false;
    fd = open_current(dirfd, st);
    if (!fd) return false;
    cut = ends_inside_line(fd.get(), static_cast<std::uint64_t>(st.st_size));
    if (!cut) return false;
  }
  return write_all(fd.get(), *cut ? "\n" + line : line);
}

// Reads a whole journal file of at most the file limit; nothing when it cannot or must not.
std::optional<std::string> read_journal_file(int dirfd, const char* name) {
  UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > kJournalFileLimit) return std::nullopt;
  std::string data(kJournalFileLimit + 1, '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kJournalFileLimit) return std::nullopt;
  data.resize(got);
  return data;
}

}  // namespace

std::string journal_line(const Entry& entry) {
  std::string out;
  out.reserve(entry.event.size() + 96);
  out += "{\"timestamp_ms\":";
  out += std::to_string(entry.timestamp_ms);
  out += ",\"category\":";
  append_json_string(out, entry.category);
  out += ",\"level\":";
  append_json_string(out, entry.level);
  out += ",\"event\":";
  append_json_string(out, entry.event);
  out += "}\n";
  return out;
}

std::optional<Entry> parse_journal_line(std::string_view line) {
  if (line.size() > kJournalLineLimit) return std::nullopt;
  boost::json::parse_options options;
  options.max_depth = 128;
  boost::json::basic_parser<LineHandler> parser(options);
  boost::system::error_code ec;
  const std::size_t used = parser.write_some(false, line.data(), line.size(), ec);
  if (ec || used != line.size()) return std::nullopt;
  const LineHandler& h = parser.handler();
  if (!h.complete()) return std::nullopt;
  Entry e;
  e.timestamp_ms = h.timestamp;
  e.category = normalize_category(h.strings[0]);
  e.level = read_back_level(h.strings[1]);
  e.event = redact_message(h.strings[2]);
  return e;
}

std::vector<Entry> journal_read_back(const std::filesystem::path& folder) {
  std::deque<Entry> out;
  UniqueFd dir = open_journal_folder(folder, false);
  if (!dir) return {};
  for (const char* name : {kJournalPreviousFile, kJournalFile}) {
    const std::optional<std::string> data = read_journal_file(dir.get(), name);
    if (!data) continue;
    std::string_view rest = *data;
    while (true) {
      const std::size_t nl = rest.find('\n');
      if (auto e = parse_journal_line(rest.substr(0, nl))) {
        out.push_back(std::move(*e));
        if (out.size() > kJournalCapacity) out.pop_front();
      }
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return {std::make_move_iterator(out.begin()), std::make_move_iterator(out.end())};
}

bool journal_writer_pass(JournalStore& store, JournalWriterState& state) {
  const JournalStore::Unwritten work =
      store.take_unwritten(state.written_mark, state.seen_clear_count);
  const auto finish = [&](bool ok) {
    store.finish_pass(ok, work.change_count);
    return ok;
  };

  UniqueFd dir = open_journal_folder(state.folder, true);
  if (!dir) return finish(false);  // missing parent, a symbolic link or not a directory

  if (work.clear_count != state.seen_clear_count) {
    if (!remove_regular(dir.get(), kJournalFile)) return finish(false);
    if (!remove_regular(dir.get(), kJournalPreviousFile)) return finish(false);
    // Both files are gone: a failure below must not delete again what it already wrote.
    state.seen_clear_count = work.clear_count;
  }

  for (const JournalEntry& je : work.entries) {
    if (!append_line(dir.get(), journal_line(*je.entry))) return finish(false);
    // Marked line by line, so a retry after a failure never writes a line twice.
    state.written_mark = je.sequence;
  }
  return finish(true);
}

}  // namespace zarnik
