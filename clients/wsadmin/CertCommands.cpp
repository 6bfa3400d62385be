/*
 * Carries out the backup, restore and inspect commands, which move a certificate bundle between
 * the controller and a local file or look into one. CmdBackup fetches an envelope, opens it as a
 * check and only then writes the file. CmdRestore and CmdInspect start alike: ReadBackup parses
 * the file, and KeyFor picks the password and salt that its kind of key calls for. The options
 * number selects the parts, 1 for certificates plus 2 for authentication data. File and bundle
 * errors are turned into Usage, Local or Refused failures on the way out.
 */
#include "clients/wsadmin/CertCommands.h"

#include <cstdint>
#include <string>
#include <vector>

#include "clients/wsadmin/BackupFile.h"
#include "clients/wsadmin/BundleContents.h"
#include "clients/wsadmin/Failure.h"
#include "clients/wsadmin/LocalFiles.h"
#include "clients/wsadmin/Sealing.h"
#include "platform/crypto/SystemRandom.h"

namespace wsadmin {
namespace {

constexpr std::size_t kBundleSaltSize = 16;

// With neither flag both parts are meant, so the result is 3 and never 0, a value WriteBackupFile
// refuses. Certificates alone give 1, authentication data alone gives 2.
int BundleOptions(bool certs, bool auth) {
  if (!certs && !auth) return 3;
  return (certs ? 1 : 0) | (auth ? 2 : 0);
}

// A named file wins over the terminal. With confirm the prompt comes twice, which a backup needs
// because a typing slip would key it with a password nobody knows; on restore or inspect a slip
// shows up as a bundle that does not open.
Secret BundlePassword(const std::string& file, bool confirm) {
  try {
    if (!file.empty()) return ReadSecretFile(file);
    if (!CanPrompt()) {
      ZORV_THROW(
          Usage("no bundle password: give --bundle-password-file FILE or run on a terminal (or "
                "use --login-key)"));
    }
    Secret first = PromptSecret("Bundle password: ");
    if (confirm) {
      Secret again = PromptSecret("Bundle password again: ");
      if (again.Text() != first.Text()) ZORV_THROW(Usage("the two bundle passwords differ"));
    }
    return first;
  } catch (const SecretError& e) {
    ZORV_THROW(Usage(e.what()));
  }
}

// The password and salt that open a backup, as `restore` and `inspect` find
// them.
struct BackupKeyMaterial {
  Secret password;
  std::vector<std::uint8_t> salt;
};

// The kind recorded in the backup decides. A backup with a header brings its own salt, while a
// bare bundle has none and takes the session's salt together with the login password.
BackupKeyMaterial KeyFor(Session& s, const BackupFile& backup,
                         const std::string& bundlePasswordFile) {
  BackupKeyMaterial m;
  switch (backup.key) {
    case BackupKey::kBundlePassword:
      m.password = BundlePassword(bundlePasswordFile, false);
      m.salt = backup.salt;
      break;
    case BackupKey::kLoginPassword:
      // The login password of the time of the backup: the current one unless
      // another is given.
      m.password = bundlePasswordFile.empty() ? Secret(s.Password().Text())
                                              : BundlePassword(bundlePasswordFile, false);
      m.salt = backup.salt;
      break;
    case BackupKey::kUnknown:
      if (!bundlePasswordFile.empty()) {
        ZORV_THROW(
            Usage("the file is a bare bundle keyed by the login; --bundle-password-file does not "
                  "apply"));
      }
      m.password = Secret(s.Password().Text());
      m.salt = s.HashSalt();
      break;
  }
  return m;
}

// Catches the base class, so a bundle over the import's limit also ends here as a local failure,
// and a restore stops before sending anything.
Inspection Open(const BackupFile& backup, const BackupKeyMaterial& key) {
  try {
    return InspectBundle(backup.envelope, key.password.Text(), key.salt);
  } catch (const InspectError& e) {
    ZORV_THROW(Local(e.what()));
  }
}

BackupFile ReadBackup(const std::string& path) {
  try {
    return ReadBackupFile(ReadWholeFile(path));
  } catch (const BackupFileError& e) {
    ZORV_THROW(Local(path + ": " + e.what()));
  }
}

// Refuses (unless forced, then warns) a backup the controller's import
// would refuse, before anything is written.
void CheckRestorable(Session& s, const Args& a, const BackupFile& backup,
                     const std::string& password) {
  try {
    InspectBundle(backup.envelope, password, backup.salt);
  } catch (const UnrestorableError& e) {
    // Only the room limit can be forced; a bundle that does not open is refused below whatever
    // a.force says. UnrestorableError derives from InspectError, so its handler has to stay first.
    if (!a.force) {
      // Each part alone may fit where both together do not.
      const std::string apart =
          backup.options == 3 ? " (or back up the parts apart, with --certs and with --auth)" : "";
      ZORV_THROW(Refused(std::string(e.what()) + "; " + a.output +
                         " was not written. For a backup that restores, remove the files the "
                         "certificate store no longer needs from the controller" +
                         apart +
                         " and run the backup again; --force writes this one anyway, though "
                         "the controller cannot restore it"));
    }
    s.Note(std::string("warning: ") + e.what());
  } catch (const InspectError& e) {
    ZORV_THROW(Refused(std::string("the controller's export does not open: ") + e.what()));
  }
}

}  // namespace

void CmdBackup(Session& s, const Args& a) {
  const int options = BundleOptions(a.certs, a.auth);
  const auto [user, saltText] = s.Login();
  const std::vector<std::uint8_t> hashSalt = DecodeStandardBase64(saltText);
  BackupFile backup;
  backup.user = user;
  backup.options = options;
  Fields form{{"options", std::to_string(options)}};
  Secret bundlePassword;
  if (a.loginKey) {
    if (!a.bundlePasswordFile.empty()) {
      ZORV_THROW(Usage("--login-key and --bundle-password-file exclude each other"));
    }
    // With the login key the form carries the options alone, and the login's salt is kept in the
    // header so that the file can be opened later.
    backup.key = BackupKey::kLoginPassword;
    backup.salt = hashSalt;
  } else {
    bundlePassword = BundlePassword(a.bundlePasswordFile, true);
    backup.key = BackupKey::kBundlePassword;
    backup.salt.resize(kBundleSaltSize);
    zorv::platform::crypto::FillRandom(backup.salt.data(), backup.salt.size());
    // The bundle password goes through Seal with the login password before it enters the form. The
    // salt sent beside it is the one recorded in the backup, and the check below opens the reply
    // with that same pair.
    form.emplace_back("k", Base64Url(Seal(s.Password().Text(), hashSalt, bundlePassword.Text())));
    form.emplace_back("s", Base64Url(backup.salt));
  }
  const HttpReply r =
      Session::Checked(s.Client().PostForm("/SysAdmin/GetZorvWebCer", form), "GetZorvWebCer");
  backup.envelope.assign(r.body.begin(), r.body.end());
  // A backup the import would refuse is no backup.
  CheckRestorable(s, a, backup, a.loginKey ? s.Password().Text() : bundlePassword.Text());
  std::vector<std::uint8_t> bytes;
  try {
    bytes = WriteBackupFile(backup);
  } catch (const BackupFileError& e) {
    ZORV_THROW(Refused(e.what()));
  }
  // Comes after the checks, so a refused backup leaves an existing output file as it was.
  WriteFileReplacing(a.output, bytes.data(), bytes.size(), 0600);
  if (s.G().json) {
    s.Out() << "{\"file\":" << JsonQuote(a.output) << ",\"bytes\":" << bytes.size()
            << ",\"options\":" << options
            << ",\"key\":" << (a.loginKey ? "\"login-password\"" : "\"bundle-password\"") << "}\n";
  } else {
    s.Note("wrote " + a.output + " (" + std::to_string(bytes.size()) + " bytes)");
  }
}

void CmdRestore(Session& s, const Args& a) {
  const BackupFile backup = ReadBackup(a.file);
  const BackupKeyMaterial key = KeyFor(s, backup, a.bundlePasswordFile);
  // Opened here first, so that a wrong password is reported as such, and a
  // part the backup lacks is refused, before anything is sent.
  const Inspection inspection = Open(backup, key);
  std::size_t storeFiles = 0;
  for (const InspectedFile& f : inspection.files) storeFiles += f.storeFile ? 1 : 0;
  const bool holdsCerts = storeFiles > 0;
  const bool holdsAuth = !inspection.authObjects.empty();
  // Without --certs or --auth: every part the backup holds.
  const bool certs = a.certs || a.auth ? a.certs : holdsCerts;
  // Naming either part makes the choice explicit: on a backup that holds both, --certs alone gives
  // certs true and auth false, while no flag gives true for both.
  const bool auth = a.certs || a.auth ? a.auth : holdsAuth;
  if (a.certs && !holdsCerts) {
    ZORV_THROW(Usage(a.file + " holds no certificate files: leave out --certs (it holds " +
                     (holdsAuth ? "authentication data only)" : "nothing to restore)")));
  }
  if (a.auth && !holdsAuth) {
    ZORV_THROW(Usage(a.file + " holds no authentication data: leave out --auth (it holds " +
                     std::to_string(storeFiles) + " certificate file(s))"));
  }
  // Can apply only when no flag was given, since a part that was named but is absent has already
  // been refused.
  if (!certs && !auth) ZORV_THROW(Usage(a.file + " holds nothing to restore"));
  const int options = (certs ? 1 : 0) | (auth ? 2 : 0);
  std::string parts = certs ? std::to_string(storeFiles) + " certificate file(s)" : "";
  if (auth) parts += std::string(parts.empty() ? "" : " and ") + "the authentication data";
  s.Confirm("replace the controller's " +
            std::string(certs && auth ? "certificate store and authentication data"
                        : certs       ? "certificate store"
                                      : "authentication data") +
            " with " + parts + " from " + a.file);
  // A false result ends the command with nothing posted. The text passed in states the envelope's
  // size, not its content or a password.
  if (!s.Send("POST /SysAdmin/SetZorvWebCer (options=" + std::to_string(options) + ", " + parts +
                  ", " + std::to_string(backup.envelope.size()) + " bytes sealed)",
              "")) {
    return;
  }
  // The envelope goes out as it was read, including any part that was not asked for; options is
  // what tells the parts apart.
  Fields form{{"options", std::to_string(options)}, {"zipped", Base64Url(backup.envelope)}};
  // A bare bundle is keyed by the login itself and is sent without key fields. Otherwise two salts
  // are in play: hashSalt belongs to the present session and goes into Seal, while key.salt is the
  // one the backup was made with.
  if (backup.key != BackupKey::kUnknown) {
    const std::vector<std::uint8_t> hashSalt = s.HashSalt();
    form.emplace_back("k", Base64Url(Seal(s.Password().Text(), hashSalt, key.password.Text())));
    form.emplace_back("s", Base64Url(key.salt));
  }
  Session::Checked(s.Client().PostForm("/SysAdmin/SetZorvWebCer", form), "SetZorvWebCer");
  if (s.G().json) {
    s.Out() << "{\"file\":" << JsonQuote(a.file) << ",\"options\":" << options
            << ",\"store_files\":" << (certs ? storeFiles : 0)
            << ",\"auth_data\":" << (auth ? "true" : "false") << "}\n";
  } else {
    s.Note("restored from " + a.file + ": " + parts + " sent and installed");
  }
}

void CmdInspect(Session& s, const Args& a) {
  const BackupFile backup = ReadBackup(a.file);
  const BackupKeyMaterial key = KeyFor(s, backup, a.bundlePasswordFile);
  Inspection inspection;
  // Calls InspectBundle directly, because Open would turn UnrestorableError into a failure. Here
  // it is a result to print, followed by a normal return with nothing extracted.
  try {
    inspection = InspectBundle(backup.envelope, key.password.Text(), key.salt);
  } catch (const UnrestorableError& e) {
    // It opens, but cannot be restored: that is the answer.
    if (s.G().json) {
      s.Out() << "{\"restorable\":false,\"reason\":" << JsonQuote(e.what()) << "}\n";
    } else {
      s.Out() << "restorable: no, " << e.what() << "\n";
    }
    return;
  } catch (const InspectError& e) {
    ZORV_THROW(Local(e.what()));
  }
  std::vector<std::string> written;
  // Extraction comes before the listing is printed, so a failed one ends the command without
  // partial output.
  if (!a.extract.empty()) {
    try {
      written = ExtractStoreFiles(inspection, a.extract);
    } catch (const InspectError& e) {
      ZORV_THROW(Refused(e.what()));
    }
  }
  if (s.G().json) {
    // Dropping the opening "{" joins the members of InspectionJson to this one, as in
    // {"restorable":true,"version":256 and so on.
    s.Out() << "{\"restorable\":true," << InspectionJson(inspection).substr(1) << "\n";
    return;
  }
  s.Out() << DescribeInspection(inspection) << "restorable: yes\n";
  for (const std::string& name : written) s.Note("extracted " + a.extract + "/" + name);
}

}  // namespace wsadmin
