#include "platform/runtime/HostServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>

#include "platform/runtime/BasicAuth.h"
#include "platform/runtime/FormData.h"
#include "platform/runtime/JsonText.h"
#include "platform/runtime/Request.h"
#include "platform/users/UserTable.h"
#include "zorv/qor/osdep/SystemRoot.h"

namespace ws::platform::runtime {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}

// Printable ASCII stays, everything else becomes %XX, so that a request
// cannot forge log lines.
std::string LogSafe(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

bool IsTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Headers the host writes itself; a plug-in cannot replace them.
bool IsReservedHeader(std::string_view name) {
  for (const char* reserved : {"Content-Length", "Content-Type", "Transfer-Encoding",
                               "Connection", "Date"}) {
    if (strcasecmp(std::string(name).c_str(), reserved) == 0) return true;
  }
  return false;
}

void MhdLogger(void*, const char* format, va_list args) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, format, args);
  std::string line = buf;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  LogLine("http: " + line);
}

}  // namespace

void LogLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(LogMutex());
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

struct HostServer::Exchange {
  HostServer* server = nullptr;
  std::string path;   // raw, still URL-encoded, without the query
  std::string query;  // raw text after '?'
  std::string method;
  Clock::time_point start = Clock::now();
  bool begun = false;
  bool replied = false;
  bool tooLarge = false;
  const MountedService* service = nullptr;
  std::string methodName;  // decoded last path segment
  std::optional<Credentials> credentials;
  std::string body;
  // A reply decided before the body arrived; sent once the body has been
  // read (and dropped), so that the connection can stay open.
  std::optional<Reply> pending;
};

struct HostCallbacks {
  static void* OnUri(void* cls, const char* uri, MHD_Connection*) {
    auto* server = static_cast<HostServer*>(cls);
    auto* x = new HostServer::Exchange;
    x->server = server;
    std::string_view raw = uri != nullptr ? uri : "";
    std::size_t q = raw.find('?');
    x->path = std::string(raw.substr(0, q));
    if (q != std::string_view::npos) x->query = std::string(raw.substr(q + 1));
    std::lock_guard<std::mutex> lock(server->activeMutex_);
    ++server->active_;
    return x;
  }

  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char*,
                              const char* method, const char*, const char* uploadData,
                              std::size_t* uploadDataSize, void** context) {
    auto* server = static_cast<HostServer*>(cls);
    auto* x = static_cast<HostServer::Exchange*>(*context);
    if (x == nullptr) return MHD_NO;
    if (!x->begun) {
      x->begun = true;
      x->method = method != nullptr ? method : "";
      return static_cast<MHD_Result>(server->Begin(connection, *x));
    }
    if (*uploadDataSize > 0) {
      if (!x->tooLarge && !x->pending) {
        if (x->body.size() + *uploadDataSize > server->options_.maxBody) {
          x->tooLarge = true;
          std::string().swap(x->body);
        } else {
          x->body.append(uploadData, *uploadDataSize);
        }
      }
      *uploadDataSize = 0;
      return MHD_YES;
    }
    if (x->replied) return MHD_YES;
    if (x->pending) {
      return static_cast<MHD_Result>(Respond(connection, *x, std::move(*x->pending)));
    }
    return static_cast<MHD_Result>(server->Serve(connection, *x));
  }

  static void OnCompleted(void* cls, MHD_Connection*, void** context,
                          MHD_RequestTerminationCode) {
    auto* server = static_cast<HostServer*>(cls);
    auto* x = static_cast<HostServer::Exchange*>(*context);
    *context = nullptr;
    if (x == nullptr) return;
    delete x;
    std::lock_guard<std::mutex> lock(server->activeMutex_);
    --server->active_;
    server->activeChanged_.notify_all();
  }

  static int Defer(HostServer::Exchange& x, Reply reply) {
    x.pending = std::move(reply);
    return MHD_YES;
  }

  // Sends reply and writes the access-log line.
  static int Respond(MHD_Connection* connection, HostServer::Exchange& x, Reply reply) {
    x.replied = true;
    if (reply.status < 100 || reply.status > 599) {
      LogLine("error: " + LogSafe(x.path) + ": invalid HTTP status " +
              std::to_string(reply.status) + "; answering 500");
      reply = Reply{};
      reply.status = 500;
      reply.headers.emplace_back("Reason-Phrase", "Internal server error");
    }
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.body.size(), reply.body.empty() ? nullptr : reply.body.data(),
        MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    for (auto& [name, value] : reply.headers) {
      bool validName = !name.empty();
      for (char c : name) validName = validName && IsTokenChar(c);
      if (!validName || IsReservedHeader(name)) {
        LogLine("warning: " + LogSafe(x.path) + ": header '" + LogSafe(name) + "' dropped");
        continue;
      }
      for (char& c : value) {
        if (c == '\r' || c == '\n') c = ' ';
      }
      MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    if (!reply.contentType.empty()) {
      for (char& c : reply.contentType) {
        if (c == '\r' || c == '\n') c = ' ';
      }
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    }
    MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    MHD_destroy_response(response);

    double ms = std::chrono::duration<double, std::milli>(Clock::now() - x.start).count();
    char tail[96];
    std::snprintf(tail, sizeof tail, " %d %zu %.3fms", reply.status, reply.body.size(), ms);
    LogLine("access: " + LogSafe(x.method) + " " + LogSafe(x.path) + tail);
    return queued;
  }
};

namespace {

Reply SimpleReply(int status, const char* reason = nullptr) {
  Reply r;
  r.status = status;
  if (reason != nullptr) r.headers.emplace_back("Reason-Phrase", reason);
  return r;
}

Reply Unauthorized() {
  Reply r = SimpleReply(401, "Unauthorized");
  r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"SysAdmin\"");
  return r;
}

std::string UserDataDir() { return zorv::qor::osdep::AuthLibraryDir() + "/data"; }

}  // namespace

HostServer::HostServer(const HostOptions& options, std::vector<MountedService> services,
                       ws::zorvws::SysAdminManager& manager)
    : options_(options), services_(std::move(services)), manager_(manager) {}

HostServer::~HostServer() {
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

void HostServer::InitPlugins() {
  RunGateClosed closed(lifecycle_);
  for (MountedService& s : services_) {
    try {
      s.plugin->Init();
    } catch (const std::exception& e) {
      LogLine("error: " + s.name + ": Init raised: " + e.what());
    } catch (...) {
      LogLine("error: " + s.name + ": Init raised an unknown exception");
    }
    try {
      s.plugin->SetManager(&manager_);
    } catch (const std::exception& e) {
      LogLine("error: " + s.name + ": SetSysAdminManager raised: " + e.what());
    } catch (...) {
      LogLine("error: " + s.name + ": SetSysAdminManager raised an unknown exception");
    }
  }
}

void HostServer::Start() {
  InitPlugins();

  sockaddr_storage address{};
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG;
  if (options_.address.find(':') != std::string::npos) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(options_.port);
    inet_pton(AF_INET6, options_.address.c_str(), &a6->sin6_addr);
    flags |= MHD_USE_IPv6;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(options_.port);
    inet_pton(AF_INET, options_.address.c_str(), &a4->sin_addr);
  }
  flags |= MHD_USE_POLL;

  auto uriCallback = &HostCallbacks::OnUri;
  auto completedCallback = &HostCallbacks::OnCompleted;
  auto logger = &MhdLogger;
  std::vector<MHD_OptionItem> items = {
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(logger), nullptr},
      {MHD_OPTION_SOCK_ADDR, 0, &address},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(uriCallback), this},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(completedCallback), this},
      {MHD_OPTION_CONNECTION_TIMEOUT, 60, nullptr},
  };
  // With one thread the daemon's own polling thread serves the requests.
  if (options_.threads > 1) {
    items.push_back({MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(options_.threads), nullptr});
  }
  items.push_back({MHD_OPTION_END, 0, nullptr});
  daemon_ = MHD_start_daemon(flags, options_.port, nullptr, nullptr, &HostCallbacks::OnRequest,
                             this, MHD_OPTION_ARRAY, items.data(), MHD_OPTION_END);
  if (daemon_ == nullptr) {
    throw std::runtime_error("cannot listen on " + options_.address + ":" +
                             std::to_string(options_.port));
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr ? info->port : options_.port;
}

void HostServer::Reinit() {
  LogLine("reloading: calling Init of every service again");
  InitPlugins();
  // Tests wait for this line before they use the reloaded services.
  LogLine("reloaded");
}

void HostServer::Stop(int drainSeconds) {
  if (daemon_ == nullptr) return;
  MHD_socket listener = MHD_quiesce_daemon(daemon_);
  if (listener != MHD_INVALID_SOCKET) close(listener);
  {
    std::unique_lock<std::mutex> lock(activeMutex_);
    if (!activeChanged_.wait_for(lock, std::chrono::seconds(drainSeconds),
                                 [this] { return active_ == 0; })) {
      LogLine("warning: " + std::to_string(active_) + " request(s) still running at shutdown");
    }
  }
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  RunGateClosed closed(lifecycle_);
  for (MountedService& s : services_) {
    try {
      s.plugin->Finalize();
    } catch (const std::exception& e) {
      LogLine("error: " + s.name + ": Finalize raised: " + e.what());
    } catch (...) {
      LogLine("error: " + s.name + ": Finalize raised an unknown exception");
    }
  }
}

bool HostServer::CheckCredentials(const std::string& user, const std::string& password) const {
  try {
    zorv::platform::users::UserTable table = zorv::platform::users::UserTable::Load(UserDataDir());
    return table.CheckPassword(user, password);
  } catch (const std::exception& e) {
    LogLine(std::string("error: user table: ") + e.what());
    return false;
  }
}

int HostServer::Begin(MHD_Connection* connection, Exchange& x) {
  if (x.path == "/login") {
    if (x.method != "GET") {
      Reply r = SimpleReply(405, "Method not allowed");
      r.headers.emplace_back("Allow", "GET");
      return HostCallbacks::Defer(x, std::move(r));
    }
    return Login(connection, x);
  }

  // /<Service>/.../<Method>
  std::string_view path = x.path;
  std::size_t serviceEnd = path.size() > 1 ? path.find('/', 1) : std::string_view::npos;
  std::string_view serviceName;
  std::string_view lastSegment;
  if (!path.empty() && path.front() == '/' && serviceEnd != std::string_view::npos) {
    serviceName = path.substr(1, serviceEnd - 1);
    lastSegment = path.substr(path.rfind('/') + 1);
  }
  std::string service = UrlDecode(serviceName, false);
  for (const MountedService& s : services_) {
    if (!serviceName.empty() && s.name == service) x.service = &s;
  }
  if (x.service == nullptr || lastSegment.empty()) {
    return HostCallbacks::Defer(x, SimpleReply(404, "Not found"));
  }
  x.methodName = UrlDecode(lastSegment, false);

  if (x.method != "GET" && x.method != "POST") {
    Reply r = SimpleReply(405, "Method not allowed");
    r.headers.emplace_back("Allow", "GET, POST");
    return HostCallbacks::Defer(x, std::move(r));
  }

  const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                   MHD_HTTP_HEADER_CONTENT_LENGTH);
  unsigned long long announced = 0;
  if (length != nullptr) {
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(length, &end, 10);
    if (errno == 0 && end != length && n > options_.maxBody) {
      // Answered at once: reading the body first would be wasted.
      return HostCallbacks::Respond(connection, x,
                                    SimpleReply(413, "Request body too large"));
    }
    if (errno == 0 && end != length) announced = n;
  }

  const char* authorization = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                          MHD_HTTP_HEADER_AUTHORIZATION);
  if (authorization != nullptr) {
    x.credentials = ParseBasicAuthorization(authorization);
    if (!x.credentials || !CheckCredentials(x.credentials->user, x.credentials->password)) {
      x.credentials.reset();
      return HostCallbacks::Defer(x, Unauthorized());
    }
  } else if (!options_.allowAnonymous) {
    return HostCallbacks::Defer(x, Unauthorized());
  }
  // The body is collected in one buffer of the announced size (at most the
  // limit), not regrown and copied chunk after chunk.
  if (announced > 0) x.body.reserve(static_cast<std::size_t>(announced));
  return MHD_YES;
}

int HostServer::Login(MHD_Connection* connection, Exchange& x) {
  const char* authorization = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                          MHD_HTTP_HEADER_AUTHORIZATION);
  std::optional<Credentials> credentials;
  if (authorization != nullptr) credentials = ParseBasicAuthorization(authorization);
  if (!credentials) return HostCallbacks::Defer(x, Unauthorized());
  std::optional<std::string> salt;
  try {
    zorv::platform::users::UserTable table = zorv::platform::users::UserTable::Load(UserDataDir());
    if (table.CheckPassword(credentials->user, credentials->password)) {
      salt = table.SaltBase64(credentials->user);
    }
  } catch (const std::exception& e) {
    LogLine(std::string("error: user table: ") + e.what());
  }
  if (!salt) return HostCallbacks::Defer(x, Unauthorized());
  Reply r;
  r.contentType = "application/json";
  r.body = "{\"user\":" + JsonString(credentials->user) + ",\"salt\":" + JsonString(*salt) + "}";
  return HostCallbacks::Defer(x, std::move(r));
}

int HostServer::Serve(MHD_Connection* connection, Exchange& x) {
  if (x.tooLarge) {
    return HostCallbacks::Respond(connection, x, SimpleReply(413, "Request body too large"));
  }
  std::optional<FormFields> form;
  bool urlEncoded = false;
  if (x.method == "POST") {
    const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                   MHD_HTTP_HEADER_CONTENT_TYPE);
    if (type != nullptr) {
      if (IsUrlEncodedForm(type)) {
        urlEncoded = true;
      } else if (std::optional<std::string> boundary = MultipartBoundary(type)) {
        form = ParseMultipart(x.body, *boundary);
      }
    }
  }
  // A URL-encoded form is split once; its values are decoded from the body
  // only when the plug-in reads them.
  std::optional<Request> held;
  if (urlEncoded) {
    held.emplace(x.service->descriptor, x.methodName, ParseUrlEncoded(x.query), UrlEncodedBody{},
                 std::move(x.body));
  } else {
    held.emplace(x.service->descriptor, x.methodName, ParseUrlEncoded(x.query), std::move(form),
                 std::move(x.body));
  }
  Request& request = *held;
  if (x.credentials) request.SetUser(x.credentials->user, x.credentials->password);
  x.credentials.reset();

  Reply reply;
  {
    RunGateScope inside(lifecycle_);
    ConnectionScope scope(request);
    std::string failure;
    try {
      x.service->plugin->Run(&request, scope.Id());
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    if (failure.empty()) {
      reply = request.TakeReply();
    } else {
      LogLine("error: " + x.service->name + "/" + LogSafe(x.methodName) + ": Run raised: " +
              failure);
      reply = SimpleReply(500, "Internal server error");
    }
  }
  return HostCallbacks::Respond(connection, x, std::move(reply));
}

}  // namespace ws::platform::runtime
