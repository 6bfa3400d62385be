/*
 * Fetches or replaces the web-services API key, with the login password as the encryption key in
 * both directions. Getting asks the controller for the sealed key, decrypts it here and prints it.
 * Setting picks the key from the argument or a file, checks its form, seals it and sends it as a
 * query value. Failures of the lower layers are turned into Usage or Refused errors, so that
 * callers see one family of failures.
 */
#include "clients/wsadmin/KeyCommands.h"

#include <cstdint>
#include <string>
#include <vector>

#include "clients/wsadmin/Failure.h"
#include "clients/wsadmin/Replies.h"
#include "clients/wsadmin/Sealing.h"
#include "platform/crypto/RuntimeCipher.h"

namespace wsadmin {

void CmdApiKeyGet(Session& s) {
  // Without a user the key comes encrypted under the runtime's own key,
  // which no client has.
  const Secret& password = s.Password();
  const HttpReply r = s.Method("GetWSAPIKey");
  CryptoPP::SecByteBlock plain;
  if (zorv::platform::crypto::Decrypt(reinterpret_cast<const std::uint8_t*>(password.Text().data()),
                                      password.Text().size(),
                                      reinterpret_cast<const std::uint8_t*>(r.body.data()),
                                      r.body.size(), plain) != zorv::platform::crypto::kDecryptOk) {
    ZORV_THROW(
        Refused("the API key from the controller does not decrypt with this user's password"));
  }
  // The decrypted bytes carry their own length and no terminator, so the string is built from
  // pointer and size.
  const std::string text(reinterpret_cast<const char*>(plain.data()), plain.size());
  if (s.G().json) {
    s.Out() << "{\"key\":" << JsonQuote(text) << "}\n";
  } else {
    s.Out() << text << "\n";
  }
}

void CmdApiKeySet(Session& s, const Args& a) {
  // A key from a file (or "-", standard input) stays off the command line.
  Secret fromFile;
  // Exactly one source must be given: both or neither is a usage error. fromFile is declared
  // outside this block because its text is still needed when the key is sealed.
  if (!a.apiKeyFile.empty()) {
    if (!a.apiKey.empty()) ZORV_THROW(Usage("give the key or --key-file, not both"));
    try {
      fromFile = ReadSecretFile(a.apiKeyFile);
    } catch (const SecretError& e) {
      ZORV_THROW(Refused(e.what()));
    }
  } else if (a.apiKey.empty()) {
    ZORV_THROW(Usage("apikey set needs the key or --key-file"));
  }
  const std::string& key = a.apiKeyFile.empty() ? a.apiKey : fromFile.Text();
  try {
    // Called only for its check, and the parts are dropped: the key is sealed as the text given.
    // This comes before the password is asked for, so a malformed key ends the command early.
    ParseApiKey(key);
  } catch (const ReplyError& e) {
    ZORV_THROW(Usage(e.what()));
  }
  const Secret& password = s.Password();
  const std::vector<std::uint8_t> sealed = zorv::platform::crypto::Encrypt(
      reinterpret_cast<const std::uint8_t*>(password.Text().data()), password.Text().size(),
      reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  // The request is described with the sealed size in place of the value, so the description does
  // not carry the key. On false the command ends before the SetWSAPIKey call.
  if (!s.Send("GET /SysAdmin/SetWSAPIKey?_d=(the key sealed with the login password, " +
                  std::to_string(sealed.size()) + " bytes)",
              "")) {
    return;
  }
  // The sealed bytes are binary and travel in a query string, where '+' and '/' of the standard
  // alphabet could be misread.
  s.Method("SetWSAPIKey", {{"_d", Base64Url(sealed)}});
  if (s.G().json) {
    s.Out() << "{\"set\":true}\n";
  } else {
    s.Note("API key set");
  }
}

}  // namespace wsadmin
