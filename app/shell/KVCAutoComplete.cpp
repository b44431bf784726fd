/*
 * Fetches completion suggestions for a tag field over a plain TCP connection. readSuggestions
 * checks the settings and the field, then makes up to Settings::attempts tries, each with its own
 * socket: BuildRequest forms the bytes, the reply is read to its end, and ParseReply either
 * settles the result or asks for another try. The server settings are shared by all instances
 * under g_lock, while the cancel event belongs to one instance. Every wait in the loop is given
 * that event, so cancel can be called from another thread.
 */
#include "app/shell/KVCAutoComplete.h"

#include <zlib.h>

#include <mutex>

#include "foundation/net/STProxySettings.h"
#include "foundation/net/XTCPSocket.h"
#include "foundation/os/XEvent.h"
#include "foundation/settings/XRegistry.h"
#include "foundation/text/XStr2Number.h"
#include "rq/base64.h"
#include "rq/charEncodings.h"

namespace {

// Guards g_settings. It is held only while the settings are copied, never during network work.
std::mutex g_lock;
KVCAutoComplete::Settings g_settings;

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Windows-1252 bytes of UTF-8 text; a character the code page lacks is sent as "_".
std::string ToCp1252(const std::string& utf8) {
  // The loop ends at the terminating zero, and a character that maps to byte 0 becomes "_" too, so
  // no zero byte gets into the request.
  const XStr wide = XStr::FromUTF8(utf8.c_str());
  std::string out;
  for (const wchar_t* p = wide.p; *p; ++p) {
    uint8_t byte = 0;
    out += RQ::unicodeToCp1252(byte, static_cast<uint32_t>(*p)) && byte != 0 ? static_cast<char>(byte) : '_';
  }
  return out;
}

// The header's value as a decimal number; nullopt when it is negative or no number.
std::optional<int64_t> HeaderNumber(const std::string& head, const std::string& name, bool& present) {
  present = false;
  // Lower changes letters in place, so a position found in lowerHead is valid in head as well.
  const std::string lowerHead = Lower(head);
  const std::string key = "\n" + Lower(name);
  const size_t at = lowerHead.find(key);
  if (at == std::string::npos) return 0;
  present = true;
  size_t end = head.find('\n', at + 1);
  std::string value = Trim(head.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size()));
  if (!value.empty() && value.back() == '\r') value.pop_back();
  // Trimmed again because spaces may stand before the carriage return: " 12 \r" becomes "12 \r",
  // then "12 ", then "12".
  value = Trim(value);
  // At most 18 digits are taken, since any such number fits in an int64_t and the sum below cannot
  // overflow.
  if (value.empty() || value.size() > 18) return std::nullopt;
  int64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

void ReadProxySettings(STProxySettings& proxy) {
  proxy.Clear();
  proxy.Enabled = XRegistry::GetDWORD(L"CD-Proxy") != 0;
  XRegistry::GetString(proxy.Host, L"CD-CDDBProxyServer");
  XStr port;
  XRegistry::GetString(port, L"CD-CDDBProxyPort");
  // The port is stored as text and has to be converted.
  proxy.Port = static_cast<int>(XStr2Number::Str_Int64(port));
  XRegistry::GetString(proxy.User, L"CD-CDDBProxyUser");
  XRegistry::GetString(proxy.Password, L"CD-CDDBProxyPass");
}

KVCAutoComplete::KVCAutoComplete() : cancel_(std::make_unique<XEvent>()) {}
// Defined here, where XEvent is a complete type; the header only declares it, and unique_ptr needs
// the full type to delete it.
KVCAutoComplete::~KVCAutoComplete() = default;

// Nothing in this class resets the event, so a cancelled object stays cancelled and a new search
// needs a new object.
void KVCAutoComplete::cancel() { cancel_->Set(); }

void KVCAutoComplete::SetServer(const Settings& settings) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_settings = settings;
}

KVCAutoComplete::Settings KVCAutoComplete::Server() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_settings;
}

std::string KVCAutoComplete::BuildRequest(const std::string& field, const std::string& match, const std::string& host,
                                          int port, const STProxySettings* proxy) {
  const std::string hostPort = host + ":" + std::to_string(port);
  std::string request;
  if (proxy && proxy->Enabled) request = "GET http://" + hostPort + " HTTP/1.0\r\n";
  else request = "GET HTTP/1.0\r\n";
  request += "User-Agent: Rondel Backend\r\n";
  request += "Host: " + hostPort + "\r\n";
  if (proxy && proxy->Enabled && proxy->User.p[0]) {
    // The credentials are encoded from their UTF-8 form. Base64 is plain ASCII, so the conversion
    // to Windows-1252 at the end leaves them as they are.
    const std::string credentials = XStr(proxy->User).GetUTF8() + std::string(":") + XStr(proxy->Password).GetUTF8();
    request += "Proxy-Authorization: Basic " + RQ::base64Encode(credentials.data(), credentials.size()) + "\r\n";
  }
  request += "WLACTION:GetSuggestion\r\nSuggestion:" + field + "\r\nSuggestionMatchOn:" + match +
             "\r\nCLIENT-VERSION:100.0.0.0\r\n\r\n";
  return ToCp1252(request);
}

std::optional<std::vector<std::string>> KVCAutoComplete::ParseReply(const std::string& reply, bool album) {
  // "HTTP/?.? " and the status code; only 200 counts.
  if (reply.size() < 12 || reply.compare(0, 5, "HTTP/") != 0 || reply[6] != '.' || reply[8] != ' ') return std::nullopt;
  // A further digit after the code is refused, so "2001" does not pass as 200.
  if (reply.compare(9, 3, "200") != 0 || (reply.size() > 12 && reply[12] >= '0' && reply[12] <= '9'))
    return std::nullopt;
  const size_t blank = reply.find("\r\n\r\n");
  // The added newline lets HeaderNumber find a header at the start of any line, and blank + 2
  // keeps the line end of the last header.
  const std::string head = "\n" + reply.substr(0, blank == std::string::npos ? reply.size() : blank + 2);
  bool present = false;
  const std::optional<int64_t> crc = HeaderNumber(head, "CRCList:", present);
  const std::optional<int64_t> length = HeaderNumber(head, "CONTENT-LENGTH:", present);
  std::vector<std::string> result;
  // A negative, non-numeric or oversized length is refused: no suggestions.
  if (!crc || !length || *length > kMaxBodyBytes) return result;
  // An absent length reads as 0 and ends here. The minimum of 3 also protects the resize below,
  // which takes off two bytes and so leaves at least one.
  if (*length < 3 || blank == std::string::npos) return result;
  // Asks for two bytes beyond the stated length: for a length of 10, up to 12 bytes are taken, and
  // the resize then cuts 12 down to 10.
  std::string body = reply.substr(blank + 4, static_cast<size_t>(*length) + 2);
  // The connection was read to its end: what is missing now never comes.
  if (body.size() < static_cast<size_t>(*length)) return result;
  body.resize(body.size() - 2);
  const uint32_t sum = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(body.data()),
                                                   static_cast<uInt>(body.size())));
  if (sum != static_cast<uint32_t>(static_cast<uint64_t>(*crc))) return result;
  std::string text = XStr::FromUTF8N(body.data(), body.size()).GetUTF8();
  if (album) {
    // The search goes on at + 2, just behind the two-character line break that replaced the
    // three-character mark.
    for (size_t at = text.find("{_}"); at != std::string::npos; at = text.find("{_}", at + 2)) text.replace(at, 3, "\r\n");
  }
  // The loop below adds at least one entry, so empty text would otherwise give one empty
  // suggestion.
  if (text.empty()) return result;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find("\r\n", start);
    result.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 2;
  }
  // A lone "(none)", in any case, means no suggestions; among other entries it is kept.
  if (result.size() == 1 && Lower(result[0]) == "(none)") result.clear();
  return result;
}

std::optional<std::vector<std::string>> KVCAutoComplete::readSuggestions(const std::string& fieldName,
                                                                         const std::string& match) {
  if (cancel_->IsSet()) return std::nullopt;
  std::vector<std::string> result;
  std::string field = fieldName;
  // With either setting on, or with a field not in the list below, the result is an empty list
  // rather than nullopt, and no connection is made.
  const bool off = XRegistry::GetDWORD(L"NoInternetForKV") != 0 || XRegistry::GetDWORD(L"Tag-NoPredictive") != 0;
  if (Lower(field) == "album artist") field = "artist";
  const std::string lower = Lower(field);
  const bool known = lower == "artist" || lower == "album" || lower == "composer" || lower == "conductor" ||
                     lower == "orchestra";
  if (!off && known) {
    // One copy serves all tries, so a SetServer during the call takes effect only from the next
    // call. The proxy settings are read anew for each try.
    const Settings server = Server();
    for (int attempt = 0; attempt < server.attempts; ++attempt) {
      if (cancel_->IsSet()) break;
      STProxySettings proxy;
      ReadProxySettings(proxy);
      XTCPSocket socket;
      const XStr host = XStr::FromUTF8(server.host.c_str());
      std::optional<std::vector<std::string>> parsed;
      if (socket.ConnectWithProxy(host.p, server.port, L"Rondel Backend", &proxy, server.timeoutMs, false,
                                  cancel_.get())) {
        const std::string request = BuildRequest(field, match, server.host, server.port, &proxy);
        if (socket.Send(request.data(), request.size())) {
          socket.ShutdownSend();
          // Read until the server closes; a stall ends with the receive time-out, and a
          // reply longer than any real one is cut off as a failure.
          std::string reply;
          char buffer[8192];
          bool failed = false;
          for (;;) {
            const int got = socket.Recv(buffer, sizeof buffer, cancel_.get());
            if (got == 0) break;
            // Checked before appending, so the reply never grows beyond 16384 + 262144 + 2 =
            // 278530 bytes.
            if (got < 0 || reply.size() + static_cast<size_t>(got) > kMaxHeadBytes + kMaxBodyBytes + 2) {
              failed = true;
              break;
            }
            reply.append(buffer, static_cast<size_t>(got));
          }
          if (!failed) parsed = ParseReply(reply, lower == "album");
        }
      }
      socket.Close();
      // An empty list also counts as an answer and ends the tries; only nullopt leads to another.
      if (parsed) {
        result = std::move(*parsed);
        break;
      }
      // Waiting on the cancel event instead of sleeping lets a cancel cut the pause short.
      cancel_->Wait(server.pauseMs);
    }
  }
  // Checked last, so a cancel that arrives after a good reply still gives nullopt.
  if (cancel_->IsSet()) return std::nullopt;
  return result;
}
