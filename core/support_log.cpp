#include "core/support_log.hpp"

#include <algorithm>
#include <cstdio>

namespace tarvel {
namespace {

constexpr std::size_t kShortestSecret = 6;
constexpr std::string_view kSchemeEnd = "://";
constexpr std::string_view kTicketParameter = "ticket=";

void replace_all(std::string& text, std::string_view what) {
  for (auto at = text.find(what); at != std::string::npos;
       at = text.find(what, at + kHidden.size())) {
    text.replace(at, what.size(), kHidden);
  }
}

// "scheme://user:password@host" keeps "scheme://***@host".
void hide_credentials(std::string& text) {
  for (auto at = text.find(kSchemeEnd); at != std::string::npos;
       at = text.find(kSchemeEnd, at + 1)) {
    const std::size_t start = at + kSchemeEnd.size();
    const std::size_t end = std::min(text.find_first_of("/?# \t\"'", start), text.size());
    const std::size_t sign = text.rfind('@', end == 0 ? 0 : end - 1);
    if (sign == std::string::npos || sign < start || sign >= end) continue;
    text.replace(start, sign - start, kHidden);
  }
}

// "ticket=A1B2&..." keeps "ticket=***&...".
void hide_tickets(std::string& text) {
  for (auto at = text.find(kTicketParameter); at != std::string::npos;
       at = text.find(kTicketParameter, at + 1)) {
    const std::size_t start = at + kTicketParameter.size();
    const std::size_t end = std::min(text.find_first_of("& \t\"'", start), text.size());
    if (end > start) text.replace(start, end - start, kHidden);
  }
}

}  // namespace

std::string without_secrets(std::string_view line, const std::vector<std::string>& secrets) {
  std::string text(line);
  // Longest first: a secret that holds another is hidden whole.
  std::vector<std::string> ordered = secrets;
  std::sort(ordered.begin(), ordered.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : ordered) {
    if (secret.size() >= kShortestSecret) replace_all(text, secret);
  }
  hide_credentials(text);
  hide_tickets(text);
  // One line a line: a break inside could forge a line of its own.
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

SupportLog::SupportLog(std::string program, LogFile* file)
    : program_(std::move(program)), file_(file) {}

std::string SupportLog::scrubbed(std::string_view line) const {
  std::lock_guard lock(mutex_);
  return without_secrets(line, secrets_);
}

void SupportLog::note(std::string_view line) {
  if (file_ != nullptr) file_->append(scrubbed(line));
}

void SupportLog::cause(std::string_view line) {
  const std::string text = scrubbed(line);
  bool again = false;
  {
    std::lock_guard lock(mutex_);
    again = !said_.insert(text).second;
  }
  if (!again) {
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), text.c_str());
    std::fflush(stderr);
  }
  if (file_ != nullptr) file_->append((again ? "error again: " : "error: ") + text);
}

void SupportLog::keep_secret(std::string_view secret) {
  if (secret.empty()) return;
  std::lock_guard lock(mutex_);
  if (std::find(secrets_.begin(), secrets_.end(), secret) == secrets_.end()) {
    secrets_.emplace_back(secret);
  }
}

}  // namespace tarvel
