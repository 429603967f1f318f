/*
 * Turns an unfinished run into bytes and back, and identifies the list file it belongs to.
 * EncodeUnfinishedRun writes the fields in a fixed order and closes with a digest;
 * DecodeUnfinishedRun verifies that digest, then walks the same order with a FieldReader, so a
 * change to the format has to be made on both sides. ReadUnfinishedRun and WriteFileAtomically
 * connect this to the disk. ListFileChange compares a saved identity with the present file, trying
 * the cheap StatListFile before IdentifyListFile, which reads all the contents.
 */
#include "check/run_journal.h"

#include "check/result_files.h"
#include "codec/text_util.h"
#include "hashlist/sha256.h"
#include "platform/durable_file.h"

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace tarnwick {
namespace {

// The start of kVersionLine without its number. Decoding tests the two in turn, so "tarnwick
// unfinished run 2" is reported as another version and not as a foreign file.
constexpr std::string_view kMagic = "tarnwick unfinished run ";
constexpr std::string_view kVersionLine = "tarnwick unfinished run 1\n";
constexpr std::string_view kDigestField = "sha256 ";
constexpr std::size_t kHexDigestLength = 64;
constexpr char kDamaged[] = "the saved progress is damaged or cut short";

std::string HexOf(std::string_view bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // char may be signed, and a byte such as 0xE3 would then give a negative index into the
        // digit table.
        const auto byte = static_cast<unsigned char>(c);
        hex += kHexLower[byte >> 4];
        hex += kHexLower[byte & 0x0F];
    }
    return hex;
}

std::string Sha256Hex(std::string_view bytes) {
    hashlist::Sha256 digest;
    digest.Update(bytes);
    return HexOf(digest.Finish());
}

// The length in front means that spaces, colons or line ends in a path need no escaping:
// "good.txt" becomes "8:good.txt".
void AddBlob(std::string& out, std::string_view bytes) {
    out += std::to_string(bytes.size());
    out += ':';
    out += bytes;
}

// Reads the fields of a file whose digest is already verified; every step checks its
// bytes and sets `ok` false on the first mismatch, after which nothing more is read.
class FieldReader {
public:
    explicit FieldReader(std::string_view text) : m_text(text) {}
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_pos == m_text.size(); }
    bool Peek(std::string_view literal) const {
        // substr shortens the piece near the end of the text, so a literal that is cut off simply
        // compares unequal.
        return m_ok && m_text.substr(m_pos, literal.size()) == literal;
    }
    void Expect(std::string_view literal) {
        if (!Peek(literal)) {
            m_ok = false;
            return;
        }
        m_pos += literal.size();
    }
    template <typename T> T Number() {
        T value{};
        if (!m_ok) {
            return value;
        }
        const char* begin = m_text.data() + m_pos;
        const auto [end, error] = std::from_chars(begin, m_text.data() + m_text.size(), value);
        // For signed types from_chars accepts a minus, which no field may have, so "-5" is
        // refused; a value too large for T comes back as an error. The error test stands first so
        // that *begin is not read at the end of the text.
        if (error != std::errc() || end == begin || *begin == '-' || *begin == '+') {
            m_ok = false;
            return value;
        }
        m_pos += static_cast<std::size_t>(end - begin);
        return value;
    }
    std::string Blob() {
        const auto length = Number<std::size_t>();
        Expect(":");
        // Compared with what is left, because m_pos + length could wrap round for a huge length;
        // m_pos never passes the end.
        if (!m_ok || length > m_text.size() - m_pos) {
            m_ok = false;
            return {};
        }
        std::string bytes(m_text.substr(m_pos, length));
        m_pos += length;
        return bytes;
    }
    std::string Hex() {
        if (!m_ok || m_text.size() - m_pos < kHexDigestLength) {
            m_ok = false;
            return {};
        }
        std::string hex(m_text.substr(m_pos, kHexDigestLength));
        for (const char c : hex) {
            // Lower case only, as HexOf writes it, so that digests can be compared as plain
            // strings.
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
                m_ok = false;
            }
        }
        m_pos += kHexDigestLength;
        return hex;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

std::string SystemReason(int error) {
    return std::strerror(error);
}

// Leaves sha256 empty; IdentifyListFile fills it in once the contents are read.
std::optional<ListFileIdentity> IdentityOf(const std::string& path,
                                           const platform::FileStatus& info, std::string& error) {
    if (info.kind != platform::FileKind::Regular) {
        error = info.kind == platform::FileKind::Directory ? SystemReason(EISDIR)
                                                           : "not a regular file";
        return std::nullopt;
    }
    ListFileIdentity identity;
    identity.path = path;
    identity.size = info.size;
    identity.modifiedNs = info.modifiedNs;
    return identity;
}

} // namespace

std::string EncodeUnfinishedRun(const UnfinishedRun& run) {
    std::string out(kVersionLine);
    out += "list ";
    AddBlob(out, run.list.path);
    out += "\nlist-size " + std::to_string(run.list.size);
    out += "\nlist-modified " + std::to_string(run.list.modifiedNs);
    out += "\nlist-sha256 " + run.list.sha256;
    out += "\nresults ";
    AddBlob(out, run.resultFolder);
    out += "\nrows " + std::to_string(run.verdicts.rows.size()) + "\n";
    for (const auto& [name, size] : run.resultFiles) {
        out += "file ";
        AddBlob(out, name);
        out += " " + std::to_string(size) + "\n";
    }
    // Starts at 1 because text 0 is the "" that every SavedRows begins with; the decoder relies on
    // the same rule.
    for (std::size_t i = 1; i < run.verdicts.texts.size(); ++i) {
        out += "text ";
        AddBlob(out, run.verdicts.texts[i]);
        out += "\n";
    }
    // The rows are most of the work for a long list: each run is put straight into the
    // text, with no string made for it.
    const auto& rows = run.verdicts.rows;
    // Long enough for the longest line: 4 for "run ", at most 20 digits of count, twice 10 digits
    // of index and 3 separators make 47, so to_chars does not run out of room.
    std::string line(64, '\0');
    for (std::size_t first = 0; first < rows.size();) {
        std::size_t end = first + 1;
        // Rows (1,0), (1,0), (2,3) become "run 2 1 0" and "run 1 2 3".
        while (end < rows.size() && rows[end] == rows[first]) {
            ++end;
        }
        char* at = line.data();
        char* const stop = line.data() + line.size();
        at = std::copy_n("run ", 4, at);
        at = std::to_chars(at, stop, end - first).ptr;
        *at++ = ' ';
        at = std::to_chars(at, stop, rows[first].first).ptr;
        *at++ = ' ';
        at = std::to_chars(at, stop, rows[first].second).ptr;
        *at++ = '\n';
        out.append(line.data(), static_cast<std::size_t>(at - line.data()));
        first = end;
    }
    // The digest is worked out before anything is appended, so it covers all the lines above, the
    // last line end included.
    out += std::string(kDigestField) + Sha256Hex(out) + "\n";
    return out;
}

std::optional<UnfinishedRun> DecodeUnfinishedRun(std::string_view bytes, std::string& refusal) {
    if (!bytes.starts_with(kMagic)) {
        refusal = "it is not a saved run of this program";
        return std::nullopt;
    }
    if (!bytes.starts_with(kVersionLine)) {
        refusal = "it was saved by another version of this program";
        return std::nullopt;
    }
    // The last line is the digest of everything before it.
    const std::size_t tail = kDigestField.size() + kHexDigestLength + 1;
    // The tail is 7 + 64 + 1 = 72 bytes. The size test has to come first, because the subtractions
    // after it would wrap round on shorter input.
    if (bytes.size() < kVersionLine.size() + tail || !bytes.ends_with('\n') ||
        bytes.substr(bytes.size() - tail, kDigestField.size()) != kDigestField ||
        bytes[bytes.size() - tail - 1] != '\n') {
        refusal = kDamaged;
        return std::nullopt;
    }
    const std::string_view body = bytes.substr(0, bytes.size() - tail);
    if (bytes.substr(bytes.size() - tail + kDigestField.size(), kHexDigestLength) !=
        Sha256Hex(body)) {
        refusal = kDamaged;
        return std::nullopt;
    }

    UnfinishedRun run;
    FieldReader in(body.substr(kVersionLine.size()));
    // Fields are read without a test after each: once one mismatches, Peek gives false and the
    // other reads return empty values, so the loops below end and the test of Ok() at the end
    // refuses the file.
    in.Expect("list ");
    run.list.path = in.Blob();
    in.Expect("\nlist-size ");
    run.list.size = in.Number<std::int64_t>();
    in.Expect("\nlist-modified ");
    run.list.modifiedNs = in.Number<std::int64_t>();
    in.Expect("\nlist-sha256 ");
    run.list.sha256 = in.Hex();
    in.Expect("\nresults ");
    run.resultFolder = in.Blob();
    in.Expect("\nrows ");
    const auto rowCount = in.Number<std::uint32_t>();
    in.Expect("\n");
    while (in.Peek("file ")) {
        in.Expect("file ");
        std::string name = in.Blob();
        in.Expect(" ");
        const auto size = in.Number<std::int64_t>();
        in.Expect("\n");
        // The encoder writes from a map, so a name that appears twice cannot be its work.
        if (!run.resultFiles.emplace(std::move(name), size).second) {
            refusal = kDamaged;
            return std::nullopt;
        }
    }
    while (in.Peek("text ")) {
        in.Expect("text ");
        // Appended after the "" already in the table, so the first text line gets index 1, as it
        // had when encoded.
        run.verdicts.texts.push_back(in.Blob());
        in.Expect("\n");
    }
    const std::size_t texts = run.verdicts.texts.size();
    run.verdicts.rows.reserve(in.Ok() ? rowCount : 0);
    while (in.Ok() && in.Peek("run ")) {
        in.Expect("run ");
        const auto count = in.Number<std::uint32_t>();
        in.Expect(" ");
        const auto status = in.Number<std::uint32_t>();
        in.Expect(" ");
        const auto reason = in.Number<std::uint32_t>();
        in.Expect("\n");
        // The index tests matter to later code, which looks up texts by these numbers. The rows so
        // far never exceed rowCount, so the subtraction cannot wrap: with 1000 of 1500 rows read,
        // a count of 501 is refused before any row is added.
        if (count == 0 || status >= texts || reason >= texts ||
            count > rowCount - run.verdicts.rows.size()) {
            refusal = kDamaged;
            return std::nullopt;
        }
        run.verdicts.rows.insert(run.verdicts.rows.end(), count, {status, reason});
    }
    // Catches what single fields cannot show: bytes left over, too few rows, or an empty path or
    // folder.
    if (!in.Ok() || !in.AtEnd() || run.verdicts.rows.size() != rowCount || run.list.path.empty() ||
        run.resultFolder.empty()) {
        refusal = kDamaged;
        return std::nullopt;
    }
    return run;
}

std::string WriteFileAtomically(const std::string& path, const std::string& bytes) {
    // Without a slash rfind gives npos, and npos + 1 is 0, so the folder is empty and none is
    // made.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    if (!folder.empty() && !QDir().mkpath(QString::fromStdString(folder))) {
        return "cannot make the folder " + folder;
    }
    return platform::WriteFileDurably(path, bytes, true);
}

SavedRunState ReadUnfinishedRun(const std::string& path, UnfinishedRun& run, std::string& refusal) {
    platform::File file = platform::File::Open(path, platform::OpenMode::Read);
    if (!file.IsOpen()) {
        // Only a missing file counts as no saved run; one that exists but cannot be opened is
        // refused with the reason.
        if (errno == ENOENT) {
            return SavedRunState::None;
        }
        refusal = "it cannot be read: " + SystemReason(errno);
        return SavedRunState::Refused;
    }
    const std::optional<std::string> bytes = platform::ReadRest(file);
    if (!bytes) {
        refusal = "it cannot be read: " + SystemReason(errno);
        return SavedRunState::Refused;
    }
    std::optional<UnfinishedRun> decoded = DecodeUnfinishedRun(*bytes, refusal);
    if (!decoded) {
        return SavedRunState::Refused;
    }
    // Assigned only on success, so a refusal leaves the caller's `run` as it was.
    run = std::move(*decoded);
    return SavedRunState::Found;
}

std::optional<ListFileIdentity> StatListFile(const std::string& path, std::string& error) {
    const std::optional<platform::FileStatus> info = platform::StatusOf(path);
    if (!info) {
        error = SystemReason(errno);
        return std::nullopt;
    }
    return IdentityOf(path, *info, error);
}

std::optional<ListFileIdentity> IdentifyListFile(const std::string& path, std::string& error) {
    platform::File file = platform::File::Open(path, platform::OpenMode::Read);
    if (!file.IsOpen()) {
        error = SystemReason(errno);
        return std::nullopt;
    }
    std::optional<ListFileIdentity> identity;
    // Asked of the open file and not of the path, so that the status and the bytes read belong to
    // the same file even if another is renamed over the path meanwhile.
    if (const std::optional<platform::FileStatus> before = file.Status(); !before) {
        error = SystemReason(errno);
    } else {
        identity = IdentityOf(path, *before, error);
    }
    hashlist::Sha256 digest;
    std::vector<char> buffer(1 << 16);
    // An earlier failure leaves identity empty and skips the read; a read error empties it and
    // ends the loop.
    while (identity) {
        const std::int64_t n = file.Read(buffer.data(), buffer.size());
        if (n < 0) {
            error = SystemReason(errno);
            identity.reset();
        } else if (n == 0) {
            break;
        } else {
            digest.Update({buffer.data(), static_cast<std::size_t>(n)});
        }
    }
    if (identity) {
        const std::optional<platform::FileStatus> after = file.Status();
        // Neither side has its sha256 yet, so this compares path, size and modification time; the
        // digest is filled in only after it.
        if (!after || IdentityOf(path, *after, error) != identity) {
            error = "it changed while it was read";
            identity.reset();
        }
    }
    file.Close();
    if (identity) {
        identity->sha256 = HexOf(digest.Finish());
    }
    return identity;
}

std::string ListFileChange(const ListFileIdentity& saved) {
    std::string error;
    const std::optional<ListFileIdentity> now = StatListFile(saved.path, error);
    if (!now) {
        // StatListFile hands back only the reason's text, so a missing file is recognised by
        // comparing that text.
        return error == SystemReason(ENOENT) ? "the list file is missing"
                                             : "the list file cannot be read: " + error;
    }
    // A difference here settles the matter without reading a long list in full.
    if (now->size != saved.size || now->modifiedNs != saved.modifiedNs) {
        return "the list file has changed since";
    }
    const std::optional<ListFileIdentity> hashed = IdentifyListFile(saved.path, error);
    if (!hashed) {
        return "the list file cannot be read: " + error;
    }
    // Compares the digest too, which finds an edit that kept both the size and the modification
    // time.
    return *hashed == saved ? std::string() : "the list file has changed since";
}

} // namespace tarnwick
