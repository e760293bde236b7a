#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The Exec key of a desktop entry: the quoting rules that desktop launchers apply to it,
// applied in both directions. A value in the file is first unescaped as a string value
// (\s \n \t \r \\), then split into arguments, where an argument that holds a reserved
// character is put in double quotes and `"`, `` ` ``, `$` and `\` in it are escaped with a
// backslash; a literal percent sign is written "%%".
namespace tarnovel::platform::DesktopEntryExec {

// One argument as it goes into an Exec command line.
std::string quoteArgument(std::string_view argument);
// The value of the Exec key for the arguments (before the string-value escaping of the file).
std::string commandLine(const std::vector<std::string>& arguments);
// The value as it is written in the file: commandLine with `\` doubled as a string value.
std::string keyValue(const std::vector<std::string>& arguments);

// The arguments of a key value as written in the file; none when it is malformed (an
// unterminated quote, a reserved character outside quotes, an unknown escape). Field codes
// (%f, %u, ...) are dropped, "%%" becomes "%".
std::optional<std::vector<std::string>> parseKeyValue(std::string_view value);

}  // namespace tarnovel::platform::DesktopEntryExec
