// One store file opened for one read. Everything about the file (its
// identity, its bytes, its header) comes from the one open descriptor, so a
// file swapped between a check and a read cannot slip through.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>

// What tells one version of a file from another without reading it. The
// change time is set by the kernel at every write and no ordinary writer can
// set it back, unlike the modification time.
struct FileIdentity
{
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;

  static FileIdentity Of(const struct stat& status);

  bool operator==(const FileIdentity& other) const;
  bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

class StoreFile
{
public:
  StoreFile() = default;
  ~StoreFile();

  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  // Opens path, takes its identity from the open descriptor and a read
  // lease on it: no process may then open the file for writing, or cut it,
  // until the lease is given back, so whatever is read under it is of one
  // version. On failure error says what happened to the file: "deleted",
  // "unreadable (...)", "no longer a regular file", "open for writing by
  // another process" (a writer has it open or mapped). Where the kernel
  // gives no lease (not the file's owner and no CAP_LEASE, a file system
  // without leases), the file is opened without one and only its identity
  // tells a write (see IsUnchanged); GetLeaseError says why.
  bool Open(const std::string& path, std::string& error);

  bool HasLease() const { return leased_; }
  int GetLeaseError() const { return leaseError_; }

  // Lets writers in again, for a file sent as slowly as its client reads:
  // from here only its identity tells a write.
  void ReleaseLease();

  const FileIdentity& GetIdentity() const { return identity_; }

  // A name under which the toolkit opens this very file again, even if the
  // store's path names another file by now or none.
  std::string GetOpenedPath() const;

  // The whole file, as large as it was when opened. False (with error)
  // when it shrank, grew or was written to meanwhile.
  bool ReadAll(std::string& bytes, std::string& error) const;

  // The size bytes at offset, of the version that was opened. False (with
  // error) when the file was cut, grown or written to since it was opened.
  bool ReadRange(uint64_t offset, char* buffer, size_t size, std::string& error) const;

  // False when the file was written to, cut or grown since it was opened,
  // or, under the lease, when a writer has asked to open it meanwhile (the
  // lease is then being broken; the writer waits until it is given back).
  // Without the lease, a write in place can be missed: the kernel moves the
  // change time when a write starts, before its bytes are copied, at most
  // once a clock tick, and never for stores through a shared mapping.
  bool IsUnchanged() const;

private:
  int descriptor_ = -1;
  FileIdentity identity_;
  bool leased_ = false;
  int leaseError_ = 0;  // errno of a lease that could not be taken
};
