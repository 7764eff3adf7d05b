#pragma once
// The channels of the native driver as the HTTP receiver knows them: who may
// post messages (monitor channels) and who may post replies (recipient
// channels) into this engine.
//
// Ownership and threads: the engine's dispatcher builds the list once during
// initialisation (Assign) and clears it when it shuts the receiver down; the
// receiver's connection threads match requests against it concurrently. One
// mutex guards the list; Authorize holds it only while matching and never
// calls out, so a caller may post the record afterwards without it.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.h"

namespace telvar {

struct TChannelCredential {
  // Recipient channel: the recipient's number (positive). Monitor channel: 0.
  int number = 0;
  // Monitor channel: the monitor's code ("L3"). Empty for a recipient channel.
  std::string code;
  std::string username;
  std::string password;
};

class TChannelCredentials {
 public:
  // Keeps the channels that have both a user name and a password and returns
  // the others, which are not registered: a request without credentials
  // arrives as user "" with password "", and a sealed password that this
  // machine's key cannot open reads as "" too; neither may ever match.
  std::vector<TChannelCredential> Assign(std::vector<TChannelCredential> credentials);
  void Clear();
  bool Empty() const;

  // Walks the channels in order; the first one of the record's direction whose
  // user name equals `username` (case ignored) and whose password equals
  // `password` (case counts) decides. A reply (status 32 and above) gets the
  // channel's number as its recipientid; any other record gets its origincode
  // prefixed by the channel's code and "/". False, with the record untouched,
  // when no channel matches, and always for an empty user name or password.
  bool Authorize(TTelvarMessage& record, std::string_view username, std::string_view password) const;

 private:
  mutable std::mutex mutex_;
  std::vector<TChannelCredential> credentials_;  // guarded by mutex_
};

// Equality whose running time depends only on the lengths, not on where the
// texts first differ, so a password cannot be guessed byte by byte from
// response times.
bool EqualsConstantTime(std::string_view a, std::string_view b);

}  // namespace telvar
