/*
 * Derives a stable device id from the machine id: an HMAC-SHA256 keyed by the machine id over a
 * fixed context string, written as lowercase hex, or the fixed string "unknown-windows" when no
 * machine id is read or the HMAC call fails. getUniqueID chains the read and the derivation.
 */
#include "host/system_info.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/text_util.h"
#include "platform/environment.h"
#include "platform/machine_id.h"

namespace velq {
namespace {
// Fixed for the life of the product: changing it changes every device id.
constexpr std::string_view kDeviceIdContext = "velquarin-agent device id";
}  // namespace

std::string device_id_for(const std::string& machine_id) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), machine_id.data(), static_cast<int>(machine_id.size()),
            reinterpret_cast<const unsigned char*>(kDeviceIdContext.data()), kDeviceIdContext.size(), mac, &len))
    return "unknown-windows";
  // A SHA-256 tag is 32 bytes, so the id is 64 hex characters.
  return hex_lower(mac, len);
}

std::string device_id_or_fallback(const std::optional<std::string>& machine_id) {
  if (!machine_id || machine_id->empty()) return "unknown-windows";
  return device_id_for(*machine_id);
}

}  // namespace velq

std::string getUniqueID() { return velq::device_id_or_fallback(velq::platform::read_machine_id()); }

std::wstring GetEnvW(const std::wstring& name) {
  auto value = velq::platform::env_value(WideToUtf8(name));
  // Unset and empty both come back as an empty string.
  if (!value || value->empty()) return {};
  return Utf8ToWide(*value);
}
