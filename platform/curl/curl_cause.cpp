#include "platform/curl/curl_cause.hpp"

#include "platform/curl/system_proxy.hpp"

namespace tarvel {
namespace {

constexpr long kProxyAuthenticationRequired = 407;

FailureCause::Kind kind_of(CURLcode code) {
  using Kind = FailureCause::Kind;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Kind::name_not_resolved;
    case CURLE_COULDNT_CONNECT:
      return Kind::connection_refused;
    case CURLE_OPERATION_TIMEDOUT:
      return Kind::timed_out;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return Kind::connection_broken;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Kind::not_http;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return Kind::secure_connection;
    case CURLE_URL_MALFORMAT:
      return Kind::not_web_address;
    case CURLE_FILESIZE_EXCEEDED:
      return Kind::too_large;
    default:
      return Kind::other;
  }
}

}  // namespace

FailureCause transfer_cause(CURLcode code) {
  return {.kind = kind_of(code),
          .detail = "curl " + std::to_string(static_cast<int>(code)) + ": " +
                    curl_easy_strerror(code)};
}

FailureCause proxy_refusal(const std::string& proxy) {
  const std::string where = without_credentials(proxy);
  const bool gave_credentials = where != proxy;
  return {.kind = FailureCause::Kind::proxy,
          .status = kProxyAuthenticationRequired,
          .detail = gave_credentials
                        ? "the proxy " + where + " refused the credentials written in its address"
                        : "the proxy " + where +
                              " asks for credentials: write them in its address, as in "
                              "http://user:password@host:port"};
}

}  // namespace tarvel
