// The certificate directory of the store as the two certificate commands
// see it, for their units only: where it is, which of its entries an export
// takes, and the names and paths the import writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "certs/CertificateBundle.h"
#include "certs/CertificateCommands.h"
#include "zorv/qor/StringBase.h"

namespace ws::runtime::sysAdmin::certificates {

// The store's certificate directory, "<store>/server_certs".
zorv::qor::WideString CertificateDirectory();

bool IsDirectory(const zorv::qor::WideString& path);
std::string NarrowPath(const zorv::qor::WideString& path);
// The directory part of path ("." without a slash, "/" for the root).
std::string DirectoryOfPath(const char* path);

// The file name a bundle name gets on disk. A name the character set cannot
// carry would be written with '?' in place of what it lost, so that two
// names could meet in one file: raises PosixError(EILSEQ) instead.
std::string StoreFileNameOnDisk(const zorv::qor::WideString& name);

// A store entry as the listing saw it (lstat).
struct StoreEntry {
  zorv::qor::WideString path;
  zorv::qor::WideString name;
  std::uint64_t size = 0;
};

// An entry the export does not take, and why.
struct LeftOutEntry {
  zorv::qor::WideString name;
  const char* why;
};

// The store's files as the export takes them: "*.key", then "*.cer", each in
// glob's order, regular files only (a symbolic link is looked at, not
// followed). Names that did not survive the conversion to wide text name no
// file and are passed over; the other entries left out go to *leftOut when
// given. Raises what FindFiles raises.
std::vector<StoreEntry> ListStoreFiles(const zorv::qor::WideString& directory,
                                       std::vector<LeftOutEntry>* leftOut);

// Every store file the export takes, read into bundle; each entry left out
// is named in the log.
void AddStoreFiles(CertificateRequest& request, CertificateBundle& bundle,
                   const zorv::qor::WideString& directory);

}  // namespace ws::runtime::sysAdmin::certificates
