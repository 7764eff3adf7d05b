#include "engine/http/channel_credentials.h"

#include <utility>

namespace telvar {

std::vector<TChannelCredential> TChannelCredentials::Assign(std::vector<TChannelCredential> credentials) {
  std::vector<TChannelCredential> refused;
  std::erase_if(credentials, [&](TChannelCredential& channel) {
    if (!channel.username.empty() && !channel.password.empty()) return false;
    refused.push_back(std::move(channel));
    return true;
  });
  std::lock_guard lock(mutex_);
  credentials_ = std::move(credentials);
  return refused;
}

void TChannelCredentials::Clear() {
  std::lock_guard lock(mutex_);
  credentials_.clear();
}

bool TChannelCredentials::Empty() const {
  std::lock_guard lock(mutex_);
  return credentials_.empty();
}

bool TChannelCredentials::Authorize(TTelvarMessage& record, std::string_view username,
                                    std::string_view password) const {
  // Fail closed even if an empty channel got in some other way.
  if (username.empty() || password.empty()) return false;
  const bool reply = record.status >= kStatusReply;
  std::lock_guard lock(mutex_);
  for (const TChannelCredential& channel : credentials_) {
    const bool direction_fits = reply ? channel.number > 0 : channel.number == 0;
    if (!direction_fits) continue;
    // Both comparisons always run, so the time does not tell a known name
    // from an unknown one.
    const bool name_matches = EqualsNoCase(channel.username, username);
    const bool password_matches = EqualsConstantTime(channel.password, password);
    if (!(name_matches && password_matches)) continue;
    if (reply) {
      record.recipientid = channel.number;
    } else {
      record.origincode = channel.code + "/" + record.origincode;
    }
    return true;
  }
  return false;
}

bool EqualsConstantTime(std::string_view a, std::string_view b) {
  // Runs over the longer text so that neither length cuts the loop short.
  const std::size_t length = a.size() > b.size() ? a.size() : b.size();
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned char>(x ^ y);
  }
  // volatile keeps the compiler from turning the loop into an early exit.
  volatile unsigned char result = difference;
  return result == 0;
}

}  // namespace telvar
