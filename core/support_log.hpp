#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log_file.hpp"

namespace tarvel {

// The support log of one run, and the one line on standard error that a
// failure a player or an operator can act on gets. Nothing written through
// it holds a secret it was told of, the credentials of an address, or a
// ticket in an address's query. Safe to use from any thread.
class SupportLog {
 public:
  // program: what standard error lines begin with; file: where the log goes
  // (none: standard error alone).
  explicit SupportLog(std::string program = "tarvel", LogFile* file = nullptr);

  // A fact for the log alone.
  void note(std::string_view line);
  // A failure: "<program>: <line>" on standard error, and the line in the
  // log. The same failure again (the player asked for a retry) goes to the
  // log alone: standard error has said it.
  void cause(std::string_view line);
  // A text never to be written again, from here on: a password, a ticket.
  void keep_secret(std::string_view secret);

  [[nodiscard]] std::string scrubbed(std::string_view line) const;

 private:
  std::string program_;
  LogFile* file_;
  mutable std::mutex mutex_;
  std::vector<std::string> secrets_;
  std::set<std::string> said_;
};

// What stands for a secret in the log.
inline constexpr std::string_view kHidden = "***";

// The line with every secret, the credentials of every address
// ("http://user:password@host" keeps "http://***@host") and every ticket in
// a query ("ticket=..." up to the next "&") replaced by ***. Secrets shorter
// than six characters are left: they would blank out words and paths that
// only happen to hold them, and no line is ever made from a secret.
[[nodiscard]] std::string without_secrets(std::string_view line,
                                          const std::vector<std::string>& secrets);

}  // namespace tarvel
