/*
 * Turns strings, bytes and event payloads into JSON text. write_event_payload goes once through
 * the top-level members: keys are written by append_json_string, binary values by append_base64 or
 * copied into the caller's raw buffer, and other values by append_json_tree, which leaves the work
 * to the JSON library. The helpers append, so text already in the output stays in front.
 */
#include "common/json_text.hpp"

#include "common/text.hpp"

namespace tavelorn::common {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    // The tree's own writer decides how invalid sequences are replaced.
    out.append(Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace));
    return;
  }
  out.push_back('"');
  std::size_t plain = 0;  // the start of the run of characters that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up need no escape, since the check above has shown the text to be valid
    // UTF-8.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the pending run in one go. For a"b this writes a, then the escape, and the append
    // after the loop writes b.
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text, plain, text.size() - plain);
  out.push_back('"');
}

void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  // Three bytes or a part of three take four characters, so 4 bytes give (4 + 2) / 3 * 4 = 8. The
  // writes through p rely on this exact size.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* p = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    *p++ = kBase64[group >> 18];
    *p++ = kBase64[(group >> 12) & 0x3F];
    *p++ = kBase64[(group >> 6) & 0x3F];
    *p++ = kBase64[group & 0x3F];
  }
  if (i < bytes.size()) {
    // One or two bytes are left. The missing ones count as zero bits, and each becomes one '=' at
    // the end.
    const bool two = i + 1 < bytes.size();
    const std::uint32_t group = (bytes[i] << 16) | (two ? bytes[i + 1] << 8 : 0);
    *p++ = kBase64[group >> 18];
    *p++ = kBase64[(group >> 12) & 0x3F];
    *p++ = two ? kBase64[(group >> 6) & 0x3F] : '=';
    *p++ = '=';
  }
}

std::string write_event_payload(const Json& payload, std::string& byte_keys, std::string* raw) {
  std::string out;
  // Without top-level members there are no keys to report, so byte_keys and raw stay untouched,
  // even for a payload that is itself binary.
  if (!payload.is_object()) {
    records_detail::append_json_tree(out, payload);
    return out;
  }
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : payload.items()) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, key);
    out.push_back(':');
    if (value.is_binary()) {
      const Json::binary_t& bytes = value.get_binary();
      if (raw) {
        out.append(std::to_string(bytes.size()));
        raw->append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      } else {
        out.push_back('"');
        append_base64(out, bytes);
        out.push_back('"');
      }
      if (!byte_keys.empty()) byte_keys.push_back(',');
      byte_keys.append(key);
    } else {
      records_detail::append_json_tree(out, value);
    }
  }
  out.push_back('}');
  return out;
}

namespace records_detail {

void append_json_tree(std::string& out, const Json& value) {
  out.append(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace records_detail

}  // namespace tavelorn::common
