// The sign-in's result pages and the reading of the browser's callback request: functions of text alone,
// kept apart from the sign-in's flow so that the fuzz target of the request reader builds without it.
#include "google_auth/sign_in.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/utf8.h"
#include "google_auth/percent_coding.h"

namespace hv::google_auth {

// Title, message and colour are inserted unescaped, the title twice. Content-Length counts the
// bytes of the UTF-8 body, and Connection: close ends the exchange after this reply.
std::string loopback_html_response(std::string_view status, std::string_view title, std::string_view message,
                                   std::string_view colour) {
  std::string body;
  body += "<!doctype html><html lang=\"vi\"><head><meta charset=\"utf-8\"><title>";
  body += title;
  body +=
      "</title><style>body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "background:#0b0f19;color:#e2e8f0;font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;}"
      ".box{background:#121827;border:1px solid #263147;border-radius:16px;padding:32px 36px;max-width:420px;"
      "text-align:center;box-shadow:0 20px 45px rgba(0,0,0,.45);}h1{margin:0 0 10px;font-size:20px;color:";
  body += colour;
  body +=
      ";}p{margin:0;font-size:14px;line-height:1.5;color:#94a3b8;}</style></head><body><div class=\"box\">"
      "<h1>";
  body += title;
  body += "</h1><p>";
  body += message;
  body += "</p></div></body></html>";
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
      "close\r\n\r\n{}",
      status, body.size(), body);
}

std::string loopback_html_response(const ResultPage& page) {
  return loopback_html_response(page.status, page.title, page.message, page.colour);
}

// Replaces the five characters that are special in HTML text and quoted attributes, e.g. a<b
// becomes a&lt;b. Every other byte, including UTF-8 bytes, passes through unchanged.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string loopback_request_target(std::string_view request) {
  const std::string text = base::to_utf8_lossy(request);
  // Example: "GET /callback?code=c HTTP/1.1\r\n…" gives "/callback?code=c". With no newline the
  // whole request is the line, and the '\r' before the newline is split off as white space.
  const std::string_view line = std::string_view(text).substr(0, text.find('\n'));
  // The second piece between runs of white space (the Unicode property, as the first line is read as text).
  return std::string(base::first_two_tokens(line).second);
}

CallbackQuery parse_callback_target(std::string_view target) {
  CallbackQuery result;
  // 9 is the length of "/callback". A target starting with it is a callback even without '?', in
  // which case the query stays empty; otherwise everything after the first '?' is parsed.
  if (target.size() < 9 || !target.starts_with("/callback")) return result;
  result.is_callback = true;
  const std::size_t mark = target.find('?');
  if (mark != std::string_view::npos) result.query = parse_query_string(target.substr(mark + 1));
  return result;
}

namespace {

// Equal lengths, then every byte compared without stopping at the first difference.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

// The state is checked first, so neither an error nor a code is acted on unless the request
// carries our state. For example, {state=ours, error=access_denied} gives ProviderError with
// "access_denied", and an empty code gives NoCode.
CallbackDecision decide_callback(const std::map<std::string, std::string>& query,
                                 std::string_view own_state) {
  using Kind = CallbackDecision::Kind;
  const auto state = query.find("state");
  if (state == query.end() || !same_secret(state->second, own_state)) return {Kind::StateMismatch, {}};
  if (const auto error = query.find("error"); error != query.end())
    return {Kind::ProviderError, error->second};
  const auto code = query.find("code");
  if (code == query.end() || code->second.empty()) return {Kind::NoCode, {}};
  return {Kind::Code, code->second};
}

}  // namespace hv::google_auth
