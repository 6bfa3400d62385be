#include <microhttpd.h>
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <exception>

#include "platform/host/HostCallbacks.h"
#include "platform/host/HostReply.h"
#include "platform/host/HostServer.h"
#include "platform/host/LogLine.h"
#include "platform/host/RequestScreen.h"
#include "platform/runtime/FormData.h"
#include "zorv/qor/Ascii.h"
#include "zorv/qor/JsonText.h"

// The requests: screening the head, credentials, routing, and the run of a
// plug-in for a request.
namespace ws::platform::runtime {

namespace {

using Clock = std::chrono::steady_clock;

// The threads that serve requests may have started with signals blocked
// (whoever created them); a tool a plug-in starts from here would inherit
// that mask. Cleared once per thread, before its first Run.
void ClearSignalMaskOnce() {
  thread_local bool cleared = false;
  if (cleared) return;
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  cleared = true;
}

MHD_Result CollectFraming(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* head = static_cast<HeadFraming*>(cls);
  if (key == nullptr) return MHD_YES;
  std::string text = value != nullptr ? value : "";
  if (zorv::qor::EqualsNoCaseAscii(key, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
    head->contentLength.push_back(std::move(text));
  } else if (zorv::qor::EqualsNoCaseAscii(key, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
    head->transferEncoding.push_back(std::move(text));
  } else if (zorv::qor::EqualsNoCaseAscii(key, MHD_HTTP_HEADER_HOST)) {
    head->host.push_back(std::move(text));
  } else if (zorv::qor::EqualsNoCaseAscii(key, MHD_HTTP_HEADER_AUTHORIZATION)) {
    head->authorization.push_back(std::move(text));
  }
  return MHD_YES;
}

}  // namespace

// The console's files hold no data: the page that asks for the credentials
// has to load without them.
bool HostServer::ServedWithoutCredentials(std::string_view path) {
  return StaticFiles::IsConsolePath(path);
}

std::optional<Reply> HostServer::CheckCredentials(
    MHD_Connection* connection, const Credentials& credentials,
    std::shared_ptr<const CredentialCache::UserTable>* table) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  const ClientAddress address = ClientAddress::From(info != nullptr ? info->client_addr : nullptr);
  const Clock::time_point now = Clock::now();
  auto throttled = [&](std::chrono::seconds wait) {
    metrics_.CountThrottled();
    Reply r = SimpleReply(429, "Too many failed logins");
    r.headers.emplace_back("Retry-After", std::to_string(wait.count()));
    return r;
  };
  // An address over its budget is refused even credentials that are
  // remembered: otherwise the cache would answer its guesses at full speed.
  if (std::optional<std::chrono::seconds> wait = failures_.RetryAfter(address, now)) {
    return throttled(*wait);
  }
  std::optional<CredentialCache::Verdict> verdict =
      credentials_.Lookup(credentials.user, credentials.password, now);
  std::optional<std::chrono::seconds> refusedFor;
  if (!verdict) {
    verdict = credentials_.Check(credentials.user, credentials.password, now, [&] {
      refusedFor = failures_.Charge(address, now);
      return !refusedFor;
    });
    if (verdict->refused) return throttled(*refusedFor);
    if (verdict->valid && !verdict->remembered) failures_.Refund(address, now);
  }
  if (verdict->remembered) metrics_.CountCacheHit();
  if (!verdict->valid) {
    metrics_.CountAuthFailure();
    return Unauthorized();
  }
  // Its later typos are not lumped in with a flood from elsewhere.
  failures_.Trust(address, now);
  if (table != nullptr) *table = verdict->table;
  return std::nullopt;
}

int HostServer::Begin(MHD_Connection* connection, Exchange& x) {
  // 1. Framing: a head that two parsers could read differently is never
  // served, and the connection is not trusted for another request. The
  // screen saw the raw bytes; libmicrohttpd's reading of them follows.
  if (std::optional<Reply> refused = HostCallbacks::ScreenedOut(connection, x.number)) {
    return HostCallbacks::Respond(connection, x, std::move(*refused), true);
  }
  HeadFraming head;
  head.version = x.version;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectFraming, &head);
  if (std::optional<FramingRefusal> refusal = CheckFraming(head)) {
    return HostCallbacks::Respond(connection, x,
                                  SimpleReply(refusal->status, refusal->reason.c_str()), true);
  }
  // CheckFraming admitted at most 19 digits: the value fits.
  std::uint64_t announced = 0;
  if (!head.contentLength.empty()) {
    announced = std::strtoull(head.contentLength[0].c_str(), nullptr, 10);
  }

  // 2. Cross-site: a browser may carry cached credentials into a request
  // another site's page makes; in this protocol even a GET changes state.
  // First the Host must name this server: a page of another site whose name
  // has been pointed at this address (DNS rebinding) is same-origin with
  // itself as far as the browser can tell, but its Host gives it away. The
  // server's own origins are then those of every name it answers to.
  const char* hostHeader =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  const HostServer::ConnectionState* state = HostCallbacks::StateOf(connection);
  std::vector<std::string> stateless;  // for a connection without state (not expected)
  const std::vector<std::string>& hosts =
      state != nullptr ? state->hosts : (stateless = HostsOf(connection));
  if (hostHeader != nullptr && !IsAllowedHost(hostHeader, hosts)) {
    return HostCallbacks::Respond(connection, x, Misdirected(), true);
  }
  const char* secFetchSite =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Sec-Fetch-Site");
  const char* origin =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ORIGIN);
  // The console's own files are the exception: they hold no data and change
  // nothing, and a link from another site's page may lead to them.
  const bool consoleFile =
      StaticFiles::IsConsolePath(x.path) && (x.method == "GET" || x.method == "HEAD");
  if (!consoleFile &&
      IsCrossSite(secFetchSite, origin,
                  origin != nullptr ? OwnOrigins(Scheme(), hostHeader, listenHost_, hosts)
                                    : std::vector<std::string>(),
                  allowedOrigins_)) {
    return HostCallbacks::RefuseAtHead(connection, x,
                                       SimpleReply(403, "Cross-origin request refused"));
  }

  // 3. A body announced past the limit is refused before anyone reads it.
  if (announced > options_.maxBody) {
    return HostCallbacks::Respond(connection, x, SimpleReply(413, "Request body too large"), true);
  }

  // 4. Credentials, before routing: which services exist is no business of
  // a caller without them.
  const char* authorization =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
  if (authorization != nullptr) {
    x.credentials = ParseBasicAuthorization(authorization);
    std::optional<Reply> refused =
        x.credentials ? CheckCredentials(connection, *x.credentials, &x.table) : Unauthorized();
    if (refused) {
      x.credentials.reset();
      return HostCallbacks::RefuseAtHead(connection, x, std::move(*refused));
    }
    x.user = x.credentials->user;
  } else if (!options_.allowAnonymous && !ServedWithoutCredentials(x.path)) {
    return HostCallbacks::RefuseAtHead(connection, x, Unauthorized());
  }

  // 5. Routing.
  if (StaticFiles::IsConsolePath(x.path)) return ServeConsole(connection, x);
  // The host's own paths answer GET only.
  const bool ownPath = x.path == "/login" || x.path == "/metrics";
  if (ownPath && x.method != "GET") {
    Reply r = SimpleReply(405, "Method not allowed");
    r.headers.emplace_back("Allow", "GET");
    return HostCallbacks::Defer(x, std::move(r));
  }
  if (x.path == "/login") return Login(x);
  if (x.path == "/metrics") return Metrics(x);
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

  // 6. The announced body must fit into what all requests may hold at once;
  // it is reserved now, before a byte of it is read. A chunked body reserves
  // as it grows.
  if (announced > 0) {
    if (!HoldBody(x, announced)) {
      return HostCallbacks::Respond(connection, x,
                                    SimpleReply(503, "Too many request bodies in progress"), true);
    }
    // The body is collected in one buffer of the announced size (at most
    // the limit), not regrown and copied chunk after chunk.
    x.body.reserve(static_cast<std::size_t>(announced));
  }
  return MHD_YES;
}

int HostServer::ServeConsole(MHD_Connection* connection, Exchange& x) {
  if (x.method != "GET" && x.method != "HEAD") {
    Reply r = SimpleReply(405, "Method not allowed");
    r.headers.emplace_back("Allow", "GET, HEAD");
    return HostCallbacks::Defer(x, std::move(r));
  }
  const StaticFile* file = console_.Find(x.path);
  if (file == nullptr) return HostCallbacks::Defer(x, SimpleReply(404, "Not found"));
  Reply r;
  r.headers.emplace_back("ETag", file->etag);
  r.headers.emplace_back("Cache-Control", "no-cache");
  // The page loads nothing from elsewhere and runs no inline script, and no
  // other site may frame it.
  r.headers.emplace_back("Content-Security-Policy",
                         "default-src 'self'; img-src 'self' data: blob:; object-src 'none'; "
                         "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("X-Frame-Options", "DENY");
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  const char* known =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
  if (known != nullptr && file->etag == known) {
    r.status = 304;
    return HostCallbacks::Defer(x, std::move(r));
  }
  r.contentType = file->contentType;
  r.body = file->body;
  return HostCallbacks::Defer(x, std::move(r));
}

int HostServer::Login(Exchange& x) {
  if (!x.credentials || !x.table) return HostCallbacks::Defer(x, Unauthorized());
  std::optional<std::string> salt = x.table->SaltBase64(x.credentials->user);
  if (!salt) return HostCallbacks::Defer(x, Unauthorized());
  Reply r;
  r.contentType = "application/json";
  r.body = "{\"user\":" + zorv::qor::JsonString(x.credentials->user) +
           ",\"salt\":" + zorv::qor::JsonString(*salt) + "}";
  return HostCallbacks::Defer(x, std::move(r));
}

int HostServer::Metrics(Exchange& x) {
  // Credentials are required here even with --allow-anonymous.
  if (!x.credentials) return HostCallbacks::Defer(x, Unauthorized());
  Reply r;
  r.contentType = "text/plain; version=0.0.4; charset=utf-8";
  r.body = metrics_.Render();
  return HostCallbacks::Defer(x, std::move(r));
}

int HostServer::Serve(MHD_Connection* connection, Exchange& x) {
  if (x.phase == ExchangePhase::kTooLarge) {
    return HostCallbacks::Respond(connection, x, SimpleReply(413, "Request body too large"));
  }
  if (x.phase == ExchangePhase::kOverBudget) {
    return HostCallbacks::Respond(connection, x,
                                  SimpleReply(503, "Too many request bodies in progress"));
  }
  std::optional<FormFields> form;
  bool urlEncoded = false;
  if (x.method == "POST") {
    const char* type =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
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

  ClearSignalMaskOnce();
  Reply reply;
  ReplySource source = ReplySource::kHost;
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
      source = ReplySource::kPlugin;
    } else {
      LogLine("error: " + x.service->name + "/" + LogSafe(x.methodName) +
              ": Run raised: " + failure);
      reply = SimpleReply(500, "Internal server error");
    }
  }
  // The body is gone with the request; its share of the budget is free
  // before the reply leaves, so a client that has the reply can count on it.
  held.reset();
  ReleaseBody(x);
  return HostCallbacks::Respond(connection, x, std::move(reply), false, source);
}

}  // namespace ws::platform::runtime
