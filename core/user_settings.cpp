/*
 * Reads, checks and edits the user's INI settings, turning text into entries and entries into
 * fields of Settings. SettingsStore keeps two views of the file, the raw text and a map of checked
 * values, and both Set and Unset change them together. Load parses the text, then tries each known
 * value on a throwaway Settings through ApplySetting, which calls the URL, proxy and file checks.
 * Edits go into the raw text line by line instead of being rebuilt from the map, which is how
 * comments and unknown keys survive. Nothing reaches the disk until Save.
 */
#include "core/user_settings.h"

#include "platform/file_info.h"
#include "platform/native_text.h"
#include "platform/user_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace tarnwick {
namespace {

// Returns a view into the caller's characters, so it lives only as long as they do. '\r' counts as
// space, which lets files with CRLF line ends parse like LF ones; '\n' needs no case because
// SplitLines has already cut there.
std::string_view Trim(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The empty name stands for the lines before any header. The comparison is exact, so "[general]"
// is another section.
bool IsGeneral(std::string_view section) {
    return section.empty() || section == "General";
}

// The value of a "key=value" line's right-hand side; nullopt when a quote is not
// closed or text follows the closing quote.
std::optional<std::string> UnquoteValue(std::string_view raw) {
    // Spaces around the value are dropped before the quote test, so only quoting can keep leading
    // or trailing blanks.
    raw = Trim(raw);
    if (raw.empty() || raw.front() != '"') {
        return std::string(raw);
    }
    std::string value;
    for (size_t i = 1; i < raw.size(); ++i) {
        const char c = raw[i];
        // A backslash makes the next character literal, whatever it is: the raw text "a\"b" with
        // its outer quotes gives a"b, and \n gives a plain n. A backslash at the very end has
        // nothing to escape, so it is added as it is and the loop runs out with the quote still
        // open.
        if (c == '\\' && i + 1 < raw.size()) {
            value += raw[++i];
        } else if (c == '"') {
            return Trim(raw.substr(i + 1)).empty() ? std::optional<std::string>(value)
                                                   : std::nullopt;
        } else {
            value += c;
        }
    }
    return std::nullopt;
}

// The views point into `text`, which must outlive them. A final '\n' ends the last line and does
// not start an empty one: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string FileProblem(const std::string& path) {
    std::error_code error;
    // The error_code overload reports a failed lookup as false instead of throwing, so a missing
    // path and a folder get the same message.
    if (!std::filesystem::is_regular_file(platform::FsPath(path), error)) {
        return "\"" + path + "\" is not a file";
    }
    if (!platform::CanRead(path)) {
        return "\"" + path + "\" cannot be read";
    }
    return {};
}

} // namespace

IniParseResult ParseIniText(std::string_view text) {
    IniParseResult result;
    std::string section;
    // Holds the section and key pairs met so far, across all sections; the same key may therefore
    // stand once in [General] and once in another section.
    std::set<std::pair<std::string, std::string>> seen;
    int number = 0;
    // Drops the entries gathered so far, so a refused text never hands back half its settings. It
    // reads `number` by reference and so reports the line the loop is on.
    const auto fail = [&result, &number](std::string why) {
        result.errorLine = number;
        result.error = std::move(why);
        result.entries.clear();
        return result;
    };
    for (std::string_view raw : SplitLines(text)) {
        // Counted before blank lines and comments are skipped, so the number matches what an
        // editor shows. It starts at 1, which leaves errorLine 0 free to mean success.
        ++number;
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // The shortest header taken is three characters, such as "[a]"; "[]" is refused. This
            // keeps an empty section name for the lines before any header.
            if (line.back() != ']' || line.size() < 3) {
                return fail("a section header must be \"[name]\"");
            }
            section = std::string(line.substr(1, line.size() - 2));
            continue;
        }
        // The first '=' splits the line, so a value may hold more of them: "a=b=c" is the key a
        // with the value b=c.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return fail("expected \"name = value\", a [section] or a comment");
        }
        const std::string key(Trim(line.substr(0, equals)));
        if (key.empty()) {
            return fail("the line has no name before '='");
        }
        const std::optional<std::string> value = UnquoteValue(line.substr(equals + 1));
        if (!value) {
            return fail("the quoted value of \"" + key + "\" is not closed properly");
        }
        // Keys before any header belong to the General section, as QSettings reads them.
        if (!seen.insert({IsGeneral(section) ? "General" : section, key}).second) {
            return fail("\"" + key + "\" is given twice");
        }
        // Lines of other sections have been checked for form and duplicates by now, but they are
        // not returned.
        if (IsGeneral(section)) {
            result.entries.push_back({key, *value, number});
        }
    }
    return result;
}

// The backslash and the quote are the two characters UnquoteValue needs escaped, so C:\x is
// written as "C:\\x" in quotes. Blanks matter only at the ends, where reading would trim them.
std::string IniQuote(const std::string& value) {
    const bool plain = value.find_first_of("\";#\\\n\r") == std::string::npos &&
                       (value.empty() || (value.front() != ' ' && value.back() != ' ' &&
                                          value.front() != '\t' && value.back() != '\t'));
    if (plain) {
        return value;
    }
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::string SetIniValue(std::string_view text, const std::string& key, const std::string& value) {
    std::vector<std::string> lines;
    for (std::string_view line : SplitLines(text)) {
        lines.emplace_back(line);
    }
    const std::string newLine = key + "=" + IniQuote(value);
    // True from the start because lines before any header belong to General.
    bool inGeneral = true;
    bool hasGeneralHeader = false;
    std::optional<size_t> lastGeneral; // the General section's last line, where a new key goes
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = Trim(lines[i]);
        if (!line.empty() && line.front() == '[') {
            inGeneral = IsGeneral(line.substr(1, line.size() - 2));
            if (inGeneral) {
                hasGeneralHeader = true;
                // The header itself counts as a position, so an empty [General] section gets its
                // first key directly below it.
                lastGeneral = i;
            }
            continue;
        }
        if (!inGeneral || line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        // Blank lines and comments do not move this position. With the lines [General], api=v4, a
        // blank one and [window], it stays at index 1 and a new key goes in at index 2, above the
        // blank line.
        lastGeneral = i;
        const size_t equals = line.find('=');
        if (equals != std::string_view::npos && Trim(line.substr(0, equals)) == key) {
            lines[i] = newLine;
            // With the position cleared, no second line for the key is inserted below, and the
            // search for newLine finds the line just replaced.
            lastGeneral.reset();
            break;
        }
    }
    if (lastGeneral) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*lastGeneral) + 1, newLine);
    } else if (!hasGeneralHeader && std::find(lines.begin(), lines.end(), newLine) == lines.end()) {
        // No key of the General section yet: a section of its own, first.
        lines.insert(lines.begin(), {"[General]", newLine});
    }
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

std::string RemoveIniValue(std::string_view text, const std::string& key) {
    std::string out;
    bool inGeneral = true;
    // Goes on after a match, so each line of the key in General is dropped, while a header stays
    // even if its section is now empty. A key that is not there leaves the lines as they were.
    for (std::string_view raw : SplitLines(text)) {
        const std::string_view line = Trim(raw);
        if (!line.empty() && line.front() == '[') {
            inGeneral = IsGeneral(line.substr(1, line.size() - 2));
        } else if (inGeneral && !line.empty() && line.front() != ';' && line.front() != '#') {
            const size_t equals = line.find('=');
            if (equals != std::string_view::npos && Trim(line.substr(0, equals)) == key) {
                continue;
            }
        }
        // Copies the untrimmed line, which keeps its indentation and any '\r'.
        out += raw;
        out += '\n';
    }
    return out;
}

std::optional<std::string> HostOfHttpsUrl(const std::string& url, std::string& error) {
    const std::string scheme = "https://";
    if (url.rfind(scheme, 0) != 0) {
        error = "must be an https:// address, not \"" + url + "\"";
        return std::nullopt;
    }
    std::string host = url.substr(scheme.size());
    if (host.ends_with('/')) {
        host.pop_back();
    }
    if (host.empty() || host.find_first_of("/?#@ \t") != std::string::npos) {
        error =
            "must be https://host or https://host:port with nothing after it, not \"" + url + "\"";
        return std::nullopt;
    }
    // A ']' after the last colon means the colon is inside an IPv6 literal: "[::1]" has no port,
    // while "[::1]:8443" has port 8443.
    if (const size_t colon = host.rfind(':');
        colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        const std::string port = host.substr(colon + 1);
        const bool digits =
            !port.empty() && port.size() <= 5 &&
            std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
        // The digit test must come before std::stoi, which throws on text that is not a number. At
        // most five digits (99999) also keeps it within int.
        if (colon == 0 || !digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
            error = "has no valid port (1-65535) in \"" + url + "\"";
            return std::nullopt;
        }
    }
    return host;
}

// A field is written only after its value has passed, so a refusal leaves `settings` as it was.
// Messages begin with the setting's name, and callers add only the file and line.
std::string ApplySetting(Settings& settings, const std::string& name, const std::string& value) {
    const auto quoted = [&value] { return "\"" + value + "\""; };
    if (name == "lookupSource") {
        if (value == "maker") {
            settings.lookupSource = LookupSource::Maker;
        } else if (value == "own-key") {
            settings.lookupSource = LookupSource::OwnKey;
        } else {
            return "lookupSource must be maker or own-key, not " + quoted();
        }
        return {};
    }
    if (name == "api") {
        if (value == "v4") {
            settings.api = SafeBrowsingApi::V4;
        } else if (value == "v5") {
            settings.api = SafeBrowsingApi::V5;
        } else if (value == "v5-local") {
            settings.api = SafeBrowsingApi::V5Local;
        } else if (value == "webrisk") {
            settings.api = SafeBrowsingApi::WebRisk;
        } else if (value == "webrisk-local") {
            settings.api = SafeBrowsingApi::WebRiskLocal;
        } else {
            return "api must be v4, v5, v5-local, webrisk or webrisk-local, not " + quoted();
        }
        return {};
    }
    if (name == "webRiskCallsPerMinute") {
        const bool digits =
            !value.empty() && value.size() <= 7 &&
            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        // Seven digits fit an int, so std::stoi cannot overflow. Anything else becomes 0, which
        // the range check refuses with the same message.
        const int rate = digits ? std::stoi(value) : 0;
        if (rate < 1 || rate > kWebRiskMaxCallsPerMinute) {
            return "webRiskCallsPerMinute must be a whole number from 1 to " +
                   std::to_string(kWebRiskMaxCallsPerMinute) + ", not " + quoted();
        }
        settings.webRiskCallsPerMinute = rate;
        return {};
    }
    if (name == "webRiskCallsThisMonth" || name == "webRiskMaxCalls") {
        const bool month = name == "webRiskCallsThisMonth";
        // The month's count may be 0, but the maximum must be at least 1. Text that is not a
        // number becomes -1 below, which is under both limits.
        const std::int64_t least = month ? 0 : 1;
        const bool digits =
            !value.empty() && value.size() <= 15 &&
            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        const std::int64_t count = digits ? std::stoll(value) : -1;
        if (count < least || count > kWebRiskMaxCallCount) {
            return name + " must be a whole number from " + std::to_string(least) + " to " +
                   std::to_string(kWebRiskMaxCallCount) + ", not " + quoted();
        }
        if (month) {
            settings.webRiskCallsThisMonth = count;
        } else {
            settings.webRiskMaxCalls = count;
        }
        return {};
    }
    if (name == "webRiskExtendedCoverage") {
        if (value == "yes" || value == "no") {
            settings.webRiskExtendedCoverage = value == "yes";
            return {};
        }
        return "webRiskExtendedCoverage must be yes or no, not " + quoted();
    }
    if (name == "threads") {
        // The length limit counts leading zeros: "08" is taken as 8, but "016" is refused.
        const bool digits =
            !value.empty() && value.size() <= 2 &&
            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        const int threads = digits ? std::stoi(value) : 0;
        if (threads < 1 || threads > 16) {
            return "threads must be a whole number from 1 to 16, not " + quoted();
        }
        settings.threads = threads;
        return {};
    }
    if (name == "lookupUrl" || name == "serviceUrl") {
        std::string error;
        const std::optional<std::string> host = HostOfHttpsUrl(value, error);
        if (!host) {
            return name + " " + error;
        }
        (name == "lookupUrl" ? settings.safeBrowsingHost : settings.serviceHost) = *host;
        return {};
    }
    if (name == "proxy") {
        if (const std::string problem = ProxyProblem(value); !problem.empty()) {
            return "proxy " + problem;
        }
        // The system proxy is stored as an empty string, while "none" is stored as the word
        // itself, so the two stay distinct in Settings.
        settings.proxy = value == "system" ? std::string() : value;
        return {};
    }
    if (name == "apiKeyFile" || name == "caFile" || name == "serviceCa" ||
        name == "resultsFolder" || name == "proxyCredentialsFile") {
        if (value.empty()) {
            return name + " is an empty name";
        }
        // This name and proxyCredentialsFile are stored without looking at the disk; the two CA
        // files below must exist and be readable when the setting is applied.
        if (name == "apiKeyFile") {
            settings.apiKeyFile = value;
        } else if (name == "proxyCredentialsFile") {
            settings.proxyCredentialsFile = value;
        } else if (name == "resultsFolder") {
            // A relative folder is resolved against the working directory at the time of this
            // call. SettingsStore keeps the text as given, so the same entry can lead to another
            // folder in a later run.
            settings.resultBaseFolder =
                platform::PathOfFs(std::filesystem::absolute(platform::FsPath(value)));
            // Keeps the rule that the stored folder ends in '/': "/tmp/out" becomes "/tmp/out/".
            if (!settings.resultBaseFolder.ends_with('/')) {
                settings.resultBaseFolder += '/';
            }
        } else {
            if (const std::string problem = FileProblem(value); !problem.empty()) {
                return name + ": " + problem;
            }
            (name == "caFile" ? settings.caFile : settings.serviceCaFile) = value;
        }
        return {};
    }
    return "\"" + name + "\" is not a setting";
}

std::string ProxyProblem(const std::string& value) {
    if (value == "system" || value == "none") {
        return {};
    }
    const std::string refusal = "must be system, none or an http://, https:// or socks5h:// "
                                "address, not \"" +
                                value + "\"";
    const std::size_t schemeEnd = value.find("://");
    if (schemeEnd == std::string::npos) {
        return refusal;
    }
    const std::string scheme = value.substr(0, schemeEnd);
    if (scheme != "http" && scheme != "https" && scheme != "socks5h") {
        return refusal;
    }
    std::string authority = value.substr(schemeEnd + 3);
    if (authority.ends_with('/')) {
        authority.pop_back();
    }
    // Tested before the general form check so that the user learns where credentials belong.
    // Unlike the refusal text, this message does not quote the value, which would repeat the
    // password.
    if (authority.find('@') != std::string::npos) {
        return "holds a user or password: store the proxy's credentials in the keychain "
               "(--store-proxy-credentials) or name a proxyCredentialsFile";
    }
    // A leading ':' is a port without a host.
    if (authority.empty() || authority.front() == ':' ||
        authority.find_first_of("/?# \t\r\n") != std::string::npos) {
        return refusal;
    }
    return {};
}

std::string DefaultSettingsPath() {
    // With no configuration folder known, the path falls back to one below the working directory.
    const std::string base = platform::UserConfigFolder();
    return (base.empty() ? std::string(".") : base) + "/Tarnwick/" +
           platform::SettingsFileName("tarnwick");
}

// Call Set and Save only after this returns true. When the file cannot be opened, m_text is empty,
// and Save would replace the file with just the keys set since. A refused value leaves m_values
// holding only the entries before it. m_error is not cleared on success, so read it only after a
// false result.
bool SettingsStore::Load() {
    m_values.clear();
    m_text.clear();
    QFile file(QString::fromStdString(m_path));
    if (!file.exists()) {
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_error =
            "cannot read the settings file " + m_path + ": " + file.errorString().toStdString();
        return false;
    }
    // The file is opened without text translation, so any '\r' stays in m_text and is written back
    // with its line.
    m_text = file.readAll().toStdString();
    const IniParseResult parsed = ParseIniText(m_text);
    if (parsed.errorLine != 0) {
        m_error = "the settings file " + m_path + " is damaged at line " +
                  std::to_string(parsed.errorLine) + ": " + parsed.error;
        return false;
    }
    // Only used to check the values; what it collects is thrown away, and callers get the strings
    // from Values().
    Settings scratch;
    for (const IniEntry& entry : parsed.entries) {
        // ApplySetting refuses names it does not know, so without this test one unknown key would
        // make the whole file fail to load.
        const bool known = std::find(std::begin(kSettingNames), std::end(kSettingNames),
                                     entry.key) != std::end(kSettingNames);
        if (!known) {
            continue; // kept for writing back, as a newer version may know it
        }
        if (const std::string problem = ApplySetting(scratch, entry.key, entry.value);
            !problem.empty()) {
            m_error = "the settings file " + m_path + ", line " + std::to_string(entry.line) +
                      ": " + problem;
            return false;
        }
        m_values[entry.key] = entry.value;
    }
    return true;
}

// The value is tried on a scratch Settings first, so a refusal changes neither m_text nor
// m_values. An unknown name is refused the same way.
bool SettingsStore::Set(const std::string& name, const std::string& value) {
    Settings scratch;
    if (const std::string problem = ApplySetting(scratch, name, value); !problem.empty()) {
        m_error = problem;
        return false;
    }
    m_text = SetIniValue(m_text, name, value);
    m_values[name] = value;
    return true;
}

// Does nothing harmful when the setting is absent, and like Set it reaches the file only through
// Save.
void SettingsStore::Unset(const std::string& name) {
    m_text = RemoveIniValue(m_text, name);
    m_values.erase(name);
}

bool SettingsStore::Save() {
    const QString path = QString::fromStdString(m_path);
    // QSaveFile does not create folders. The result is not looked at because a folder that could
    // not be made shows up as a failed open just below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // The order matters: commit() is what renames the temporary file over the old one, and it runs
    // only after the open and a full write have succeeded. A short or failed write ends the chain,
    // and the old file stays as it was.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(m_text.data(), static_cast<qint64>(m_text.size())) !=
            static_cast<qint64>(m_text.size()) ||
        !file.commit()) {
        m_error =
            "cannot write the settings file " + m_path + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}

} // namespace tarnwick
