// Extracting the members of an open archive on several threads at once: what the launcher's
// install and tolvane-unzip both run. Each member goes through ExtractEntry (every check and
// refusal of the reader applies); the caller says whether the first failure stops the rest.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zip/zip_reader.h"

// How one member ended.
struct ZipMemberOutcome {
  int index = 0;
  ZipStatus status = ZipOk;
  int system_error = 0;  // the system's error number when the failure was on the writing side
  std::string name;      // the stored name; empty when the entry could not be described
};

struct ZipMembersRequest {
  int threads = 1;  // threads at once, this one among them (at least 1)
  // The install's all-or-nothing: no member is started after one has failed. Otherwise every
  // member is tried whatever the others do.
  bool stop_at_first_failure = false;
  const std::atomic<bool>* cancel = nullptr;  // looked at between members
  // Called after each member on the thread that extracted it, possibly on several at once.
  std::function<void(const ZipMemberOutcome&)> on_member;
  ZipWriteObserver* observer = nullptr;  // sees every file member's bytes as they are written
};

struct ZipMembersReport {
  int extracted = 0;  // members written whole
  int failed = 0;     // members refused or failed
  std::optional<ZipMemberOutcome> first_failure;  // the first to fail, in time
};

// Extracts every member of archive below folder_fd.
ZipMembersReport ExtractMembers(const ZipArchive* archive, int folder_fd,
                                const ZipMembersRequest& request);

// The members in the order the workers take them: the largest first, so that the one large
// member every program has does not start last and hold up the end.
std::vector<int> ZipWorkOrder(const ZipArchive* archive);

// The first entry, in directory order, that the directory scan refused; -1 when none is.
int FirstRefusedEntry(const ZipArchive* archive);

// The processors this process may run on (at least 1).
int UsableProcessors();
