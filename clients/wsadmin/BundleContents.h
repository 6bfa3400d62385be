// Opening an encrypted certificate bundle on the administrator's machine:
// decrypting it with the envelope unit, reading it with the bundle reader,
// listing its files (name, size, modification time, SHA-256) and the
// authentication data it carries, and unpacking the store files into a
// directory. The authentication data objects are kept as opaque bytes.
// Functions keep no state; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clients/wsadmin/Failure.h"

namespace wsadmin {

struct InspectedFile {
  std::string name;  // UTF-8
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime;  // Unix seconds; absent when the bundle has no time
  std::string sha256;                 // lower-case hex
  bool storeFile = false;             // an import would write it
  std::vector<std::uint8_t> data;
};

struct Inspection {
  std::uint32_t version = 0;
  std::vector<InspectedFile> files;
  std::vector<std::uint64_t>
      authObjects;  // sizes of the data objects present (users, groups, permissions)
};

class InspectError : public Error {
 public:
  using Error::Error;
};

// A bundle that opens but that the controller's import would refuse;
// what() names the limit and the bundle's size.
class UnrestorableError : public InspectError {
 public:
  using InspectError::InspectError;
};

// Decrypts envelope[0, length) under password and salt and reads the bundle.
// Raises InspectError "cannot open the bundle: wrong password (or a damaged
// backup)" when the envelope does not decrypt or what it holds is not a
// bundle (a wrong key shows as either), and UnrestorableError when the bundle
// asks for more decompression room than the import allows
// (kMaxContainerRoom).

Inspection InspectBundle(const std::vector<std::uint8_t>& envelope, const std::string& password,
                         const std::vector<std::uint8_t>& salt);

// Writes every store file of the inspection into directory (created when
// missing, mode 0700) with mode 0600 and returns the names written; the
// others are skipped. An existing file is never replaced. Raises
// InspectError when the directory cannot be made or a file cannot be
// written (files written before stay).
std::vector<std::string> ExtractStoreFiles(const Inspection& inspection,
                                           const std::string& directory);

// The inspection as text columns (NAME SIZE MODIFIED SHA256) plus a line on
// the authentication data, and as a JSON object.
std::string DescribeInspection(const Inspection& inspection);
std::string InspectionJson(const Inspection& inspection);

}  // namespace wsadmin
