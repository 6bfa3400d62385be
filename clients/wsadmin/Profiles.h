// Named controllers for wsadmin: an INI file (~/.config/wsadmin/config, or
// under $XDG_CONFIG_HOME) with one section per controller holding its URL,
// user, password file and CA file, chosen by --controller NAME. Reads the
// file once per run; safe on any thread (no shared state).
#pragma once

#include <optional>
#include <string>

#include "clients/wsadmin/Failure.h"

namespace wsadmin {

struct ControllerProfile {
  std::string url;           // "url"
  std::string user;          // "user"
  std::string passwordFile;  // "password-file"
  std::string caFile;        // "ca-file"
};

class ProfileError : public Error {
 public:
  using Error::Error;
};

// $XDG_CONFIG_HOME/wsadmin/config when that is set, else
// $HOME/.config/wsadmin/config; empty when neither variable is set.
std::string DefaultProfilePath();

// The section `name` of the file at path. A path of a file value starting
// with "~/" is taken from $HOME, a relative one from the file's directory.
// When the file does not exist: nullopt, or with required a ProfileError.
// Raises ProfileError, naming the file and what to do, when the file is not
// owned by this user or is writable by group or others (it decides where the
// password goes), cannot be read or parsed, has no section `name` (required
// only; otherwise nullopt), or holds an item other than the four above.
std::optional<ControllerProfile> LoadProfile(const std::string& path, const std::string& name,
                                             bool required);

}  // namespace wsadmin
