#include "HttpRequest.h"

#include <algorithm>
#include <cctype>

namespace Joyvane {

namespace {

constexpr int BadRequest = 400;
constexpr int HeadersTooLarge = 431;
constexpr int VersionNotSupported = 505;
const std::string_view LineEnd = "\r\n";

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The characters of a header name and of a method.
bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const int lower = std::tolower(static_cast<unsigned char>(c));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

int ParseRequestLine(std::string_view line, HttpRequest& request) {
    const std::size_t firstSpace = line.find(' ');
    const std::size_t lastSpace = line.rfind(' ');
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) {
        return BadRequest;
    }
    const std::string_view method = line.substr(0, firstSpace);
    const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const std::string_view version = line.substr(lastSpace + 1);
    if (!IsToken(method) || target.empty() || target.front() != '/' ||
        !version.starts_with("HTTP/")) {
        return BadRequest;
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        return VersionNotSupported;
    }
    const std::size_t question = target.find('?');
    const std::optional<std::string> path = PercentDecode(target.substr(0, question));
    if (!path || std::any_of(path->begin(), path->end(),
                             [](char c) { return IsControl(static_cast<unsigned char>(c)); })) {
        return BadRequest;
    }
    request.method = method;
    request.path = *path;
    request.version = version;
    if (question != std::string_view::npos) {
        request.query = target.substr(question + 1);
    }
    return 0;
}

int ParseHeaderLine(std::string_view line, HttpRequest& request) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
        return BadRequest;
    }
    const std::string_view value = Trim(line.substr(colon + 1));
    if (std::any_of(value.begin(), value.end(),
                    [](char c) { return c != '\t' && IsControl(static_cast<unsigned char>(c)); })) {
        return BadRequest;
    }
    if (request.headers.size() >= MaxHttpHeaders) {
        return HeadersTooLarge;
    }
    request.headers.emplace_back(line.substr(0, colon), value);
    return 0;
}

} // namespace

std::optional<std::string_view> HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (EqualsNoCase(key, name)) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

std::size_t HttpHeadSize(std::string_view buffer) {
    const std::size_t end = buffer.find("\r\n\r\n");
    return end == std::string_view::npos ? 0 : end + 4;
}

HttpRequest ParseHttpRequest(std::string_view head) {
    HttpRequest request;
    if (head.find('\0') != std::string_view::npos || !head.ends_with("\r\n\r\n")) {
        request.refusal = BadRequest;
        return request;
    }
    head.remove_suffix(LineEnd.size());
    std::size_t start = head.find(LineEnd);
    request.refusal = ParseRequestLine(head.substr(0, start), request);
    start += LineEnd.size();
    while (request.refusal == 0 && start < head.size()) {
        const std::size_t end = head.find(LineEnd, start);
        request.refusal = ParseHeaderLine(head.substr(start, end - start), request);
        start = end + LineEnd.size();
    }
    return request;
}

std::optional<std::string> HttpQueryValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view field = query.substr(0, amp);
        const std::size_t equals = field.find('=');
        if (field.substr(0, equals) == name) {
            return PercentDecode(equals == std::string_view::npos ? std::string_view()
                                                                  : field.substr(equals + 1));
        }
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return std::nullopt;
}

std::string HttpStatusResponse(int status, std::string_view extraHeaders) {
    static const std::pair<int, const char*> reasons[] = {
        {200, "OK"},
        {400, "Bad Request"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {413, "Content Too Large"},
        {421, "Misdirected Request"},
        {426, "Upgrade Required"},
        {431, "Request Header Fields Too Large"},
        {503, "Service Unavailable"},
        {505, "HTTP Version Not Supported"},
    };
    const auto* found = std::find_if(std::begin(reasons), std::end(reasons),
                                     [status](const auto& entry) { return entry.first == status; });
    const char* reason = found != std::end(reasons) ? found->second : "Error";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: 0\r\n" +
           std::string(extraHeaders) + "Connection: close\r\n\r\n";
}

bool HttpListHas(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        if (EqualsNoCase(Trim(value.substr(0, comma)), token)) {
            return true;
        }
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
    return false;
}

} // namespace Joyvane
