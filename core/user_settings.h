// The user's settings file: an INI file (QSettings' INI form) that the window and
// `tarnwick --check` both read, and the rules that turn its values into Settings.
//
// The text is read by our own small parser, not by QSettings, so that a damaged
// file is refused with the number of the line at fault instead of being read as
// whatever QSettings makes of it. Writing changes only the lines of the keys it
// sets and keeps every other line (unknown keys, comments, other sections), and
// goes through a temporary file renamed over the old one.
#pragma once

#include "core/settings.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The names of the settings a user can set (in the file, or for one run on the
// command line), in the order --print-settings lists them.
inline constexpr const char* kSettingNames[] = {"lookupSource",
                                                "api",
                                                "apiKeyFile",
                                                "lookupUrl",
                                                "caFile",
                                                "serviceUrl",
                                                "serviceCa",
                                                "threads",
                                                "resultsFolder",
                                                "proxy",
                                                "proxyCredentialsFile",
                                                "webRiskCallsPerMinute",
                                                "webRiskExtendedCoverage",
                                                "webRiskCallsThisMonth",
                                                "webRiskMaxCalls"};

// Setting name -> value, as given.
using SettingValues = std::map<std::string, std::string>;

// One key's line in the file's [General] section (or before any section).
struct IniEntry {
    std::string key;
    std::string value;
    int line = 0; // 1-based
};

struct IniParseResult {
    std::vector<IniEntry> entries; // of the General section, in file order
    int errorLine = 0;             // 0: the text is well formed
    std::string error;             // why line errorLine is refused
};

// Parses INI text: blank lines, comments (';' or '#'), "[section]" headers and
// "key=value" lines; a value may be double-quoted with \" and \\ escapes. Any
// other line, an unclosed quote or a key given twice in one section is an error
// at its line.
IniParseResult ParseIniText(std::string_view text);

// The text with `key` set to `value` in the General section: its line replaced
// when it has one, otherwise a line added to the section (made when missing).
// Every other line is kept as it was.
std::string SetIniValue(std::string_view text, const std::string& key, const std::string& value);

// The text without `key`'s line in the General section; every other line kept.
std::string RemoveIniValue(std::string_view text, const std::string& key);

// The value as it is written in the file: quoted when it would not read back as
// itself otherwise.
std::string IniQuote(const std::string& value);

// Checks one setting's value and applies it to `settings`; "" when it is taken,
// otherwise why not ("threads must be a whole number from 1 to 16, not \"40\"").
// Names not in kSettingNames are refused.
std::string ApplySetting(Settings& settings, const std::string& name, const std::string& value);

// "host[:port]" of an https:// URL with no path, query or user part (a final '/'
// is allowed); nullopt and `error` when it is not one.
std::optional<std::string> HostOfHttpsUrl(const std::string& url, std::string& error);

// Why `value` is not a proxy setting ("" when it is): system, none, or an
// http://, https:// or socks5h:// address with a host, and no user or password in it.
std::string ProxyProblem(const std::string& value);

// The settings file: $XDG_CONFIG_HOME/Tarnwick/tarnwick.conf (~/.config when
// unset), or %APPDATA%\Tarnwick\tarnwick.ini on Windows.
std::string DefaultSettingsPath();

// The settings file as a whole. Load first; a missing file is an empty one.
class SettingsStore {
public:
    explicit SettingsStore(std::string path) : m_path(std::move(path)) {}

    const std::string& Path() const { return m_path; }

    // Reads and checks the file; false with Error() naming the file and the line
    // when it is damaged, unreadable or holds a value that is refused.
    bool Load();
    // The known settings the file holds (unknown keys are kept but not listed).
    const SettingValues& Values() const { return m_values; }
    const std::string& Error() const { return m_error; }

    // Sets one known setting, after checking its value; false with Error().
    bool Set(const std::string& name, const std::string& value);
    // Takes a setting out of the file, so that its default is in force again.
    void Unset(const std::string& name);
    // Writes the file (its folder made when missing) through a temporary file
    // renamed over it; false with Error().
    bool Save();

private:
    std::string m_path;
    std::string m_text;
    SettingValues m_values;
    std::string m_error;
};

} // namespace tarnwick
