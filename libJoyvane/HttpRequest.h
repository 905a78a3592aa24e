#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Joyvane {

// The largest request head the web gamepad reads, and the most header lines it takes.
constexpr std::size_t MaxHttpHeadSize = 8192;
constexpr std::size_t MaxHttpHeaders = 48;

// A request head as a browser sends it to the web gamepad.
struct HttpRequest {
    // 0 when the head was understood; otherwise the status to refuse it with.
    int refusal = 0;
    std::string method;
    // Percent-decoded, starting with "/", never holding a control character.
    std::string path;
    // As sent, after "?".
    std::string query;
    // "HTTP/1.1" or "HTTP/1.0".
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name, compared without case; nullopt when there is none.
    std::optional<std::string_view> Header(std::string_view name) const;
};

// The size of the head at the front of buffer, blank line included; 0 while it is incomplete.
std::size_t HttpHeadSize(std::string_view buffer);
// Reads a whole head, as HttpHeadSize delimits it.
HttpRequest ParseHttpRequest(std::string_view head);
// The percent-decoded value of the first field of that name in a query; nullopt when absent or
// badly encoded.
std::optional<std::string> HttpQueryValue(std::string_view query, std::string_view name);
// A response of a status line and no body, closing the connection; extraHeaders are whole
// "Name: value\r\n" lines.
std::string HttpStatusResponse(int status, std::string_view extraHeaders = "");
// Whether a comma-separated header value lists token, compared without case.
bool HttpListHas(std::string_view value, std::string_view token);

} // namespace Joyvane
