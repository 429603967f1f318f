// Reading comma-separated text one record at a time, as RFC 4180 writes it:
// fields split at commas, a field in double quotes may hold commas, line breaks
// and doubled quotes ("" for one "), and a record ends at LF, CR LF or a lone CR
// outside quotes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// One record's fields. Reused from record to record, so that reading a long file
// allocates only while its fields grow: a field is a view into the text unless it
// had doubled quotes or bytes after its closing quote, which it then holds itself.
class CsvRecord {
public:
    std::size_t Size() const { return m_fields.size(); }
    // The field as its writer meant it (quotes taken off, "" read as ").
    std::string_view Field(std::size_t i) const;
    // Every quoted field closed, each followed by a comma or the record's end.
    bool WellFormed() const { return m_bWellFormed; }
    // The record's bytes in the text, quotes and all, without its line end.
    std::string_view Raw() const { return m_raw; }
    // A record with one field that is empty or all blanks: an empty line.
    bool IsBlank() const;

private:
    friend bool NextCsvRecord(std::string_view text, std::size_t& pos, CsvRecord& record);
    struct FieldRef {
        std::string_view text;
        int held = -1; // index into m_held when the field holds its own bytes
    };
    void Clear();
    std::string& HoldNext();

    std::vector<FieldRef> m_fields;
    std::vector<std::string> m_held; // kept between records for their capacity
    std::size_t m_nHeld = 0;
    std::string_view m_raw;
    bool m_bWellFormed = true;
};

// Reads the record that starts at `pos` into `record` and moves `pos` past it and
// its line end; false, at the end of `text`, when there is none. Lenient where the
// RFC is strict, and says so through WellFormed(): a quote that is never closed
// runs to the end of the text, and bytes after a closing quote join the field. A
// quote inside an unquoted field is an ordinary byte.
bool NextCsvRecord(std::string_view text, std::size_t& pos, CsvRecord& record);

} // namespace tarnwick
