/*
 * Finds the profile file, checks that it may be relied on, and turns one INI section into a
 * ControllerProfile. LoadProfile works in a fixed order: existence, owner and mode, parsing, the
 * section, its item names, and last the values. The owner and mode checks come before parsing, so
 * a file that fails them contributes no settings. A missing file or section is an error only when
 * the caller requires the profile; the other failures raise in either case.
 */
#include "clients/wsadmin/Profiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "ini/IniText.h"

namespace wsadmin {
namespace {

// An unset variable and an empty one give the same empty string, so callers treat them alike.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// base is empty or ends in '/'. With HOME=/home/u, "~/pw" becomes "/home/u/pw", as substr(1) keeps
// the slash; "ca.pem" with base "/etc/ws/" becomes "/etc/ws/ca.pem". An empty value stays empty,
// so an absent item does not turn into the directory itself.
std::string Resolve(const std::string& value, const std::string& base) {
  if (value.rfind("~/", 0) == 0 && !Env("HOME").empty()) return Env("HOME") + value.substr(1);
  if (value.empty() || value[0] == '/') return value;
  return base + value;
}

}  // namespace

std::string DefaultProfilePath() {
  if (!Env("XDG_CONFIG_HOME").empty()) return Env("XDG_CONFIG_HOME") + "/wsadmin/config";
  if (!Env("HOME").empty()) return Env("HOME") + "/.config/wsadmin/config";
  return "";
}

std::optional<ControllerProfile> LoadProfile(const std::string& path, const std::string& name,
                                             bool required) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    if (!required) return std::nullopt;
    ZORV_THROW(ProfileError("no controller " + name + ": " +
                            (path.empty() ? std::string("no profile file (HOME is not set)")
                                          : path + " does not exist") +
                            "; create it with a [" + name +
                            "] section (see wsadmin(1), PROFILES)"));
  }
  if (st.st_uid != ::geteuid()) {
    ZORV_THROW(ProfileError(path + " belongs to another user: it must be your own file"));
  }
  // Only the write bits count: mode 0644 passes, 0664 is refused.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ZORV_THROW(ProfileError(path +
                            " is writable by others, who could send your password elsewhere: " +
                            "run chmod go-w " + path));
  }
  zorv::ini::IniTextPtr doc(zorv::ini::CreateIniText());
  if (!doc) throw std::bad_alloc();
  if (const int r = zorv::ini::ReadFile(doc.get(), path.c_str()); r != 0) {
    ZORV_THROW(ProfileError("cannot read " + path + " (INI result " + std::to_string(r) + ")"));
  }
  if (zorv::ini::FindSection(doc.get(), name.c_str()) != 1) {
    if (!required) return std::nullopt;
    ZORV_THROW(ProfileError(path + " has no controller [" + name + "]"));
  }
  // Items are numbered from 1, hence the inclusive bound. Unknown names are refused so that a
  // misspelt item is reported rather than silently left out.
  const int items = zorv::ini::CountItems(doc.get(), name.c_str());
  for (int i = 1; i <= items; ++i) {
    const char* item = nullptr;
    if (zorv::ini::ItemNameAt(doc.get(), name.c_str(), static_cast<std::uint32_t>(i), &item) != 1)
      continue;
    const std::string n(item);
    if (n != "url" && n != "user" && n != "password-file" && n != "ca-file") {
      ZORV_THROW(ProfileError(path + " [" + name + "]: unknown item \"" + n +
                              "\" (known: url, user, password-file, ca-file)"));
    }
  }
  // Keeps the trailing slash: "/home/u/ws/config" gives "/home/u/ws/". A path without a slash
  // gives an empty base, which leaves relative values relative to the working directory.
  const std::size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  // An item that is not in the section yields an empty string; a negative result is taken as
  // memory running out.
  auto text = [&](const char* item) {
    const char* value = nullptr;
    const int r = zorv::ini::GetText(doc.get(), name.c_str(), item, &value);
    if (r < 0) throw std::bad_alloc();
    return r == 1 ? std::string(value) : std::string();
  };
  ControllerProfile p;
  p.url = text("url");
  p.user = text("user");
  // Only the two file items are resolved as paths; url and user are taken as written.
  p.passwordFile = Resolve(text("password-file"), base);
  p.caFile = Resolve(text("ca-file"), base);
  return p;
}

}  // namespace wsadmin
