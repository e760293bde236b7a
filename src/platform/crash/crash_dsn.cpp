/*
 * Parses and checks a reporting address into its parts, then builds from those parts the envelope
 * URL and the auth header; it also gives the start errors their texts and gives log lines a host
 * without the key. parse walks the text once from left to right: first the scheme, then the user
 * info, then host and port, then the path. The http rule comes last because it needs the parsed
 * host.
 */
#include "platform/crash/crash_dsn.hpp"

#include <algorithm>
#include <cctype>

namespace tarnovel::platform {
namespace {

// True for an empty text as well, so parse relies on later checks to refuse empty parts. Bytes
// above 0x7f pass, so UTF-8 is not refused here.
bool isPlain(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte != 0x7f;
    });
}

// Used for the key, the unbracketed host and the project, so none of them can hold ':', '@' or
// '/'.
bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

}  // namespace

// The return after the switch is reached only for a value outside the enumerators.
const char* describe(CrashError error) {
    switch (error) {
        case CrashError::malformedAddress: return "the reporting address is malformed";
        case CrashError::insecureAddress: return "the reporting address is not https";
        case CrashError::unsupportedOption: return "an option asks for instrumentation this client does not have";
        case CrashError::cannotStore: return "the folder for unsent reports cannot be created";
        case CrashError::alreadyRunning: return "another crash-report client is running";
    }
    return "unknown crash-report error";
}

std::variant<CrashDsn, CrashError> CrashDsn::parse(std::string_view text) {
    if (!isPlain(text)) return CrashError::malformedAddress;
    const size_t schemeEnd = text.find("://");
    // A schemeEnd of 0 means the text starts with "://" and has no scheme at all.
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) return CrashError::malformedAddress;
    CrashDsn dsn;
    dsn.scheme = lower(text.substr(0, schemeEnd));
    if (dsn.scheme != "https" && dsn.scheme != "http") return CrashError::insecureAddress;

    std::string_view rest = text.substr(schemeEnd + 3);
    const size_t pathStart = rest.find('/');
    // The first '/' after the scheme ends the host part. An address with no path has no project
    // and is refused.
    if (pathStart == std::string_view::npos) return CrashError::malformedAddress;
    const std::string_view authority = rest.substr(0, pathStart);
    const std::string_view path = rest.substr(pathStart);

    // The last '@' of the authority is taken, so any earlier '@' stays in the key and makes
    // isToken fail.
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return CrashError::malformedAddress;
    std::string_view userInfo = authority.substr(0, at);
    userInfo = userInfo.substr(0, userInfo.find(':'));  // a secret after ':' is ignored
    if (!isToken(userInfo)) return CrashError::malformedAddress;
    dsn.publicKey = userInfo;

    std::string_view hostPort = authority.substr(at + 1);
    std::string_view portText;
    // The brackets are dropped from host, and envelopeURL puts them back for any host containing
    // ':'. Only an optional ":port" may follow the ']'.
    if (!hostPort.empty() && hostPort.front() == '[') {
        const size_t close = hostPort.find(']');
        if (close == std::string_view::npos) return CrashError::malformedAddress;
        dsn.host = hostPort.substr(1, close - 1);
        const std::string_view after = hostPort.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return CrashError::malformedAddress;
            portText = after.substr(1);
            if (portText.empty()) return CrashError::malformedAddress;
        }
        if (dsn.host.empty() || dsn.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
            return CrashError::malformedAddress;
        }
    } else {
        const size_t colon = hostPort.find(':');
        dsn.host = hostPort.substr(0, colon);
        if (colon != std::string_view::npos) {
            portText = hostPort.substr(colon + 1);
            if (portText.empty()) return CrashError::malformedAddress;
        }
        if (!isToken(dsn.host)) return CrashError::malformedAddress;
    }
    if (!portText.empty()) {
        // Allowing at most five digits keeps stoi from throwing. "99999" parses and is then
        // refused by the range check, "123456" never reaches stoi, and "0" is refused too.
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string_view::npos) {
            return CrashError::malformedAddress;
        }
        const int port = std::stoi(std::string(portText));
        if (port < 1 || port > 65535) return CrashError::malformedAddress;
        dsn.port = static_cast<std::uint16_t>(port);
    }

    // Trailing slashes are cut, but a lone "/" is kept. For "/a/b/42/" trimmed becomes "/a/b/42",
    // giving project "42" and prefix "/a/b". For "/" the project is empty, so the address is
    // malformed.
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const size_t lastSlash = trimmed.rfind('/');
    const std::string_view project = trimmed.substr(lastSlash + 1);
    if (!isToken(project) || path.find_first_of("?#") != std::string_view::npos) return CrashError::malformedAddress;
    dsn.projectId = project;
    dsn.pathPrefix = trimmed.substr(0, lastSlash);

    if (dsn.scheme == "http" && !dsn.isLoopback()) return CrashError::insecureAddress;
    return dsn;
}

// Unlike parse, this validates nothing and only cuts the text down; without an '@' the answer is
// "?".
std::string CrashDsn::hostForLog(std::string_view text) {
    const size_t scheme = text.find("://");
    std::string_view rest = scheme == std::string_view::npos ? text : text.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    const size_t at = rest.rfind('@');
    if (at == std::string_view::npos) return "?";
    rest = rest.substr(at + 1);
    // For "[::1]:9000" the brackets and the port are dropped, giving "::1". An unclosed '[' keeps
    // everything after it.
    if (!rest.empty() && rest.front() == '[') {
        rest = rest.substr(1, rest.find(']') == std::string_view::npos ? std::string_view::npos : rest.find(']') - 1);
    } else {
        rest = rest.substr(0, rest.find(':'));
    }
    // The isPlain test keeps white space and control characters out of log lines.
    const bool plain = !rest.empty() && isPlain(rest);
    return plain ? std::string(rest) : "?";
}

bool CrashDsn::isLoopback() const { return host == "127.0.0.1" || host == "::1"; }

std::string CrashDsn::envelopeURL() const {
    std::string url = scheme + "://";
    url += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port) url += ":" + std::to_string(*port);
    return url + pathPrefix + "/api/" + projectId + "/envelope/";
}

// Only publicKey goes into the header, because parse keeps nothing else from the user info.
std::string CrashDsn::authHeader(std::string_view clientName) const {
    return "Sentry sentry_version=7, sentry_client=" + std::string(clientName) + ", sentry_key=" + publicKey;
}

}  // namespace tarnovel::platform
