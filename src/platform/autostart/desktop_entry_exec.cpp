/*
 * Converts argument lists to and from the Exec value of a desktop entry, in two layers.
 * quoteArgument quotes one argument, commandLine joins quoted arguments with single spaces, and
 * keyValue adds the file's string-value escaping on top. parseKeyValue undoes the layers in the
 * opposite order: it first removes the string-value escapes into a plain line, then splits that
 * line into arguments and drops field codes. Any malformed input makes the parse give nothing at
 * all rather than a partial list.
 */
#include "platform/autostart/desktop_entry_exec.hpp"

namespace tarnovel::platform::DesktopEntryExec {
namespace {

// Characters that make an argument need double quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters escaped with a backslash inside double quotes.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

// An empty argument is quoted so it is written as "" instead of disappearing between two spaces.
bool needsQuotes(std::string_view argument) {
    return argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
}

}  // namespace

std::string quoteArgument(std::string_view argument) {
    const bool quoted = needsQuotes(argument);
    std::string out;
    if (quoted) out += '"';
    for (char c : argument) {
        // A percent sign is doubled whether or not the argument is quoted, e.g. "50%" gives 50%%
        // and "a b%" gives "a b%%".
        if (c == '%') {
            out += "%%";
            continue;
        }
        // Only the four characters of kEscapedInQuotes get a backslash, e.g. a$b needs quotes
        // because of $ and becomes "a\$b".
        if (quoted && kEscapedInQuotes.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    if (quoted) out += '"';
    return out;
}

std::string commandLine(const std::vector<std::string>& arguments) {
    std::string out;
    for (const auto& argument : arguments) {
        if (!out.empty()) out += ' ';
        out += quoteArgument(argument);
    }
    return out;
}

std::string keyValue(const std::vector<std::string>& arguments) {
    std::string out;
    for (char c : commandLine(arguments)) {
        switch (c) {
        // Only the backslash and control characters are escaped here; spaces stay literal and are
        // never written as \s. For example the quoted "a\$b" is stored in the file as "a\\$b".
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::optional<std::vector<std::string>> parseKeyValue(std::string_view value) {
    // The string-value escapes come first.
    std::string line;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            line += value[i];
            continue;
        }
        // A lone backslash at the end of the value is malformed.
        if (++i == value.size()) return std::nullopt;
        switch (value[i]) {
        case 's': line += ' '; break;
        case 'n': line += '\n'; break;
        case 't': line += '\t'; break;
        case 'r': line += '\r'; break;
        case '\\': line += '\\'; break;
        default: return std::nullopt;
        }
    }

    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;  // something (maybe an empty quoted text) was read
    // Set when an argument begins with a field code, so that an argument made only of field codes
    // is dropped: "%f" yields no argument, while "x%f" yields "x" and "%f%%" yields "%".
    bool onlyFieldCodes = false;
    auto finish = [&] {
        // Empty quoted text leaves inArgument true and onlyFieldCodes false, so it is kept as an
        // empty argument.
        if (inArgument && !(onlyFieldCodes && current.empty())) arguments.push_back(current);
        current.clear();
        inArgument = false;
        onlyFieldCodes = false;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A run of spaces produces no empty arguments because finish pushes nothing while
        // inArgument is false.
        if (c == ' ') {
            finish();
            continue;
        }
        if (c == '%') {
            if (i + 1 == line.size()) return std::nullopt;
            const char code = line[++i];
            if (code == '%') {
                current += '%';
                onlyFieldCodes = false;
            } else if (std::string_view("fFuUdDnNickvm").find(code) != std::string_view::npos) {
                if (!inArgument) onlyFieldCodes = true;
            } else {
                return std::nullopt;
            }
            inArgument = true;
            continue;
        }
        if (c == '"') {
            inArgument = true;
            onlyFieldCodes = false;
            // Quoted text is added to `current`, so text next to it joins the same argument: a"b
            // c" parses as the single argument "ab c".
            for (++i;; ++i) {
                if (i == line.size()) return std::nullopt;  // unterminated
                const char q = line[i];
                if (q == '"') break;
                if (q == '\\') {
                    if (i + 1 == line.size() || kEscapedInQuotes.find(line[i + 1]) == std::string_view::npos) {
                        return std::nullopt;
                    }
                    current += line[++i];
                } else if (q == '%') {
                    if (i + 1 == line.size() || line[i + 1] != '%') return std::nullopt;  // no field codes in quotes
                    current += '%';
                    ++i;
                } else {
                    current += q;
                }
            }
            continue;
        }
        // An unquoted reserved character is rejected. This includes a tab or newline that came
        // from \t or \n.
        if (kReserved.find(c) != std::string_view::npos) return std::nullopt;
        current += c;
        inArgument = true;
        onlyFieldCodes = false;
    }
    finish();
    return arguments;
}

}  // namespace tarnovel::platform::DesktopEntryExec
