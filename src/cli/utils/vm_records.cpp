/*
 * Stores one JSON record per VM under ~/.tavro/vms and reads them back. A record's file name comes
 * from its public id, so saving, loading and removing one VM all meet at VMRecordPath. Records are
 * encoded and decoded through the field visitor in the header, and a decoded record must name a
 * VM. LoadVMRecords gathers every readable record, oldest first, and turns each unreadable file
 * into a problem line instead of failing. FormatUTC, ParseUTC and AgeText share one timestamp
 * format, which CreatedAt uses.
 */
#include "cli/utils/vm_records.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "base/files.hpp"
#include "cli/utils/tavro_dir.hpp"
#include "sdk/models/codec.hpp"
#include "sdk/models/field_codec.hpp"

namespace tavro::cli {
namespace {

// Only files with this ending are read as records; FileNameFor always appends it.
constexpr const char* kRecordSuffix = ".json";
// A record is a few hundred bytes; anything far larger is not one of ours.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;

// Bytes outside this set are encoded. This includes '.', '/' and '%' itself, and encoding '%'
// keeps two different ids from ending up with one file name.
bool PlainByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Not base::PercentEncode: it keeps '.', and a name that began with one would be skipped
// by the listing as a writer's temporary.
std::string FileNameFor(const std::string& publicID) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : publicID) {
    if (PlainByte(c)) {
      out += static_cast<char>(c);
    } else {
      // Each other byte becomes %XY in upper-case hex. A space (0x20) gives "%20" and '/' (0x2F)
      // gives "%2F", so an id can never add a directory level.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + kRecordSuffix;
}

base::Result<VMRecord> DecodeRecord(const std::string& text) {
  auto parsed = sdk::ParseJSON(text);
  if (!parsed) return base::Fail(parsed.error());
  VMRecord record;
  if (auto r = sdk::codec::DecodeJsonValue(*parsed, record, ""); !r) return base::Fail(r.error());
  // The id is what names the file; a record without one could not be saved again, because
  // SaveVMRecord refuses an empty id.
  if (record.PublicID.empty()) return base::Failf("the record names no VM");
  return record;
}

}  // namespace

// Only the four identifiers are carried over; every other field stays as a default-constructed
// Sandbox has it.
sdk::Sandbox VMRecord::AsSandbox() const {
  sdk::Sandbox sandbox;
  sandbox.PublicId = PublicID;
  sandbox.JobGroupId = JobGroupID;
  sandbox.Url = URL;
  sandbox.CorrelationId = CorrelationID;
  return sandbox;
}

VMRecord NewVMRecord(const sdk::Sandbox& sandbox, std::string alias, std::string dataset, std::string service,
                     std::string projectDir, std::optional<std::string> artifactID,
                     std::optional<std::string> version) {
  VMRecord record;
  record.PublicID = sandbox.PublicId;
  record.JobGroupID = sandbox.JobGroupId;
  record.CorrelationID = sandbox.CorrelationId;
  record.URL = sandbox.Url;
  record.Alias = std::move(alias);
  record.Dataset = std::move(dataset);
  record.Service = std::move(service);
  record.ProjectDir = std::move(projectDir);
  record.ArtifactID = std::move(artifactID);
  record.Version = std::move(version);
  // CreatedAt uses FormatUTC's second-precision text, which LoadVMRecords sorts on and AgeText
  // parses.
  record.CreatedAt = FormatUTC(std::chrono::system_clock::now());
  record.State = kVMStateProvisioning;
  return record;
}

std::string VMRecordsDir() { return base::JoinPath(TavroDir(), "vms"); }

std::string VMRecordPath(const std::string& publicID) { return base::JoinPath(VMRecordsDir(), FileNameFor(publicID)); }

base::Result<void> SaveVMRecord(const VMRecord& record) {
  // This is checked first because an empty id would encode to the bare name ".json", which the
  // listing skips as starting with '.'.
  if (record.PublicID.empty()) return base::Failf("failed to record VM: it has no id");
  // MakeTavroDir fails when HOME is unset and makes ~/.tavro private before the vms folder and the
  // record are created inside it.
  if (auto made = MakeTavroDir(); !made) return base::FailWrapped(made.error(), "failed to record VM: {}", made.error());
  if (auto dir = base::MkdirPrivate(VMRecordsDir()); !dir) {
    return base::FailWrapped(dir.error(), "failed to record VM: {}", dir.error());
  }
  std::string text;
  try {
    // Text that is not UTF-8 (a hostile id) is replaced rather than refused: the VM must
    // be recorded whatever the platform called it.
    text = sdk::codec::EncodeJsonValue(record).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } catch (const std::exception& e) {
    // Any exception from encoding or dumping becomes an ordinary failed result instead of escaping
    // to the caller.
    return base::Failf("failed to record VM: {}", e.what());
  }
  // The write is atomic, so a reader never sees half a record; the listing skips the writer's
  // dot-named temporaries.
  if (auto written = base::WritePrivateFileAtomic(VMRecordPath(record.PublicID), text); !written) {
    return base::FailWrapped(written.error(), "failed to record VM: {}", written.error());
  }
  return {};
}

base::Result<void> RemoveVMRecord(const std::string& publicID) {
  if (auto r = base::RequireHome(); !r) return r;
  auto removed = base::RemoveFile(VMRecordPath(publicID));
  // ENOENT counts as success: removing a record twice, or removing one for a VM that was never
  // recorded, is not an error.
  if (!removed && !removed.error().Has(ENOENT)) {
    return base::FailWrapped(removed.error(), "failed to remove the record of VM {}: {}", publicID, removed.error());
  }
  return {};
}

base::Result<VMRecord> LoadVMRecord(const std::string& publicID) {
  if (auto r = base::RequireHome(); !r) return base::Fail(r.error());
  auto text = base::ReadRegularFile(VMRecordPath(publicID), kMaxRecordBytes);
  // The read error passes through unwrapped, so RememberPushedBranch can still find ENOENT in it
  // and tell a missing record from other failures.
  if (!text) return base::Fail(text.error());
  auto record = DecodeRecord(*text);
  if (!record) return base::FailWrapped(record.error(), "{}: {}", VMRecordPath(publicID), record.error());
  return record;
}

VMRecordList LoadVMRecords() {
  VMRecordList out;
  // Without HOME there is no folder to list, and an empty list with no problems is returned.
  if (base::HomeDir().empty()) return out;
  const std::string dir = VMRecordsDir();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    // A missing folder only means nothing was ever recorded; any other failure to open it becomes
    // a problem line.
    if (errno != ENOENT) out.problems.push_back(base::ErrnoError("open " + dir, errno).Message());
    return out;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Temporaries of writers (".name.tmp-…") and anything else that is not a record.
    if (name.starts_with(".") || !name.ends_with(kRecordSuffix)) continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  // Sorting by name first means records with equal CreatedAt keep a fixed order through the stable
  // sort below.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string path = base::JoinPath(dir, name);
    auto text = base::ReadRegularFile(path, kMaxRecordBytes);
    if (!text) {
      // A file that vanished between the listing and the read was removed meanwhile and is skipped
      // silently.
      if (!text.error().Has(ENOENT)) out.problems.push_back(text.error().Message());
      continue;
    }
    auto record = DecodeRecord(*text);
    if (!record) {
      out.problems.push_back(fmt::format("{}: {}", path, record.error()));
      continue;
    }
    out.records.push_back(std::move(*record));
  }
  // The timestamps compare correctly as plain text because the format is fixed-width and runs from
  // year to second; an empty CreatedAt sorts first.
  std::stable_sort(out.records.begin(), out.records.end(),
                   [](const VMRecord& a, const VMRecord& b) { return a.CreatedAt < b.CreatedAt; });
  return out;
}

base::Result<void> RememberPushedBranch(const std::string& publicID, const std::string& branch) {
  auto record = LoadVMRecord(publicID);
  // A VM whose record is already gone is left alone; only other load failures are reported.
  if (!record) return record.error().Has(ENOENT) ? base::Result<void>{} : base::Fail(record.error());
  record->LastPushedBranch = branch;
  return SaveVMRecord(*record);
}

std::string FormatUTC(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // gmtime_r breaks the time down in UTC whatever the local zone is, matching the trailing Z.
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  // With a four-digit year the text is 20 characters, well within 32 bytes.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::optional<std::chrono::system_clock::time_point> ParseUTC(const std::string& text) {
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  // The whole text must match: a partial match or any character after the Z gives nullopt.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC, the inverse of gmtime_r in FormatUTC; mktime would apply the
  // local zone instead.
  const std::time_t secs = ::timegm(&tm);
  if (secs == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(secs);
}

std::string AgeText(const std::string& createdAt, std::chrono::system_clock::time_point now) {
  const auto created = ParseUTC(createdAt);
  if (!created) return "?";
  // A creation time in the future clamps to 0 and shows as "0s".
  const long long s = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now - *created).count());
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m", s / 60);
  // Worked examples: 11100 s is 3 h with 300 s left, which is 5 min, giving "3h 05m". 190000 s is
  // 2 days with 17200 s left, which is 4 h, giving "2d 4h".
  if (s < 86400) return fmt::format("{}h {:02}m", s / 3600, (s % 3600) / 60);
  return fmt::format("{}d {}h", s / 86400, (s % 86400) / 3600);
}

}  // namespace tavro::cli
